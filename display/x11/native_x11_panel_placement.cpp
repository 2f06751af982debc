#include "display/x11/native_x11_panel_placement.h"

#include <algorithm>
#include <cmath>

namespace Tesselink::X11 {
namespace {

constexpr double kLimit = 1 << 24;  // far beyond any screen, far inside int32
constexpr double kAvoidMargin = 6;

// To the nearest integer, halves away from zero; non-finite as 0.
std::int64_t round_px(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<std::int64_t>(std::round(std::clamp(value, -kLimit, kLimit)));
}

std::int64_t ceil_px(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<std::int64_t>(std::ceil(std::clamp(value, -kLimit, kLimit)));
}

std::int32_t narrow(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// The work area shrunk on every side by the margin, never below one pixel.
UI::MenuRect inset(const UI::MenuRect& area, std::int64_t margin) {
    margin = std::max<std::int64_t>(margin, 0);
    const std::int64_t mx = std::min<std::int64_t>(margin, (std::int64_t{area.width} - 1) / 2);
    const std::int64_t my = std::min<std::int64_t>(margin, (std::int64_t{area.height} - 1) / 2);
    const std::int64_t dx = std::max<std::int64_t>(mx, 0);
    const std::int64_t dy = std::max<std::int64_t>(my, 0);
    return {narrow(area.x + dx), narrow(area.y + dy), narrow(area.width - 2 * dx),
            narrow(area.height - 2 * dy)};
}

bool holds(const FocusRect& outer, const UI::MenuRect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           std::int64_t{inner.x} + inner.width <= std::int64_t{outer.x} + outer.width &&
           std::int64_t{inner.y} + inner.height <= std::int64_t{outer.y} + outer.height;
}

std::int32_t margin_at(double scale) {
    return narrow(std::clamp<std::int64_t>(round_px(kAvoidMargin * scale), 0, 1024));
}

}  // namespace

std::optional<PanelPlacement> place_panel_frame(const Linux::NativePanelFrame& frame,
                                                std::optional<ToolbarBox> toolbar,
                                                const WorkAreaAt& work_area_at) {
    if (!frame.toolbar_slot)
        return PanelPlacement{frame.origin, work_area_at(frame.origin.x, frame.origin.y)};
    const Linux::NativePanelToolbarSlot& slot = *frame.toolbar_slot;
    const double s = frame.scale;
    if (slot.mode == 2) {
        if (!toolbar) {
            const UI::MenuRect area =
                inset(work_area_at(frame.origin.x, frame.origin.y), round_px(slot.margin * s));
            return PanelPlacement{frame.origin, area};
        }
        const ToolbarBox& t = *toolbar;
        const UI::MenuRect area = inset(work_area_at(narrow(std::int64_t{t.x} + t.width / 2),
                                                     narrow(std::int64_t{t.y} + t.height / 2)),
                                        round_px(slot.margin * s));
        const std::int64_t width = std::min<std::int64_t>(ceil_px(frame.width * s), area.width);
        const std::int64_t height = std::min<std::int64_t>(ceil_px(frame.height * s), area.height);
        const std::int64_t gap = round_px(slot.gap * s);
        const std::int64_t x = std::int64_t{t.x} + (t.width - width) / 2;
        std::int64_t y = std::int64_t{t.y} - height - gap;
        if (y < area.y) y = std::int64_t{t.y} + t.height + gap;
        return PanelPlacement{{narrow(x), narrow(y)}, area};
    }
    if (!toolbar) return std::nullopt;
    const ToolbarBox& t = *toolbar;
    const UI::MenuRect area = work_area_at(t.x, t.y);
    const std::int64_t b = round_px(s * slot.slot.y);
    const std::int64_t ac = round_px(s * (slot.slot.x + slot.slot.width));
    const std::int64_t bd = round_px(s * (slot.slot.y + slot.slot.height));
    const std::int64_t gap = round_px(s * slot.gap);
    // The presentation's switch for placing beside the toolbar is always on, so
    // both modes open above (or below) the button's slot.
    const std::int64_t x = std::int64_t{t.x} + t.width - ac;
    std::int64_t y = std::int64_t{t.y} - gap - bd;
    if (y < area.y) y = std::int64_t{t.y} + t.height + gap - b;
    return PanelPlacement{{narrow(x), narrow(y)}, area};
}

PanelAvoid panel_avoid(const ScreenCaret& caret, double caret_scale, const UI::MenuRect& work,
                       const FocusRect& focused, double panel_scale) {
    std::optional<UI::MenuRect> box;
    if (caret.valid) {
        const std::int64_t left = static_cast<std::int64_t>(std::floor(caret.left));
        const std::int64_t right =
            std::max(left + 1, static_cast<std::int64_t>(std::ceil(caret.right)));
        const std::int64_t top = static_cast<std::int64_t>(std::floor(caret.top));
        const std::int64_t bottom = static_cast<std::int64_t>(std::ceil(caret.bottom));
        const std::int64_t l = std::max<std::int64_t>(left, work.x);
        const std::int64_t r = std::min<std::int64_t>(right, std::int64_t{work.x} + work.width);
        const std::int64_t t = std::max<std::int64_t>(top, work.y);
        const std::int64_t b = std::min<std::int64_t>(bottom, std::int64_t{work.y} + work.height);
        if (l < r && t < b) box = UI::MenuRect{narrow(l), narrow(t), narrow(r - l), narrow(b - t)};
    }
    const std::optional<UI::MenuRect> window =
        focused.valid ? std::optional<UI::MenuRect>(
                            UI::MenuRect{focused.x, focused.y, focused.width, focused.height})
                      : std::nullopt;
    if (box && !(window && !holds(focused, *box))) return {box, margin_at(caret_scale)};
    if (window) return {window, margin_at(panel_scale)};
    return {};
}

}  // namespace Tesselink::X11
