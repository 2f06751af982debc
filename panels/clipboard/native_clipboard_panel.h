#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/shared_flag.h"
#include "panels/clipboard/clipboard_store.h"
#include "ui/port/native_panel_frame.h"
#include "ui/port/native_panel_records.h"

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

    // Stand-in operations: the clipboard panel's own view plugs in here. Until then the
    // panel shows a fixed frame and answers only a close request and Escape.
    // Closes any open panel; ignored for generation 0 or a null or false alive flag.
    void open(std::uint64_t generation, SharedFlag alive, bool dark, std::int32_t x, std::int32_t y,
              double scale);
    void close();
    [[nodiscard]] const NativePanelFrame& view() const;
    [[nodiscard]] NativePanelAction handle_event(const NativePanelEvent& event);
    [[nodiscard]] std::optional<NativePanelAction> poll();
    // Nothing while no panel is open.
    void set_composition(std::string text, std::vector<std::string> candidates);
    // 0 committed, 1 rejected, 2 not confirmed.
    void on_commit_result(int outcome);
    [[nodiscard]] const Options& options() const;
    // Test seam: the last outcome any panel was handed by on_commit_result.
    [[nodiscard]] static std::optional<int> last_commit_result();

private:
    struct StandIn;
    std::unique_ptr<Impl> impl_;
    std::shared_ptr<StandIn> stand_in_;  // made at the first open
};

}  // namespace Tesselink::Linux
