#pragma once

// The desktop as the current connection shows it: its settings (XSETTINGS and the
// resource database), its monitors, the work areas of the root's properties (read
// once, again after they changed) and the settings program's window, whose focus
// keeps the toolbar shown. X thread only; failures are the two exceptions of the
// XCB layer.

#include <cstdint>
#include <optional>

#include "display/x11/native_desktop_settings.h"
#include "display/x11/native_monitors.h"

namespace Tesselink::X11 {

class NativeXcbConnection;

class NativeX11Desktop {
public:
    // A new connection: the settings owner, the work areas and the settings
    // program's window of the last one are forgotten.
    void reset();
    // Reads the settings again; true when whether animations are wanted changed.
    [[nodiscard]] bool refresh_settings(NativeXcbConnection& on);
    void refresh_monitors(NativeXcbConnection& on, bool randr_present);
    // The work area at a root point; none off every monitor.
    [[nodiscard]] NativeMonitor work_area(NativeXcbConnection& on, std::int32_t x, std::int32_t y);
    // The root's desktop or work area changed.
    void forget_work_areas() { work_areas_.reset(); }
    // The settings program has the focus; it is watched from then on.
    [[nodiscard]] bool settings_window_focused(NativeXcbConnection& on);
    // `window` is the watched settings program's window.
    [[nodiscard]] bool is_settings_window(std::uint32_t window) const {
        return settings_window_ != 0 && window == settings_window_;
    }
    void forget_settings_window() { settings_window_ = 0; }

    [[nodiscard]] const NativeDesktopSettings& settings() const { return settings_; }
    [[nodiscard]] const NativeMonitorLayout& layout() const { return layout_; }

private:
    NativeDesktopSettings settings_;
    NativeMonitorLayout layout_;
    std::optional<DesktopWorkAreas> work_areas_;
    std::uint32_t settings_window_ = 0;
};

}  // namespace Tesselink::X11
