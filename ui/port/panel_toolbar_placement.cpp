#include "ui/port/panel_toolbar_placement.h"

#include <algorithm>
#include <cmath>

namespace Tesselink::UI {
namespace {

constexpr double kLimit = 1 << 24;  // far beyond any screen, far inside int32
constexpr double kPanelGap = 4;     // a panel without a card of its own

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
MenuRect inset(const MenuRect& area, std::int64_t margin) {
    margin = std::max<std::int64_t>(margin, 0);
    const std::int64_t mx = std::min<std::int64_t>(margin, (std::int64_t{area.width} - 1) / 2);
    const std::int64_t my = std::min<std::int64_t>(margin, (std::int64_t{area.height} - 1) / 2);
    const std::int64_t dx = std::max<std::int64_t>(mx, 0);
    const std::int64_t dy = std::max<std::int64_t>(my, 0);
    return {narrow(area.x + dx), narrow(area.y + dy), narrow(area.width - 2 * dx),
            narrow(area.height - 2 * dy)};
}

// The window's x beside the toolbar, on the side with more room, when the window
// fits there: `right` and `left` are its x on either side. Only the side with more
// room can hold it if either can.
std::optional<std::int64_t> beside(const ToolbarBox& t, const MenuRect& area, std::int64_t width,
                                   std::int64_t right, std::int64_t left) {
    const std::int64_t room_right =
        std::int64_t{area.x} + area.width - (std::int64_t{t.x} + t.width);
    const std::int64_t room_left = std::int64_t{t.x} - area.x;
    if (room_right >= room_left) {
        if (right + width <= std::int64_t{area.x} + area.width) return right;
    } else if (left >= area.x) {
        return left;
    }
    return std::nullopt;
}

bool fits_below(std::int64_t y, std::int64_t height, const MenuRect& area) {
    return y + height <= std::int64_t{area.y} + area.height;
}

}  // namespace

Linux::NativePanelToolbarSlot toolbar_slot_of(const Linux::NativePanelFrame& frame) {
    if (frame.card) {
        const Linux::NativePanelCard& card = *frame.card;
        return {card.rect, card.margin, card.mode, card.extra};
    }
    return {{0, 0, frame.width, frame.height}, kPanelGap, 0, 0};
}

std::optional<PanelPlacement> place_panel_frame(const Linux::NativePanelFrame& frame, double s,
                                                std::optional<ToolbarBox> toolbar,
                                                const WorkAreaAt& work_area_at) {
    if (!frame.toolbar_slot)
        return PanelPlacement{frame.origin, work_area_at(frame.origin.x, frame.origin.y)};
    const Linux::NativePanelToolbarSlot& slot = *frame.toolbar_slot;
    if (slot.mode == 2) {
        if (!toolbar) {
            const MenuRect area =
                inset(work_area_at(frame.origin.x, frame.origin.y), round_px(slot.margin * s));
            return PanelPlacement{frame.origin, area};
        }
        const ToolbarBox& t = *toolbar;
        const MenuRect area = inset(work_area_at(narrow(std::int64_t{t.x} + t.width / 2),
                                                 narrow(std::int64_t{t.y} + t.height / 2)),
                                    round_px(slot.margin * s));
        const std::int64_t width = std::min<std::int64_t>(ceil_px(frame.width * s), area.width);
        const std::int64_t height = std::min<std::int64_t>(ceil_px(frame.height * s), area.height);
        const std::int64_t gap = round_px(slot.gap * s);
        std::int64_t x = std::int64_t{t.x} + (t.width - width) / 2;
        std::int64_t y = std::int64_t{t.y} - height - gap;
        if (y < area.y) y = std::int64_t{t.y} + t.height + gap;
        if (y < area.y || !fits_below(y, height, area)) {
            const auto side = beside(t, area, width, std::int64_t{t.x} + t.width + gap,
                                     std::int64_t{t.x} - width - gap);
            if (side) {
                x = *side;
                y = std::int64_t{t.y} + (t.height - height) / 2;
            }
        }
        return PanelPlacement{{narrow(x), narrow(y)}, area};
    }
    if (!toolbar) return std::nullopt;
    const ToolbarBox& t = *toolbar;
    const MenuRect area = work_area_at(t.x, t.y);
    const std::int64_t a = round_px(s * slot.slot.x);
    const std::int64_t b = round_px(s * slot.slot.y);
    const std::int64_t ac = round_px(s * (slot.slot.x + slot.slot.width));
    const std::int64_t bd = round_px(s * (slot.slot.y + slot.slot.height));
    const std::int64_t gap = round_px(s * slot.gap);
    const std::int64_t width = ceil_px(frame.width * s);
    const std::int64_t height = ceil_px(frame.height * s);
    const std::int64_t top = t.y;
    const std::int64_t bottom = std::int64_t{t.y} + t.height;
    const std::int64_t left = t.x;
    const std::int64_t right = std::int64_t{t.x} + t.width;
    // The presentation's switch for placing beside the toolbar is always on, so both
    // modes open the card above (or below) the toolbar, its right edge on the
    // toolbar's. The card keeps the gap; the window around it, whose margin may hold
    // a shadow wider than the gap, never reaches over the toolbar: it would hide the
    // toolbar's edge and take the clicks meant for it.
    std::int64_t x = right - ac;
    std::int64_t y = std::min(top - gap - bd, top - height);
    if (y < area.y) y = std::max(bottom + gap - b, bottom);
    // Where neither above nor below holds the window, clamping it into the work area
    // would pull it over the toolbar: it stands beside the toolbar instead, the card
    // level with the toolbar's middle and the gap from it, and is clamped only when no
    // side holds it either.
    if (y < area.y || !fits_below(y, height, area)) {
        const auto side = beside(t, area, width, std::max(right + gap - a, right),
                                 std::min(left - gap - ac, left - width));
        if (side) {
            x = *side;
            y = top + (t.height - (b + bd)) / 2;
        }
    }
    return PanelPlacement{{narrow(x), narrow(y)}, area};
}

}  // namespace Tesselink::UI
