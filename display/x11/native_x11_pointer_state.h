#pragma once

// What the pointer on the candidate window and the toolbar leaves for the drawing
// and the presentation to read: the hovered and pressed toolbar items, the
// highlighted special region, the pending press, a dragged toolbar position and the
// interaction in progress. X thread only.

#include <cstdint>
#include <optional>

#include "common/stamped_host_intent.h"
#include "display/x11/native_focus_queries.h"

namespace Tesselink::X11 {

struct NativeX11PointerState {
    std::int32_t hovered_toolbar_item = -1;  // -1: none
    std::int32_t pressed_toolbar_item = -1;
    std::int32_t highlighted_region = 0;  // of the candidate window; 0: none
    std::optional<Linux::StampedHostIntent> pending_press;
    bool press_has_scene_action = false;  // the pending press found a scene action
    std::optional<PointerPosition> dragged_toolbar;
    std::optional<Linux::StampedHostIntent> hover;  // the hover hit record
    bool interaction_active = false;
    bool dragging = false;
    std::optional<Linux::StampedHostIntent> interaction_hit;

    // Ends the interaction in progress; the hover record and the items stay.
    void end_interaction() {
        interaction_active = false;
        dragging = false;
        interaction_hit.reset();
    }
};

}  // namespace Tesselink::X11
