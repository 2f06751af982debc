#pragma once

// What the pointer is on in the presented candidate window and toolbar: pure hit
// tests over the composed images' regions, in window pixels. A rectangle holds its
// left and top edges, not its right and bottom ones. Any thread.

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "display/x11/native_x11_tooltip.h"
#include "skin/candidate_layout.h"
#include "skin/candidate_window_hit.h"
#include "skin/native_scene_hit.h"
#include "skin/toolbar_drawing.h"
#include "ui/port/native_skin_backend_event.h"

namespace Tesselink::X11 {

// Hit kinds of the records the pointer code makes.
namespace HitKind {
inline constexpr std::int32_t kCandidate = Linux::CandidateHitKind::kCandidate;
inline constexpr std::int32_t kSplitArea = Linux::CandidateHitKind::kSplitArea;
inline constexpr std::int32_t kToolbarItem = 8;
inline constexpr std::int32_t kToolbarAction = 9;  // also scenes, right clicks, drags
inline constexpr std::int32_t kSpecialRegion = Linux::CandidateHitKind::kPageButton;
inline constexpr std::int32_t kExtraButton = Linux::CandidateHitKind::kNameHint;
}  // namespace HitKind

// The fields the pointer code reads of a ButtonPress, ButtonRelease, MotionNotify
// or LeaveNotify, whichever client sent it.
struct NativeX11PointerEvent {
    std::uint8_t type = 0;
    std::uint8_t button = 0;  // presses and releases
    std::uint32_t time = 0;
    std::uint32_t window = 0;
    std::int32_t root_x = 0;
    std::int32_t root_y = 0;
    std::int32_t x = 0;  // in the window
    std::int32_t y = 0;
};
[[nodiscard]] std::optional<NativeX11PointerEvent> decode_pointer_event(
    const xcb_generic_event_t& event);

struct NativeX11Hit {
    std::int32_t kind = 0;
    std::int32_t value = 0;
    friend bool operator==(const NativeX11Hit&, const NativeX11Hit&) = default;
};

// The toolbar region under the point: its index (-1 for none), the hit it makes
// when it is clickable, and its tooltip (offset from the window's left edge).
struct NativeX11ToolbarHit {
    std::int32_t index = -1;
    std::optional<NativeX11Hit> hit;
    std::optional<NativeX11TooltipRequest> tooltip;
};
[[nodiscard]] NativeX11ToolbarHit hit_toolbar(const std::vector<Linux::ToolbarHit>& regions,
                                              std::int32_t x, std::int32_t y);
// Only the index, as a drag's hover needs it.
[[nodiscard]] std::int32_t toolbar_index_at(const std::vector<Linux::ToolbarHit>& regions,
                                            std::int32_t x, std::int32_t y);

// The rectangle of candidate `index` (a global index, counted from the page's
// first); none for an index outside the page.
[[nodiscard]] std::optional<UI::PixelRect> candidate_rect(const UI::CandidateLayout& layout,
                                                          std::int32_t index);

// The scene action under the point of `surface` (device pixels): the scene areas
// painted last are asked first, each of the motion it was painted from; none
// without a scene area or a clickable actor there.
[[nodiscard]] std::optional<Linux::NativeSceneAction> scene_action_at(
    const std::vector<Linux::NativeSceneHit>& scenes, std::string_view surface, double x, double y);

}  // namespace Tesselink::X11
