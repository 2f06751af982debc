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

    // Closes any open panel, then opens for this generation and starts the first load;
    // stays closed for generation 0 or a null or false alive flag. The frame keeps
    // `dark`, `scale` and the origin (x, y) as given.
    void open(std::uint64_t generation, SharedFlag alive, bool dark, std::int32_t x, std::int32_t y,
              double scale);
    // Ends this opening: results of earlier jobs are dropped, the frame is the default.
    void close();
    // The current frame; a panel_generation of 0 means closed.
    [[nodiscard]] const NativePanelFrame& view() const;
    // A commit or copy is never returned here; they come from poll. Kind 6 when the
    // panel closed itself, kind 4 for a settings page.
    [[nodiscard]] NativePanelAction handle_event(const NativePanelEvent& event);
    // Applies a finished job; a value is a commit, a copy or a settings page to carry out.
    [[nodiscard]] std::optional<NativePanelAction> poll();
    // Nothing while no panel is open; the view changes only when the texts change.
    void set_composition(std::string text, std::vector<std::string> candidates);
    // 0 committed, 1 rejected, 2 not confirmed (any other value counts as 2).
    void on_commit_result(int outcome);
    // A job is in flight, also a reload that keeps the view taking input.
    [[nodiscard]] bool is_busy() const;
    // Open, with the input target still valid.
    [[nodiscard]] bool is_open() const;
    [[nodiscard]] const Options& options() const;
    // Test seam: the last outcome any panel was handed by on_commit_result.
    [[nodiscard]] static std::optional<int> last_commit_result();

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
