#include "display/x11/native_x11_pointer_hits.h"

#include "skin/native_skin_motion_frame.h"

namespace Tesselink::X11 {
namespace {

bool holds(const Linux::ToolbarHit& region, std::int32_t x, std::int32_t y) {
    return x >= region.left && x < region.right && y >= region.top && y < region.bottom;
}

// Item kinds of toolbar regions that make hit kind 8; the others make 9.
bool plain_item(std::int32_t code) {
    return code == 0 || code == 1 || code == 2 || code == 7 || code == 8;
}

constexpr std::int32_t kSkinOwnItem = -2;

}  // namespace

std::optional<NativeX11PointerEvent> decode_pointer_event(const xcb_generic_event_t& event) {
    const std::uint8_t type = event.response_type & 0x7f;
    NativeX11PointerEvent decoded;
    decoded.type = type;
    if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE || type == XCB_MOTION_NOTIFY) {
        // Presses, releases and motions share one layout.
        const auto& e = reinterpret_cast<const xcb_button_press_event_t&>(event);
        decoded.button = type == XCB_MOTION_NOTIFY ? 0 : e.detail;
        decoded.time = e.time;
        decoded.window = e.event;
        decoded.root_x = e.root_x;
        decoded.root_y = e.root_y;
        decoded.x = e.event_x;
        decoded.y = e.event_y;
        return decoded;
    }
    if (type == XCB_LEAVE_NOTIFY) {
        const auto& e = reinterpret_cast<const xcb_leave_notify_event_t&>(event);
        decoded.time = e.time;
        decoded.window = e.event;
        decoded.root_x = e.root_x;
        decoded.root_y = e.root_y;
        decoded.x = e.event_x;
        decoded.y = e.event_y;
        return decoded;
    }
    return std::nullopt;
}

NativeX11ToolbarHit hit_toolbar(const std::vector<Linux::ToolbarHit>& regions, std::int32_t x,
                                std::int32_t y) {
    NativeX11ToolbarHit found;
    found.index = toolbar_index_at(regions, x, y);
    if (found.index < 0) return found;
    const Linux::ToolbarHit& region = regions[static_cast<std::size_t>(found.index)];
    found.tooltip = NativeX11TooltipRequest{region.left, found.index, region.tooltip};
    if (region.available) {
        found.hit =
            NativeX11Hit{plain_item(region.code) ? HitKind::kToolbarItem : HitKind::kToolbarAction,
                         region.code == kSkinOwnItem ? region.skin_item : region.code};
    }
    return found;
}

std::int32_t toolbar_index_at(const std::vector<Linux::ToolbarHit>& regions, std::int32_t x,
                              std::int32_t y) {
    for (std::size_t i = 0; i < regions.size(); ++i)
        if (holds(regions[i], x, y)) return static_cast<std::int32_t>(i);
    return -1;
}

std::optional<UI::PixelRect> candidate_rect(const UI::CandidateLayout& layout, std::int32_t index) {
    const std::int64_t offset = std::int64_t{index} - layout.first_index;
    if (offset < 0 || offset >= static_cast<std::int64_t>(layout.candidate_rects.size()))
        return std::nullopt;
    return layout.candidate_rects[static_cast<std::size_t>(offset)];
}

std::optional<Linux::NativeSceneAction> scene_action_at(
    const std::vector<Linux::NativeSceneHit>& scenes, std::string_view surface, double x,
    double y) {
    auto action = Linux::scene_hit_action(scenes, surface, x, y);
    if (!action) return std::nullopt;
    return Linux::NativeSceneAction{std::move(action->frame), action->control, action->x, action->y,
                                    std::move(action->key)};
}

}  // namespace Tesselink::X11
