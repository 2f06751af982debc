// An X client of the tests' own, driven by lines on stdin; each command
// answers with one line on stdout ("ok", "window 0x…", "failed <why>"):
//   window X Y W H              create and map an InputOutput window
//   child PARENT X Y W H        create and map an InputOutput window inside PARENT
//   destroy ID                  destroy any client's window
//   property ID NAME TYPE TEXT  set an 8-bit property (TEXT runs to the end of the line)
//   number ID NAME TYPE FORMAT VALUE   set a one-value property of format 8, 16 or 32
//   focus ID                    give the window the input focus
//   grab-pointer ID             actively grab the pointer on the window
//   ungrab-pointer
//   client-message ID TYPE D0 D1 D2 D3 D4   send a format-32 ClientMessage to the root
//   sync                        a round trip
//   quit
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace {

xcb_connection_t* c = nullptr;
xcb_screen_t* screen = nullptr;

xcb_atom_t atom(const std::string& name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
}

std::string checked(xcb_void_cookie_t cookie) {
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
        const int code = error->error_code;
        std::free(error);
        return "failed error " + std::to_string(code);
    }
    return "ok";
}

std::uint32_t number(std::istringstream& in) {
    std::string text;
    in >> text;
    return static_cast<std::uint32_t>(std::stoul(text, nullptr, 0));
}

std::string run(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "window" || command == "child") {
        const xcb_window_t parent = command == "child" ? number(in) : screen->root;
        const auto x = number(in), y = number(in), w = number(in), h = number(in);
        const xcb_window_t window = xcb_generate_id(c);
        const std::uint32_t values[] = {screen->white_pixel};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, parent, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL, values);
        const std::string result = checked(xcb_map_window_checked(c, window));
        if (result != "ok") return result;
        char text[32];
        std::snprintf(text, sizeof text, "window 0x%x", window);
        return text;
    }
    if (command == "destroy") return checked(xcb_destroy_window_checked(c, number(in)));
    if (command == "property") {
        const xcb_window_t window = number(in);
        std::string name, type;
        in >> name >> type;
        std::string text;
        std::getline(in >> std::ws, text);
        return checked(
            xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, window, atom(name), atom(type), 8,
                                        static_cast<std::uint32_t>(text.size()), text.data()));
    }
    if (command == "number") {
        const xcb_window_t window = number(in);
        std::string name, type;
        in >> name >> type;
        const auto format = static_cast<std::uint8_t>(number(in));
        const std::uint32_t value = number(in);
        if (format != 8 && format != 16 && format != 32) return "failed bad format";
        // The low-order bytes of a little-endian value hold it in every format.
        return checked(xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, window, atom(name),
                                                   atom(type), format, 1, &value));
    }
    if (command == "focus") {
        return checked(xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_POINTER_ROOT, number(in),
                                                   XCB_CURRENT_TIME));
    }
    if (command == "grab-pointer") {
        auto* reply = xcb_grab_pointer_reply(
            c,
            xcb_grab_pointer(c, 0, number(in), XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC,
                             XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
            nullptr);
        const int status = reply != nullptr ? reply->status : -1;
        std::free(reply);
        return status == XCB_GRAB_STATUS_SUCCESS ? "ok" : "failed status " + std::to_string(status);
    }
    if (command == "ungrab-pointer")
        return checked(xcb_ungrab_pointer_checked(c, XCB_CURRENT_TIME));
    if (command == "client-message") {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = number(in);
        std::string type;
        in >> type;
        message.type = atom(type);
        for (auto& word : message.data.data32) word = number(in);
        return checked(xcb_send_event_checked(
            c, 0, screen->root,
            XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
            reinterpret_cast<const char*>(&message)));
    }
    if (command == "sync") {
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        return "ok";
    }
    return "failed unknown command";
}

}  // namespace

int main() {
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) {
        std::cout << "failed connect" << std::endl;
        return 1;
    }
    screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit") break;
        std::string answer;
        try {
            answer = run(line);
        } catch (const std::exception&) {
            answer = "failed bad argument";
        }
        std::cout << answer << std::endl;
        // Events the server sends are not ours to show; keep the queue empty.
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
    }
    xcb_disconnect(c);
    return 0;
}
