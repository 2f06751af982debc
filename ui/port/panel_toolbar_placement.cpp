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
        const std::int64_t x = std::int64_t{t.x} + (t.width - width) / 2;
        std::int64_t y = std::int64_t{t.y} - height - gap;
        if (y < area.y) y = std::int64_t{t.y} + t.height + gap;
        return PanelPlacement{{narrow(x), narrow(y)}, area};
    }
    if (!toolbar) return std::nullopt;
    const ToolbarBox& t = *toolbar;
    const MenuRect area = work_area_at(t.x, t.y);
    const std::int64_t b = round_px(s * slot.slot.y);
    const std::int64_t ac = round_px(s * (slot.slot.x + slot.slot.width));
    const std::int64_t bd = round_px(s * (slot.slot.y + slot.slot.height));
    const std::int64_t gap = round_px(s * slot.gap);
    const std::int64_t height = ceil_px(frame.height * s);
    const std::int64_t top = t.y;
    const std::int64_t bottom = std::int64_t{t.y} + t.height;
    // The presentation's switch for placing beside the toolbar is always on, so both
    // modes open the card above (or below) the toolbar, its right edge on the
    // toolbar's. The card keeps the gap; the window around it, whose margin may hold
    // a shadow wider than the gap, never reaches over the toolbar: it would hide the
    // toolbar's edge and take the clicks meant for it.
    const std::int64_t x = std::int64_t{t.x} + t.width - ac;
    std::int64_t y = std::min(top - gap - bd, top - height);
    if (y < area.y) y = std::max(bottom + gap - b, bottom);
    return PanelPlacement{{narrow(x), narrow(y)}, area};
}

}  // namespace Tesselink::UI
