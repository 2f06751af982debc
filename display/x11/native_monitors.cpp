#include "display/x11/native_monitors.h"

#include <xcb/randr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "display/x11/xcb_reply_routines.h"

namespace Tesselink::X11 {
namespace {

constexpr double kTolerance = 1e-5;
constexpr std::size_t kMostRectangles = 64;
constexpr double kLeastScale = 0.5;
constexpr double kLargestScale = 4;
constexpr double kLargestCaretScale = 16;
constexpr std::uint32_t kMostDesktops = 64;
constexpr std::uint32_t kWorkAreaLongs = kMostDesktops * 4;
constexpr std::string_view kCurrentDesktop = "_NET_CURRENT_DESKTOP";
constexpr std::string_view kWorkArea = "_NET_WORKAREA";

xcb_connection_t* live(NativeXcbConnection& connection) {
    if (!connection.is_connected()) throw NativeXcbConnectionLost{};
    return connection.connection();
}

std::vector<NativeMonitor> randr_monitors(NativeXcbConnection& connection) {
    std::vector<NativeMonitor> monitors;
    try {
        const auto cookie = xcb_randr_get_monitors(live(connection), connection.root(), 1);
        const auto reply =
            checked_reply<xcb_randr_get_monitors_reply_t>(connection, cookie.sequence);
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
             xcb_randr_monitor_info_next(&it)) {
            const xcb_randr_monitor_info_t& info = *it.data;
            if (info.width == 0 || info.height == 0) continue;
            monitors.push_back({info.x, info.y, info.width, info.height, info.name});
        }
    } catch (const NativeXcbResourceFailed&) {
        monitors.clear();
    }
    return monitors;
}

// The 32-bit CARDINAL values of a whole property reply; none for anything else.
std::optional<std::vector<std::uint32_t>> cardinals(const xcb_get_property_reply_t& reply) {
    if (reply.type != XCB_ATOM_CARDINAL || reply.format != 32 || reply.bytes_after != 0) {
        return std::nullopt;
    }
    if (std::uint64_t{reply.value_len} > std::uint64_t{reply.length}) return std::nullopt;
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(&reply));
    return std::vector<std::uint32_t>(values, values + reply.value_len);
}

std::optional<std::vector<std::uint32_t>> root_cardinals(NativeXcbConnection& connection,
                                                         std::string_view name,
                                                         std::uint32_t longs) {
    const xcb_atom_t atom = connection.intern_atom(name);
    const auto cookie =
        xcb_get_property(live(connection), 0, connection.root(), atom, XCB_ATOM_CARDINAL, 0, longs);
    const auto reply = checked_reply<xcb_get_property_reply_t>(connection, cookie.sequence);
    return cardinals(*reply);
}

bool finite_rect(const LogicalRect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
           std::isfinite(r.height) && r.width > 0 && r.height > 0 && std::isfinite(r.x + r.width) &&
           std::isfinite(r.y + r.height);
}

bool overlap(const LogicalRect& a, const LogicalRect& b) {
    const double across = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double down = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return across > kTolerance && down > kTolerance;
}

struct Bounds {
    double left = std::numeric_limits<double>::infinity();
    double top = std::numeric_limits<double>::infinity();
    double right = -std::numeric_limits<double>::infinity();
    double bottom = -std::numeric_limits<double>::infinity();
    [[nodiscard]] double width() const { return right - left; }
    [[nodiscard]] double height() const { return bottom - top; }
};

// The bounding box of a list whose rectangles are finite and apart; none otherwise.
std::optional<Bounds> bounds(std::span<const LogicalRect> list) {
    Bounds box;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const LogicalRect& r = list[i];
        if (!finite_rect(r)) return std::nullopt;
        for (std::size_t j = 0; j < i; ++j) {
            if (overlap(r, list[j])) return std::nullopt;
        }
        box.left = std::min(box.left, r.x);
        box.top = std::min(box.top, r.y);
        box.right = std::max(box.right, r.x + r.width);
        box.bottom = std::max(box.bottom, r.y + r.height);
    }
    const bool usable = std::isfinite(box.width()) && std::isfinite(box.height()) &&
                        box.width() > 0 && box.height() > 0;
    if (!usable) return std::nullopt;
    return box;
}

