#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/gnome_screenshot.h"
#include "common/host_key_settings.h"
#include "common/hotkey_logical_id.h"

namespace Tesselink::Linux {

enum class DesktopShortcutBackend { None, X11, ShellExtension };

// The backend the session offers, from XDG_SESSION_TYPE, WAYLAND_DISPLAY,
// WAYLAND_SOCKET, XDG_CURRENT_DESKTOP and DISPLAY as `variable` reports them
// (null for unset).
[[nodiscard]] DesktopShortcutBackend desktop_shortcut_backend(
    const std::function<const char*(const char*)>& variable);

// Up to five Control+Shift+letter shortcuts that work while other applications
// have the focus: grabbed on every root window under X11, or registered with the
// GNOME Shell extension on the user bus under Wayland. A worker thread waits for
// presses and queues their ids; nothing is ever printed, and a lost display or
// bus only costs the shortcuts.
class NativeDesktopShortcuts {
public:
    struct Ports {
        // Worker thread: one call per queued activation; must be safe from any thread.
        std::function<void()> wake;
        // Worker thread: the letters of `version` are now grabbed or sent to the
        // extension; under X11 also after a keyboard mapping change made the worker
        // grab them again. May be empty.
        std::function<void(std::uint32_t version)> applied;
        // Worker thread: next_deadline() may have changed. May be empty.
        std::function<void()> deadline_changed;
    };

    // Chooses the backend from the environment and starts its worker; without a
    // backend the object does nothing. Loop thread.
    explicit NativeDesktopShortcuts(Ports ports);
    // Stops and joins the worker, which releases its grabs; a request the
    // worker is blocked in is broken first. Loop thread.
    ~NativeDesktopShortcuts();
    NativeDesktopShortcuts(const NativeDesktopShortcuts&) = delete;
    NativeDesktopShortcuts& operator=(const NativeDesktopShortcuts&) = delete;

    // The letters the settings ask for (all off when !enabled); wakes the worker
    // only when they changed. Loop thread.
    void set_bindings(bool enabled, const HostKeySettings& settings);

    // The ids of the presses since the last call, oldest first. Loop thread.
    [[nodiscard]] std::vector<HotkeyLogicalId> take_activations();

    [[nodiscard]] DesktopShortcutBackend backend() const;

    // The steady-clock millisecond by which the X worker's request in progress
    // must be done; none when idle. Loop thread.
    [[nodiscard]] std::optional<std::uint64_t> next_deadline() const;
    // Breaks the X worker's blocked request once its deadline has passed; the
    // worker then connects again. True when this call broke one. Loop thread.
    bool expire_deadlines(std::uint64_t now_ms);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace Tesselink::Linux
