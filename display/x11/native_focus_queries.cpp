#include "display/x11/native_focus_queries.h"

#include "display/x11/xcb_reply_routines.h"

namespace Tesselink::X11 {
namespace {

constexpr int kLongestChain = 8;
constexpr std::uint32_t kWatchedEvents = 0x220000;  // StructureNotify | FocusChange
constexpr std::string_view kSettingsMarker = "_TESSELINK_SETTINGS_WINDOW";

xcb_connection_t* live(NativeXcbConnection& connection) {
    if (!connection.is_connected()) throw NativeXcbConnectionLost{};
    return connection.connection();
}

xcb_window_t input_focus(NativeXcbConnection& connection) {
    const auto cookie = xcb_get_input_focus(live(connection));
    return checked_reply<xcb_get_input_focus_reply_t>(connection, cookie.sequence)->focus;
}

bool application_window(const NativeXcbConnection& connection, xcb_window_t window) {
    return window != XCB_NONE && window != XCB_INPUT_FOCUS_POINTER_ROOT &&
           window != connection.root();
}

xcb_window_t parent_of(NativeXcbConnection& connection, xcb_window_t window) {
    const auto cookie = xcb_query_tree(live(connection), window);
    return checked_reply<xcb_query_tree_reply_t>(connection, cookie.sequence)->parent;
}

bool carries_marker(NativeXcbConnection& connection, xcb_window_t window, xcb_atom_t marker) {
    const auto cookie =
        xcb_get_property(live(connection), 0, window, marker, XCB_ATOM_CARDINAL, 0, 1);
    const auto reply = checked_reply<xcb_get_property_reply_t>(connection, cookie.sequence);
    if (reply->type != XCB_ATOM_CARDINAL || reply->format != 32 || reply->value_len != 1 ||
        reply->bytes_after != 0 || reply->length < 1) {
        return false;
    }
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get())) == 1;
}

FocusRect walk_to_frame(NativeXcbConnection& connection, xcb_window_t focus,
                        const std::function<void()>& after_geometry) {
    xcb_window_t window = focus;
    for (int step = 0; step < kLongestChain; ++step) {
        const auto geometry = checked_reply<xcb_get_geometry_reply_t>(
            connection, xcb_get_geometry(live(connection), window).sequence);
        if (geometry->root != connection.root()) return {};
        if (geometry->width < 2 || geometry->height < 2) {
            window = parent_of(connection, window);
            if (window == XCB_NONE || window == connection.root()) return {};
            continue;
        }
        const auto translated = checked_reply<xcb_translate_coordinates_reply_t>(
            connection,
            xcb_translate_coordinates(live(connection), window, connection.root(), 0, 0).sequence);
        if (after_geometry) after_geometry();
        if (translated->same_screen == 0 || input_focus(connection) != focus) return {};
        return {translated->dst_x, translated->dst_y, geometry->width, geometry->height, true};
    }
    return {};
}

}  // namespace

std::optional<PointerPosition> query_pointer(NativeXcbConnection& connection) {
    const auto guard = arm_io_guard(connection);
    const auto cookie = xcb_query_pointer(live(connection), connection.root());
    const auto reply = checked_reply<xcb_query_pointer_reply_t>(connection, cookie.sequence);
    if (reply->same_screen == 0) return std::nullopt;
    return PointerPosition{reply->root_x, reply->root_y};
}

FocusRect focused_window_rect(NativeXcbConnection& connection,
                              const std::function<void()>& after_geometry) {
    const auto guard = arm_io_guard(connection);
    const xcb_window_t focus = input_focus(connection);
    if (!application_window(connection, focus)) return {};
    try {
        return walk_to_frame(connection, focus, after_geometry);
    } catch (const NativeXcbResourceFailed&) {
        return {};  // a window of the chain went away
    }
}

bool settings_window_focused(NativeXcbConnection& connection, std::uint32_t& watched_window) {
    const auto guard = arm_io_guard(connection);
    const xcb_atom_t marker = connection.intern_atom(kSettingsMarker);
    const xcb_window_t focus = input_focus(connection);
    if (!application_window(connection, focus)) return false;
    xcb_window_t window = focus;
    try {
        for (int step = 0; step < kLongestChain; ++step) {
            if (carries_marker(connection, window, marker)) {
                const bool select = window != watched_window;
                if (select) {
                    check_request(connection,
                                  xcb_change_window_attributes_checked(
                                      live(connection), window, XCB_CW_EVENT_MASK, &kWatchedEvents)
                                      .sequence);
                }
                const bool still_focused = input_focus(connection) == focus;
                if (select) {
                    connection.flush_checked();
                    watched_window = window;
                }
                return still_focused;
            }
            window = parent_of(connection, window);
            if (!application_window(connection, window)) return false;
        }
    } catch (const NativeXcbResourceFailed&) {
        return false;  // a window of the chain went away, or refused the selection
    }
    return false;
}

bool toolbar_stays_visible(const ToolbarVisibility& state,
                           const std::function<bool()>& settings_focused) {
    if (state.applies_as_wanted) return true;
    if (state.toolbar_mapped && state.applies_when_wanted) {
        return settings_focused && settings_focused();
    }
    return false;
}

bool panel_anchor_current(const std::array<std::uint64_t, 7>& anchor,
                          const std::optional<PresentedFrameKey>& presented) {
    if (!presented || anchor[1] != presented->publication_id || !presented->toolbar_wanted) {
        return false;
    }
    const auto& id = presented->identity;
    return anchor[0] == id[0] && anchor[2] == id[1] && anchor[3] == id[2] && anchor[4] == id[3] &&
           anchor[5] == id[4];
}

}  // namespace Tesselink::X11