bool near(double a, double b) {
    return std::fabs(a - b) <= kTolerance;
}

bool in_int32(double value) {
    return value >= -2147483648.0 && value <= 2147483647.0;
}

}  // namespace

bool refresh_monitors(NativeXcbConnection& connection, bool randr_present,
                      NativeMonitorLayout& layout, const LogicalMonitorQuery& compositor) {
    std::vector<NativeMonitor> monitors;
    {
        const auto guard = arm_io_guard(connection);
        if (randr_present) monitors = randr_monitors(connection);
        if (monitors.empty()) {
            const auto cookie = xcb_get_geometry(live(connection), connection.root());
            const auto root = checked_reply<xcb_get_geometry_reply_t>(connection, cookie.sequence);
            if (root->width == 0 || root->height == 0) return false;
            monitors.push_back({0, 0, root->width, root->height, 0});
        }
    }
    layout.monitors = std::move(monitors);
    std::vector<LogicalRect> rectangles;
    rectangles.reserve(layout.monitors.size());
    for (const auto& m : layout.monitors) {
        rectangles.push_back({double(m.x), double(m.y), double(m.width), double(m.height)});
    }
    const std::vector<LogicalRect> logical = compositor ? compositor() : std::vector<LogicalRect>{};
    layout.mapping = match_logical_layout(logical, rectangles);
    return true;
}

LogicalMapping match_logical_layout(std::span<const LogicalRect> logical,
                                    std::span<const LogicalRect> monitors) {
    if (logical.empty() || logical.size() != monitors.size() || logical.size() > kMostRectangles) {
        return {};
    }
    const auto l = bounds(logical);
    const auto x = bounds(monitors);
    if (!l || !x) return {};
    const double scale = x->width() / l->width();
    if (!std::isfinite(scale) || scale < kLeastScale || scale > kLargestScale) return {};
    if (!near(scale, x->height() / l->height())) return {};
    const double offset_x = x->left - l->left * scale;
    const double offset_y = x->top - l->top * scale;
    if (!std::isfinite(offset_x) || !std::isfinite(offset_y)) return {};
    std::vector<bool> taken(monitors.size(), false);
    for (const auto& r : logical) {
        std::optional<std::size_t> match;
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            const LogicalRect& m = monitors[i];
            if (near(r.x * scale + offset_x, m.x) && near(r.y * scale + offset_y, m.y) &&
                near(r.width * scale, m.width) && near(r.height * scale, m.height)) {
                if (match) return {};
                match = i;
            }
        }
        if (!match || taken[*match]) return {};
        taken[*match] = true;
    }
    return {scale, offset_x, offset_y, true};
}

const NativeMonitor* monitor_at(std::span<const NativeMonitor> monitors, std::int64_t x,
                                std::int64_t y) {
    if (monitors.empty()) return nullptr;
    for (const auto& m : monitors) {
        if (m.x <= x && x < std::int64_t{m.x} + m.width && m.y <= y &&
            y < std::int64_t{m.y} + m.height) {
            return &m;
        }
    }
    return &monitors.front();
}

DesktopWorkAreas read_desktop_work_areas(NativeXcbConnection& connection) {
    const auto guard = arm_io_guard(connection);
    DesktopWorkAreas areas;
    areas.current_desktop = root_cardinals(connection, kCurrentDesktop, 1);
    if (!areas.current_desktop || areas.current_desktop->size() != 1 ||
        (*areas.current_desktop)[0] >= kMostDesktops)
        return areas;
    areas.work_areas = root_cardinals(connection, kWorkArea, kWorkAreaLongs);
    return areas;
}

