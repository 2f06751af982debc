/*
 * Keeps what was last read of the desktop's settings, monitors and work areas for the current
 * connection. Work areas are read on first use and kept until they are forgotten.
 */
#include "display/x11/native_x11_desktop.h"

#include "display/x11/native_display_config_client.h"
#include "display/x11/native_focus_queries.h"
#include "display/x11/native_xcb_connection.h"

namespace Tesselink::X11 {

void NativeX11Desktop::reset() {
    // Only the owner is cleared; the other settings and the monitor layout keep their last values
    // until the next refresh.
    settings_.xsettings_owner = 0;
    settings_window_ = 0;
    work_areas_.reset();
}

bool NativeX11Desktop::refresh_settings(NativeXcbConnection& on) {
    // Saved first, because the assignment below overwrites it.
    const bool animations = settings_.animations_wanted;
    settings_ = refresh_desktop_settings(on);
    return settings_.animations_wanted != animations;
}

void NativeX11Desktop::refresh_monitors(NativeXcbConnection& on, bool randr_present) {
    (void)X11::refresh_monitors(on, randr_present, layout_,
                                [] { return query_logical_monitors(); });
}

NativeMonitor NativeX11Desktop::work_area(NativeXcbConnection& on, std::int32_t x, std::int32_t y) {
    // A point off every monitor returns here, before any read.
    if (monitor_at(layout_.monitors, x, y) == nullptr) return {};
    if (!work_areas_) work_areas_ = read_desktop_work_areas(on);
    return work_area_in(*work_areas_, layout_.monitors, x, y);
}

bool NativeX11Desktop::settings_window_focused(NativeXcbConnection& on) {
    return X11::settings_window_focused(on, settings_window_);
}

}  // namespace Tesselink::X11
