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
//   own SELECTION ID            make the window the selection's owner; requests for it
//                               go unanswered
//   forge-selection-request OWNER REQUESTOR SELECTION TARGET PROPERTY [WAIT_MS]
//                               send a SelectionRequest to OWNER's client as if REQUESTOR
//                               asked (TARGET and PROPERTY: atom names, "None" or a raw
//                               number such as an atom that does not exist), wait up to
//                               WAIT_MS (5000) for the SelectionNotify on REQUESTOR and answer
//                               "notify PROPERTY TYPE FORMAT VALUE" (VALUE: the atom
//                               names of a format-32 ATOM list joined by ",", else the
//                               byte count) or "no-notify"
//   forge-pointer ID TYPE BUTTON X Y ROOT_X ROOT_Y TIME
//                               send a ButtonPress (4), ButtonRelease (5) or
//                               MotionNotify (6) with that X timestamp to the window
//   quit
#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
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

std::string atom_name(xcb_atom_t value) {
    if (value == XCB_ATOM_NONE) return "None";
    auto* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, value), nullptr);
    if (reply == nullptr) return std::to_string(value);
    std::string name(xcb_get_atom_name_name(reply),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)));
    std::free(reply);
    return name;
}

// An atom by name, "None", or a raw number (which need not name an atom).
xcb_atom_t atom_argument(const std::string& text) {
    if (text == "None") return XCB_ATOM_NONE;
    if (!text.empty() && text[0] >= '0' && text[0] <= '9')
        return static_cast<xcb_atom_t>(std::stoul(text, nullptr, 0));
    return atom(text);
}

// The SelectionNotify for `requestor`, waiting up to `ms`.
xcb_selection_notify_event_t* wait_notify(xcb_window_t requestor, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (true) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY &&
                reinterpret_cast<xcb_selection_notify_event_t*>(event)->requestor == requestor)
                return reinterpret_cast<xcb_selection_notify_event_t*>(event);
            std::free(event);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || xcb_connection_has_error(c) != 0) return nullptr;
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        (void)::poll(&fd, 1, static_cast<int>(left));
    }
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
    if (command == "own") {
        std::string selection;
        in >> selection;
        const xcb_window_t window = number(in);
        return checked(
            xcb_set_selection_owner_checked(c, window, atom(selection), XCB_CURRENT_TIME));
    }
    if (command == "forge-selection-request") {
        xcb_selection_request_event_t request{};
        request.response_type = XCB_SELECTION_REQUEST;
        request.time = XCB_CURRENT_TIME;
        request.owner = number(in);
        request.requestor = number(in);
        std::string selection, target, property;
        in >> selection >> target >> property;
        request.selection = atom(selection);
        request.target = atom_argument(target);
        request.property = atom_argument(property);
        int wait_ms = 5000;
        if (std::string wait; in >> wait) wait_ms = std::stoi(wait);
        const std::string sent = checked(xcb_send_event_checked(
            c, 0, request.owner, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&request)));
        if (sent != "ok") return sent;
        xcb_selection_notify_event_t* notify = wait_notify(request.requestor, wait_ms);
        if (notify == nullptr) return "no-notify";
        const xcb_atom_t named = notify->property;
        std::free(notify);
        if (named == XCB_ATOM_NONE) return "notify None";
        auto* value =
            xcb_get_property_reply(c,
                                   xcb_get_property(c, 1, request.requestor, named,
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, 0x100000),
                                   nullptr);
        if (value == nullptr) return "failed property";
        std::string answer = "notify " + atom_name(named) + " " + atom_name(value->type) + " " +
                             std::to_string(value->format) + " ";
        const int length = xcb_get_property_value_length(value);
        if (value->format == 32 && value->type == XCB_ATOM_ATOM) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(value));
            for (int i = 0; i < length / 4; ++i) answer += (i > 0 ? "," : "") + atom_name(atoms[i]);
        } else {
            answer += std::to_string(length);
        }
        std::free(value);
        return answer;
    }
    if (command == "forge-pointer") {
        const xcb_window_t window = number(in);
        const auto type = static_cast<std::uint8_t>(number(in));
        const auto button = static_cast<std::uint8_t>(number(in));
        const auto x = static_cast<std::int16_t>(number(in));
        const auto y = static_cast<std::int16_t>(number(in));
        const auto root_x = static_cast<std::int16_t>(number(in));
        const auto root_y = static_cast<std::int16_t>(number(in));
        const std::uint32_t time = number(in);
        if (type != XCB_BUTTON_PRESS && type != XCB_BUTTON_RELEASE && type != XCB_MOTION_NOTIFY)
            return "failed bad type";
        // Press, release and motion share one layout.
        xcb_button_press_event_t event{};
        event.response_type = type;
        event.detail = type == XCB_MOTION_NOTIFY ? 0 : button;
        event.time = time;
        event.root = screen->root;
        event.event = window;
        event.child = XCB_NONE;
        event.root_x = root_x;
        event.root_y = root_y;
        event.event_x = x;
        event.event_y = y;
        event.same_screen = 1;
        return checked(xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                              reinterpret_cast<const char*>(&event)));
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
