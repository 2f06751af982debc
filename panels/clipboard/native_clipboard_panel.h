#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "panels/clipboard/clipboard_store.h"

namespace Tesselink::Linux {

// The clipboard history and common-phrase panel. Every public operation runs on the
// host's main thread; slow work runs on the panel's own IO thread, which calls
// `on_wake` when the host should poll.
class NativeClipboardPanel {
public:
    struct Options {
        std::filesystem::path database_path;
        std::filesystem::path account_session_path;
        // Empty: "daily_phrase_ui.ini" beside the account session file, if that is set.
        std::filesystem::path ui_preference_path;
        std::string socket_name;  // filesystem path of the daily-phrase service socket
        // Called on the IO thread after a result is stored and after a debounced change
        // of a watched file; may be empty; what it throws is ignored.
        std::function<void()> on_wake;
        // Replaces reading the account session file; called on the IO thread.
        ClipboardAccountSource account_source;
        // Replaces the socket exchange: request line in, reply line out (both without the
        // line feed); called on the IO thread with the job's keep-going check.
        std::function<std::string(const std::string&, const std::function<bool()>&)> transport;
    };

    struct Impl;

    // Throws std::runtime_error when the IO thread cannot be set up.
    explicit NativeClipboardPanel(Options options);
    ~NativeClipboardPanel();
    NativeClipboardPanel(const NativeClipboardPanel&) = delete;
    NativeClipboardPanel& operator=(const NativeClipboardPanel&) = delete;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
