#pragma once

// Openbox on the tests' DISPLAY, returned only once it manages windows.
//
// Openbox takes the root's substructure redirection and names itself in
// _NET_SUPPORTING_WM_CHECK before it has loaded its theme and entered its event
// loop, and a window whose map request comes in between is never managed: it
// stays unmapped at 1 × 1. It also frames the windows already mapped when it
// starts, before that loop. So a probe mapped before it took the redirection
// shows only that it got that far; a second probe, made once the first is
// framed, can only be framed by openbox answering its map request.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/peers/child_process.h"
#include "tests/support/deadline_factor.h"

namespace Tesselink::X11::Testing {

// Maps `probe` again and again until it is framed and shown, or `deadline` passes.
[[nodiscard]] inline bool probe_framed(xcb_connection_t* c, const xcb_screen_t* screen,
                                       xcb_window_t probe,
                                       std::chrono::steady_clock::time_point deadline) {
    for (;;) {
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
        if (shown) return true;
        if (std::chrono::steady_clock::now() > deadline || xcb_connection_has_error(c) != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

[[nodiscard]] inline bool start_window_manager(Peers::ChildProcess& openbox) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) {
        xcb_disconnect(c);
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto make_probe = [&] {
        const xcb_window_t probe = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 16, 16, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        return probe;
    };
    const xcb_window_t first = make_probe();
    const auto deadline = std::chrono::steady_clock::now() +
                          ::Tesselink::Testing::scaled_deadline(std::chrono::seconds(20));
    bool managed =
        openbox.start({"openbox", "--sm-disable"}) && probe_framed(c, screen, first, deadline);
    xcb_destroy_window(c, first);
    if (managed) {
        const xcb_window_t second = make_probe();
        managed = probe_framed(c, screen, second, deadline);
        xcb_destroy_window(c, second);
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return managed;
}

}  // namespace Tesselink::X11::Testing
