#pragma once

// Openbox on the tests' DISPLAY, returned only once it manages windows.
//
// Openbox takes the root's substructure redirection and names itself in
// _NET_SUPPORTING_WM_CHECK before it has loaded its theme and entered its event
// loop, and a window whose map request comes in between is never managed: it
// stays unmapped at 1 × 1. So the start maps a probe window of its own, again
// and again until openbox has framed and shown it, and destroys it.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/peers/child_process.h"
#include "tests/support/deadline_factor.h"

namespace Tesselink::X11::Testing {

[[nodiscard]] inline bool start_window_manager(Peers::ChildProcess& openbox) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) {
        xcb_disconnect(c);
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 16, 16, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    bool managed = openbox.start({"openbox", "--sm-disable"});
    const auto deadline = std::chrono::steady_clock::now() +
                          ::Tesselink::Testing::scaled_deadline(std::chrono::seconds(20));
    while (managed) {
        // Under a manager a map is a request the manager answers by mapping the window.
        xcb_map_window(c, probe);
        // Mapped before the redirection, it is viewable but still the root's child.
        auto* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, probe), nullptr);
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, probe), nullptr);
        const bool shown = attributes != nullptr &&
                           attributes->map_state == XCB_MAP_STATE_VIEWABLE && tree != nullptr &&
                           tree->parent != screen->root;
        std::free(attributes);
        std::free(tree);
        if (shown) break;
        if (std::chrono::steady_clock::now() > deadline || xcb_connection_has_error(c) != 0)
            managed = false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    xcb_destroy_window(c, probe);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return managed;
}

}  // namespace Tesselink::X11::Testing
