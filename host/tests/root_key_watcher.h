#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

namespace Tesselink::Linux {
namespace {

// A test client on the display's root window: key presses that no other
// client grabbed come here, so it tells whether the host held a combination.
class RootKeyWatcher {
public:
    RootKeyWatcher() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_) != 0) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        sync();
    }
    ~RootKeyWatcher() { xcb_disconnect(connection_); }
    RootKeyWatcher(const RootKeyWatcher&) = delete;
    RootKeyWatcher& operator=(const RootKeyWatcher&) = delete;

    [[nodiscard]] bool ok() const { return xcb_connection_has_error(connection_) == 0; }

    // The first keycode whose first keysym is `keysym`; 0 when none.
    [[nodiscard]] xcb_keycode_t keycode_of(xcb_keysym_t keysym) const {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        auto* reply = xcb_get_keyboard_mapping_reply(
            connection_,
            xcb_get_keyboard_mapping(connection_, setup->min_keycode,
                                     setup->max_keycode - setup->min_keycode + 1),
            nullptr);
        if (reply == nullptr) return 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        xcb_keycode_t found = 0;
        for (int code = setup->min_keycode; code <= setup->max_keycode && found == 0; ++code) {
            if (syms[(code - setup->min_keycode) * reply->keysyms_per_keycode] == keysym)
                found = static_cast<xcb_keycode_t>(code);
        }
        std::free(reply);
        return found;
    }

    // Whether a press of `keycode` reached the root since the last call. The
    // round trip first makes sure every event the server made for requests
    // before it (a finished xdotool's among them) has arrived.
    [[nodiscard]] bool pressed_since(xcb_keycode_t keycode) {
        sync();
        bool seen = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS &&
                reinterpret_cast<xcb_key_press_event_t*>(event)->detail == keycode) {
                seen = true;
            }
            std::free(event);
        }
        return seen;
    }

    // Takes Control+Shift+`keycode` for this client; false while another holds it.
    [[nodiscard]] bool grab(xcb_keycode_t keycode) {
        const auto cookie =
            xcb_grab_key_checked(connection_, 0, root_, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL,
                                 keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
        std::free(error);
        return error == nullptr;
    }

private:
    void sync() {
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

}  // namespace
}  // namespace Tesselink::Linux
