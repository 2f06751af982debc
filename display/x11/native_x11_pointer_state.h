#pragma once

// What the pointer on the candidate window and the toolbar leaves for the drawing
// and the presentation to read: the hovered and pressed toolbar items, the
// highlighted special region, the pending press, a dragged toolbar position and the
// interaction in progress. X thread only.

#include <cstdint>
#include <optional>
#include <string>

#include "common/stamped_host_intent.h"
#include "display/x11/native_focus_queries.h"
#include "display/x11/native_pointer_interaction.h"

namespace Tesselink::X11 {

struct NativeX11PointerState {
    std::int32_t hovered_toolbar_item = -1;  // -1: none
    std::int32_t pressed_toolbar_item = -1;
    std::int32_t highlighted_region = 0;  // of the candidate window; 0: none
    std::optional<Linux::StampedHostIntent> pending_press;
    bool press_has_scene_action = false;  // the pending press found a scene action
    std::string press_action_key;         // that action's key; empty without one
    std::optional<PointerPosition> dragged_toolbar;
    std::optional<Linux::StampedHostIntent> hover;  // the hover hit record
    // The press of button 1 on the toolbar that may become a click or a drag.
    std::optional<NativePointerInteraction> interaction;
    // The number of the last interaction; none starts once it is at its largest.
    std::uint64_t interaction_counter = 0;
    // A drag ended while button 1 was down: its release is swallowed.
    bool click_consumed = false;

    void drop_press() {
        pending_press.reset();
        press_has_scene_action = false;
        press_action_key.clear();
    }
};

}  // namespace Tesselink::X11
