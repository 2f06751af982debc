#pragma once

// What the link thread remembers of the user's pointer on the extension's surfaces
// and of the clipboard requests it has in flight. Link thread only.

#include <array>
#include <cstdint>
#include <optional>

#include "common/stamped_host_intent.h"
#include "display/shell/shell_requests.h"
#include "skin/candidate_window_hit.h"
#include "ui/port/native_skin_backend_port.h"

struct sd_bus_slot;

namespace Tesselink::Linux {

// Hit kinds of the actions pointer reports make.
namespace ShellHit {
inline constexpr std::int32_t kCandidate = CandidateHitKind::kCandidate;
inline constexpr std::int32_t kSplitArea = CandidateHitKind::kSplitArea;
inline constexpr std::int32_t kToolbarItem = 8;
inline constexpr std::int32_t kToolbarAction = 9;  // also the whole surface
inline constexpr std::int32_t kPageButton = CandidateHitKind::kPageButton;
inline constexpr std::int32_t kExpander = CandidateHitKind::kNameHint;
}  // namespace ShellHit

// A button-1 press on the toolbar that may become a drag, in the screen's logical
// pixels as the extension reports them.
struct ShellToolbarDrag {
    std::uint64_t serial = 0;
    StampedHostIntent action;  // the whole toolbar surface under the press
    double press_x = 0;
    double press_y = 0;
    double origin_x = 0;  // the toolbar's top-left corner at the press
    double origin_y = 0;
    double current_x = 0;
    double current_y = 0;
    bool dragging = false;  // moved 8 pixels: the controller was told (kind 11)
    bool released = false;
    // The controller's selection motion that moves the toolbar along.
    std::optional<NativeSelectionMotion> binding;
};

struct ShellPointerState {
    // What button 1 went down on, on the candidate window or the toolbar.
    std::optional<StampedHostIntent> held_press;
    // Toolbar item indices (into the toolbar surface's items); -1 none.
    std::int32_t hovered_toolbar = -1;
    std::int32_t pressed_toolbar = -1;
    std::optional<ShellToolbarDrag> drag;
    std::uint64_t drag_serial = 0;
};

// One Copy or Paste that has started and not yet ended.
struct ShellClipboardFlight {
    ShellClipboardRequest request;
    std::uint64_t surface_ticket = 0;  // the panel surface and the revision it showed
    std::uint64_t surface_revision = 0;
    sd_bus_slot* call = nullptr;
    std::uint64_t deadline_ns = 0;  // 0 after an error reply: ends at the next turn
};

namespace ShellClipboardOp {
inline constexpr std::uint8_t kCopy = 0;
inline constexpr std::uint8_t kPaste = 1;
}  // namespace ShellClipboardOp

}  // namespace Tesselink::Linux
