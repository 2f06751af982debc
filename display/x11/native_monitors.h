#pragma once

// The monitors the X11 backend places its windows on: the RandR monitor list
// (or the root window), the work area of the monitor under a point, the match
// of the compositor's logical layout against the X monitors, and carets
// converted to root-window pixels. X thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/anchor_body.h"
#include "display/x11/native_display_config_client.h"

namespace Tesselink::X11 {

class NativeXcbConnection;

// One monitor in root-window pixels; name is the RandR name atom, 0 for the root.
struct NativeMonitor {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t name = 0;
    friend bool operator==(const NativeMonitor&, const NativeMonitor&) = default;
};

// Logical point (lx, ly) lies at (lx * scale + offset_x, ly * scale + offset_y).
struct LogicalMapping {
    double scale = 1;
    double offset_x = 0;
    double offset_y = 0;
    bool valid = false;
    friend bool operator==(const LogicalMapping&, const LogicalMapping&) = default;
};

// A caret in root-window pixels.
struct ScreenCaret {
    bool valid = false;
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    double draw_scale = 1;
    double coordinate_scale = 1;
    friend bool operator==(const ScreenCaret&, const ScreenCaret&) = default;
};

// The monitor list and the mapping one refresh leaves.
struct NativeMonitorLayout {
    std::vector<NativeMonitor> monitors;
    LogicalMapping mapping;
};

// The compositor's logical monitors; query_logical_monitors in the backend.
using LogicalMonitorQuery = std::function<std::vector<LogicalRect>()>;

// Reloads the monitors (RandR when `randr_present`, else or when it lists none
// the root window) and then asks `compositor` for the mapping, outside the I/O
// guard. False when the root window has no size: `layout` stays as it was.
// Throws NativeXcbConnectionLost, or NativeXcbResourceFailed for a refused
// root geometry.
[[nodiscard]] bool refresh_monitors(NativeXcbConnection& connection, bool randr_present,
                                    NativeMonitorLayout& layout,
                                    const LogicalMonitorQuery& compositor);

// The one scale and offset that maps every logical rectangle onto exactly one
// X rectangle; invalid otherwise.
[[nodiscard]] LogicalMapping match_logical_layout(std::span<const LogicalRect> logical,
                                                  std::span<const LogicalRect> monitors);

// The first monitor holding the point, else the first one; null for no monitors.
[[nodiscard]] const NativeMonitor* monitor_at(std::span<const NativeMonitor> monitors,
                                              std::int64_t x, std::int64_t y);

// The usable part (_NET_WORKAREA of the current desktop) of the monitor under
// the point; the monitor itself when the desktop's properties do not say.
// An empty record for no monitors. Throws as refresh_monitors.
[[nodiscard]] NativeMonitor work_area_at(NativeXcbConnection& connection,
                                         std::span<const NativeMonitor> monitors, std::int32_t x,
                                         std::int32_t y);

// The root properties work_area_at reads: _NET_CURRENT_DESKTOP and, when that
// names a desktop, _NET_WORKAREA. Kept by the backend until either changes.
struct DesktopWorkAreas {
    std::optional<std::vector<std::uint32_t>> current_desktop;
    std::optional<std::vector<std::uint32_t>> work_areas;
};
// Throws as refresh_monitors.
[[nodiscard]] DesktopWorkAreas read_desktop_work_areas(NativeXcbConnection& connection);
// work_area_at from properties already read.
[[nodiscard]] NativeMonitor work_area_in(const DesktopWorkAreas& areas,
                                         std::span<const NativeMonitor> monitors, std::int32_t x,
                                         std::int32_t y);

// "x11:<name>:<x>,<y>,<width>,<height>".
[[nodiscard]] std::string monitor_identity(const NativeMonitor& monitor);

// The caret of a frame in root-window pixels: `kind` is its coordinate space,
// `variant` the front end, `mode` the display.
[[nodiscard]] ScreenCaret caret_in_screen_space(const Linux::AnchorBody& caret,
                                                const LogicalMapping& mapping);

}  // namespace Tesselink::X11