NativeMonitor work_area_in(const DesktopWorkAreas& areas, std::span<const NativeMonitor> monitors,
                           std::int32_t x, std::int32_t y) {
    const NativeMonitor* found = monitor_at(monitors, x, y);
    if (found == nullptr) return {};
    const NativeMonitor monitor = *found;
    const auto& desktop = areas.current_desktop;
    if (!desktop || desktop->size() != 1 || (*desktop)[0] >= kMostDesktops) return monitor;
    const std::uint32_t index = (*desktop)[0];
    const auto& area = areas.work_areas;
    if (!area || area->size() % 4 != 0 || area->size() < (std::uint64_t{index} + 1) * 4) {
        return monitor;
    }
    const std::int64_t wx = static_cast<std::int32_t>((*area)[index * 4]);
    const std::int64_t wy = static_cast<std::int32_t>((*area)[index * 4 + 1]);
    const std::int64_t ww = (*area)[index * 4 + 2];
    const std::int64_t wh = (*area)[index * 4 + 3];
    if (ww == 0 || wh == 0) return monitor;
    const std::int64_t left = std::max<std::int64_t>(wx, monitor.x);
    const std::int64_t right =
        std::min<std::int64_t>(wx + ww, std::int64_t{monitor.x} + monitor.width);
    const std::int64_t top = std::max<std::int64_t>(wy, monitor.y);
    const std::int64_t bottom =
        std::min<std::int64_t>(wy + wh, std::int64_t{monitor.y} + monitor.height);
    if (left >= right || top >= bottom) return monitor;
    return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
            static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top),
            monitor.name};
}

NativeMonitor work_area_at(NativeXcbConnection& connection, std::span<const NativeMonitor> monitors,
                           std::int32_t x, std::int32_t y) {
    if (monitor_at(monitors, x, y) == nullptr) return {};
    return work_area_in(read_desktop_work_areas(connection), monitors, x, y);
}

std::string monitor_identity(const NativeMonitor& m) {
    return "x11:" + std::to_string(m.name) + ":" + std::to_string(m.x) + "," + std::to_string(m.y) +
           "," + std::to_string(m.width) + "," + std::to_string(m.height);
}

ScreenCaret caret_in_screen_space(const Linux::AnchorBody& caret, const LogicalMapping& mapping) {
    if (caret.valid == 0 || caret.right < caret.left || caret.bottom < caret.top) return {};
    if (!std::isfinite(caret.scale) || caret.scale <= 0 || caret.scale > kLargestCaretScale) {
        return {};
    }
    ScreenCaret result{true,
                       double(caret.left),
                       double(caret.top),
                       double(caret.right),
                       double(caret.bottom),
                       std::clamp(caret.scale, kLeastScale, kLargestScale),
                       caret.scale};
    if (caret.kind == 0) {
        result.left *= caret.scale;
        result.top *= caret.scale;
        result.right *= caret.scale;
        result.bottom *= caret.scale;
    } else if (caret.kind == 1 && caret.mode == 1 && (caret.variant == 1 || caret.variant == 3)) {
        result.coordinate_scale = 1;
    } else if (caret.kind == 3 && caret.variant == 2 && caret.mode == 2 && mapping.valid &&
               mapping.scale >= kLeastScale && mapping.scale <= kLargestScale) {
        result.left = result.left * mapping.scale + mapping.offset_x;
        result.right = result.right * mapping.scale + mapping.offset_x;
        result.top = result.top * mapping.scale + mapping.offset_y;
        result.bottom = result.bottom * mapping.scale + mapping.offset_y;
        result.draw_scale = mapping.scale;
        result.coordinate_scale = mapping.scale;
    } else {
        return {};
    }
    for (const double edge : {result.left, result.top, result.right, result.bottom}) {
        if (!std::isfinite(edge) || !in_int32(edge)) return {};
    }
    if (result.left > result.right || result.top > result.bottom) return {};
    if (result.bottom > 2147483647.0 - result.coordinate_scale) return {};
    return result;
}

}  // namespace Tesselink::X11
