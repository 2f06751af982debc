// Routing of the X events that have already arrived, without blocking, to the part of
// the backend that owns the window or property concerned.

#include <xcb/xcb.h>

#include <string>

#include "display/x11/native_x11_surfaces_impl.h"
#include "display/x11/xcb_reply_routines.h"

namespace Tesselink::X11 {
namespace {

constexpr std::string_view kXSettingsAtom = "_XSETTINGS_SETTINGS";
constexpr std::string_view kResourceManagerAtom = "RESOURCE_MANAGER";
constexpr std::string_view kManagerAtom = "MANAGER";
constexpr std::string_view kCurrentDesktopAtom = "_NET_CURRENT_DESKTOP";
constexpr std::string_view kWorkAreaAtom = "_NET_WORKAREA";
constexpr std::string_view kXSettingsSelectionPrefix = "_XSETTINGS_S";
constexpr std::uint8_t kSentEventBit = 0x80;
constexpr std::uint8_t kRandrScreenChange = 0;  // offsets from RandR's first event
constexpr std::uint8_t kRandrNotify = 1;

// The index of the connection's screen among the setup's screens; 0 when not found.
int screen_index(const NativeXcbConnection& on) {
    int index = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(on.connection())); it.rem > 0;
         xcb_screen_next(&it), ++index) {
        if (it.data == on.screen()) return index;
    }
    return 0;
}

// A pointer or key event another client sent (XSendEvent) rather than the server
// made from the user's devices. Any client may send one to any window, so acting on
// it would let it press our cells and soft keys; toolkits drop them the same way.
bool synthetic_input(const xcb_generic_event_t& event) {
    if ((event.response_type & kSentEventBit) == 0) return false;
    switch (event.response_type & static_cast<std::uint8_t>(~kSentEventBit)) {
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE:
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
        case XCB_MOTION_NOTIFY:
        case XCB_ENTER_NOTIFY:
        case XCB_LEAVE_NOTIFY:
            return true;
        default:
            return false;
    }
}

}  // namespace

void NativeX11Surfaces::Impl::dispatch_events() {
    // The controller did not take an event: deliver the queue before reading more.
    while (outbox.size() == 0) {
        NativeXcbConnection& on = *link.connection();
        // Freed before the next one is read, also when a handler throws.
        const XcbReply<xcb_generic_event_t> event(xcb_poll_for_event(on.connection()));
        if (!event) return;
        // Events another client sent are handled like the server's own, but for
        // pointer and key events, which no window of ours takes from a client.
        const std::uint8_t type = event->response_type & static_cast<std::uint8_t>(~kSentEventBit);
        if (type == 0) throw NativeXcbConnectionLost{};
        if (synthetic_input(*event)) continue;
        // Selection traffic first, so that a client waiting for our text is answered
        // before anything else. The menu popup and the panel window see every event
        // and pick their own.
        switch (type) {
            case XCB_SELECTION_REQUEST:
                clipboard.answer_selection_request(
                    on, *reinterpret_cast<const xcb_selection_request_event_t*>(&*event));
                break;
            case XCB_SELECTION_NOTIFY:
                clipboard.read_paste_reply(
                    on, *reinterpret_cast<const xcb_selection_notify_event_t*>(&*event));
                break;
            case XCB_SELECTION_CLEAR:
                clipboard.forget_lost_selection(
                    on, *reinterpret_cast<const xcb_selection_clear_event_t*>(&*event));
                break;
            default:
                break;
        }
        popups.report_menu(popups.menu().handle_event(*event));
        popups.report_panel(popups.panel().handle_event(*event));
        switch (type) {
            case XCB_PROPERTY_NOTIFY: {
                const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(&*event);
                const bool on_root = change->window == on.root();
                if (on_root && (change->atom == on.intern_atom(kCurrentDesktopAtom) ||
                                change->atom == on.intern_atom(kWorkAreaAtom))) {
                    // Where windows may go is read again; a toolbar drag kept to the
                    // old work area ends, and an open menu was placed for it.
                    desktop.forget_work_areas();
                    pointer.end_interaction();
                    if (popups.menu().is_open()) popups.report_menu(popups.menu().close());
                    // The shown pair moves into the new work area now, not at the
                    // next key.
                    windows.redraw_pair();
                }
                const bool settings =
                    (desktop.settings().xsettings_owner != 0 &&
                     change->window == desktop.settings().xsettings_owner &&
                     change->atom == on.intern_atom(kXSettingsAtom)) ||
                    (on_root && change->atom == on.intern_atom(kResourceManagerAtom));
                if (settings) {
                    refresh_desktop_settings();
                    publish_display();
                }
                break;
            }
            case XCB_CLIENT_MESSAGE: {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(&*event);
                if (message->format == 32 && message->type == on.intern_atom(kManagerAtom) &&
                    message->data.data32[1] ==
                        on.intern_atom(std::string(kXSettingsSelectionPrefix) +
                                       std::to_string(screen_index(on)))) {
                    refresh_desktop_settings();
                    publish_display();
                }
                break;
            }
            case XCB_DESTROY_NOTIFY: {
                const auto* gone = reinterpret_cast<const xcb_destroy_notify_event_t*>(&*event);
                if (tooltip.window().window != 0 && gone->window == tooltip.window().window) {
                    tooltip.forget();
                } else if (desktop.settings().xsettings_owner != 0 &&
                           gone->window == desktop.settings().xsettings_owner) {
                    // A new owner is looked for; without one the resource database counts.
                    refresh_desktop_settings();
                    publish_display();
                } else if (desktop.is_settings_window(gone->window)) {
                    desktop.forget_settings_window();
                    windows.redraw_for_settings_focus();
                } else if (const std::optional<NativeSurfaceRelease> role =
                               windows.role_of(gone->window)) {
                    // Another client destroyed one of the pair's windows: that role
                    // is released or failed as if the controller had asked, so a
                    // new window is made for it instead of drawing into nothing.
                    windows.drop_surface_role(*role);
                }
                break;
            }
            case XCB_FOCUS_OUT: {
                const auto* left = reinterpret_cast<const xcb_focus_out_event_t*>(&*event);
                if (desktop.is_settings_window(left->event)) windows.redraw_for_settings_focus();
                break;
            }
            case XCB_EXPOSE: {
                const auto* exposed = reinterpret_cast<const xcb_expose_event_t*>(&*event);
                if (exposed->count == 0 && tooltip.mapped() &&
                    exposed->window == tooltip.window().window)
                    tooltip.repaint();
                break;
            }
            default:
                if (link.screen().randr_first_event != 0 &&
                    (type == link.screen().randr_first_event + kRandrScreenChange ||
                     type == link.screen().randr_first_event + kRandrNotify)) {
                    refresh_monitors();
                    publish_display();
                }
                // Pointer events on the candidate window and the toolbar; it ignores
                // everything else.
                pointer.handle_event(*event);
                break;
        }
    }
}

}  // namespace Tesselink::X11
