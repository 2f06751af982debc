// The capsule's X11 side on its display thread: the connection and the
// clipboard owner window, the visual and blur probe, the event pump, hiding, and
// forgetting everything after a failure.
#include <xcb/xcb.h>

#include <string>
#include <vector>

#include "display/x11/xcb_reply_routines.h"
#include "speech/capsule/capsule_blur_region.h"
#include "speech/capsule/native_speech_desktop_state.h"

namespace Tesselink::Linux::Asr {
namespace {

using X11::checked_reply;
using X11::NativeXcbConnectionLost;
using X11::NativeXcbResourceFailed;

constexpr std::string_view kCompositorSelection = "_NET_WM_CM_S";
constexpr std::string_view kBlurProperty = "_KDE_NET_WM_BLUR_BEHIND_REGION";
constexpr std::uint8_t kArgbDepth = 32;
constexpr std::uint32_t kRedMask = 0xff0000;
constexpr std::uint32_t kGreenMask = 0xff00;
constexpr std::uint32_t kBlueMask = 0xff;
constexpr std::int64_t kProbeCacheNs = 499'999'999;

// `argb` is set only for a 32-bit visual with room for alpha, and probe_display then creates a
// colormap for it.
struct VisualChoice {
    std::uint32_t visual = 0;
    std::uint8_t depth = 0;
    bool argb = false;
};

// The root's visual is the fallback, both without a compositor, when nothing would blend the
// alpha, and when the screen offers no matching 32-bit visual.
VisualChoice choose_visual(const xcb_screen_t& screen, bool compositor) {
    VisualChoice choice{screen.root_visual, screen.root_depth, false};
    if (!compositor) return choice;
    for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0;
         xcb_depth_next(&depths)) {
        if (depths.data->depth != kArgbDepth) continue;
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
             xcb_visualtype_next(&visuals)) {
            const xcb_visualtype_t& v = *visuals.data;
            // These masks put the colours in the low 24 bits, which leaves the top 8 of the 32 for
            // alpha.
            if (v._class == XCB_VISUAL_CLASS_TRUE_COLOR && v.red_mask == kRedMask &&
                v.green_mask == kGreenMask && v.blue_mask == kBlueMask) {
                return {v.visual_id, kArgbDepth, true};
            }
        }
    }
    return choice;
}

// The pixel upload sends 32-bit little-endian pixels as they are.
bool uploads_as_is(const xcb_setup_t& setup, std::uint8_t depth) {
    if (setup.image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(&setup); formats.rem > 0;
         xcb_format_next(&formats)) {
        // Depth and storage size differ: a depth of 24 passes if its pixels are stored in 32 bits,
        // but not if they are packed into 24.
        if (formats.data->depth == depth && formats.data->bits_per_pixel == 32) return true;
    }
    return false;
}

}  // namespace

// A request that cannot be tracked is treated like a lost connection, so callers have one kind of
// failure to handle.
void NativeSpeechDesktop::State::track_or_throw(std::uint32_t sequence) {
    if (!connection || !connection->track_checked(sequence)) throw NativeXcbConnectionLost{};
}

// Does nothing while a connection object is held, even a broken one; drop_connection has to clear
// it before a new one can be made.
void NativeSpeechDesktop::State::open() {
    if (connection) return;
    // Each new connection's interrupt goes to the watchdog, which tells the role.
    auto hook = [this](std::shared_ptr<X11::NativeXcbInterrupt> interrupt) {
        io_watchdog.watch(std::move(interrupt));
    };
    auto made =
        X11::NativeXcbConnection::connect(1, wake_fd, std::move(hook), io_watchdog.settings());
    if (!made || !made->is_connected()) throw NativeXcbConnectionLost{};
    // Stored before the window is created because track_or_throw works on the member.
    connection = std::move(made);
    ++counts.connections;
    xcb_connection_t* c = connection->connection();
    const std::uint32_t id = xcb_generate_id(c);
    const std::uint32_t events[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    // A 1 × 1 window that is not mapped here. Its id is kept in owner_window only after the
    // request has been tracked.
    const auto cookie = xcb_create_window_checked(
        c, connection->root_depth(), id, connection->root(), 0, 0, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, connection->root_visual(), XCB_CW_EVENT_MASK, events);
    track_or_throw(cookie.sequence);
    owner_window = id;
    connection->flush_checked();
}

void NativeSpeechDesktop::State::probe_display() {
    const std::int64_t now = capsule_now_ns();
    // The glass look reuses a probe for about half a second; other looks probe on each call. A
    // probed_at of 0 means that no probe was made on this connection.
    if (skin.builtin_glass && probed_at != 0 && now - probed_at <= kProbeCacheNs) return;
    probed_at = now;
    if (!connection || !connection->is_connected()) throw NativeXcbConnectionLost{};
    X11::NativeXcbConnection& on = *connection;
    xcb_connection_t* c = on.connection();
    const xcb_setup_t* setup = xcb_get_setup(c);
    // Counts the screens up to the one that owns our root, since the compositor selection is named
    // by screen number: screen 0 gives "_NET_WM_CM_S0".
    int index = 0;
    for (auto roots = xcb_setup_roots_iterator(setup); roots.rem > 0; xcb_screen_next(&roots)) {
        if (roots.data->root == on.root()) break;
        ++index;
    }
    const std::uint32_t selection =
        on.intern_atom(std::string(kCompositorSelection) + std::to_string(index));
    const auto owner = checked_reply<xcb_get_selection_owner_reply_t>(
        on, xcb_get_selection_owner(c, selection).sequence);
    // An owner of that selection means a compositor is running, and only then is an alpha visual
    // worth having.
    const VisualChoice choice = choose_visual(*on.screen(), owner->owner != XCB_NONE);
    if (!uploads_as_is(*setup, choice.depth)) throw NativeXcbResourceFailed{};

    // Worked out anew on each probe: the root window must list the blur property, and the look
    // must be glass on an alpha visual.
    blur_supported = false;
    if (skin.builtin_glass && choice.argb) {
        blur_atom = on.intern_atom(kBlurProperty);
        const auto listed = checked_reply<xcb_list_properties_reply_t>(
            on, xcb_list_properties(c, on.root()).sequence);
        const xcb_atom_t* atoms = xcb_list_properties_atoms(listed.get());
        const int count = xcb_list_properties_atoms_length(listed.get());
        for (int i = 0; i < count; ++i) {
            if (atoms[i] == blur_atom) blur_supported = true;
        }
    }
    // An unchanged visual keeps the window. On a new connection `visual` is still 0, which no real
    // visual has, so the first probe goes on to the setup below.
    if (choice.visual == visual && choice.argb == argb) return;

    // A compositor came or went: the window is made anew with the other visual.
    gesture.disarm();
    // The window goes before the colormap it uses, and the remembered blur region is cleared
    // because the property vanished with the window.
    window.destroy();
    blur_region = {};
    if (colormap != 0) track_or_throw(xcb_free_colormap_checked(c, colormap).sequence);
    depth = choice.depth;
    colormap = 0;
    visual = choice.visual;
    argb = choice.argb;
    // X11 requires a matching colormap for a window whose visual differs from its parent's; with
    // the root's own visual none is created.
    if (argb) {
        const std::uint32_t id = xcb_generate_id(c);
        track_or_throw(
            xcb_create_colormap_checked(c, XCB_COLORMAP_ALLOC_NONE, id, on.root(), visual)
                .sequence);
        colormap = id;
    }
}

void NativeSpeechDesktop::State::update_blur_region(const CapsuleRect& rect) {
    // An empty rectangle stands for no blur, so a look or display without blur support takes the
    // same path as a removal.
    const CapsuleRect effective = skin.builtin_glass && blur_supported ? rect : CapsuleRect{};
    if (effective == blur_region) return;
    // Returns before the region is recorded, so the next call with the same rectangle tries again.
    if (window.window == 0 || !connection || !connection->is_connected()) return;
    blur_region = effective;
    xcb_connection_t* c = connection->connection();
    if (effective.width != 0 && effective.height != 0) {
        const std::vector<CapsuleRect> rows = capsule_blur_rows(effective);
        if (rows.empty()) return;
        // Each row becomes four 32-bit values (x, y, width, height), so 3 rows give 12.
        std::vector<std::uint32_t> values;
        values.reserve(rows.size() * 4);
        for (const CapsuleRect& row : rows) {
            values.insert(
                values.end(),
                {static_cast<std::uint32_t>(row.x), static_cast<std::uint32_t>(row.y),
                 static_cast<std::uint32_t>(row.width), static_cast<std::uint32_t>(row.height)});
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window.window, blur_atom, XCB_ATOM_CARDINAL,
                            32, static_cast<std::uint32_t>(values.size()), values.data());
        return;
    }
    // An atom of 0 was never looked up on this connection, so there is no property to delete.
    if (blur_atom != 0) xcb_delete_property(c, window.window, blur_atom);
}

// Drains the events that are ready without waiting for more. Throws NativeXcbConnectionLost if the
// connection is broken before, during or after the drain.
void NativeSpeechDesktop::State::pump_events() {
    if (!connection || !connection->is_connected()) throw NativeXcbConnectionLost{};
    xcb_connection_t* c = connection->connection();
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
        // Owns the event and frees it on every way out, including a throw; `raw` stays usable
        // until the end of the iteration.
        const X11::XcbReply<xcb_generic_event_t> event(raw);
        // The top bit only marks an event as sent by another client, so it is masked off to get
        // the type.
        switch (event->response_type & 0x7f) {
            case XCB_BUTTON_PRESS:
            case XCB_BUTTON_RELEASE: {
                // A click another client sent (XSendEvent) is not the user's.
                if (!shown || (event->response_type & 0x80) != 0) break;
                const auto& button = *reinterpret_cast<const xcb_button_press_event_t*>(raw);
                ++counts.button_events;
                if ((event->response_type & 0x7f) == XCB_BUTTON_PRESS) {
                    gesture.press(button.event, button.detail, button.event_x, button.event_y);
                } else {
                    gesture.release(button.event, button.detail, button.event_x, button.event_y);
                }
                break;
            }
            case XCB_EXPOSE:
                // Paced like the animation (take_exposure): each frame of the opening
                // resizes the window, and its Expose must not start the next at once.
                exposed = true;
                break;
            case XCB_SELECTION_CLEAR:
                handle_selection_clear(raw);
                break;
            case XCB_SELECTION_REQUEST:
                serve_selection_request(raw);
                break;
            default:
                break;
        }
        // Serving may have broken the connection; the rest of the queue is moot.
        if (!connection || !connection->is_connected()) throw NativeXcbConnectionLost{};
    }
    // xcb_poll_for_event returns null both for an empty queue and for a broken connection, so the
    // end of the loop does not tell which it was.
    if (!connection->is_connected()) throw NativeXcbConnectionLost{};
}

// Needs a connection to be held, since the flush dereferences it. The blur property is removed
// first, while the window is still shown, and disarming the gesture drops a press that has not
// been released.
void NativeSpeechDesktop::State::hide_window() {
    update_blur_region({});
    gesture.disarm();
    window.hide();
    connection->flush_checked();
}

void NativeSpeechDesktop::State::drop_connection() {
    // Read before the members below are reset, since it depends on them. When there was nothing to
    // drop, the watchdog is left alone.
    const bool clear_watch =
        connection || shown || owns_clipboard.load() || io_watchdog.current() != nullptr;
    owns_clipboard.store(false);
    clipboard_text.clear();
    gesture.disarm();
    window = X11::NativeX11Window{};
    owner_window = 0;
    // The ids are simply forgotten, with no free requests: they belong to the connection being
    // given up and mean nothing on the next one.
    colormap = 0;
    visual = 0;
    depth = 0;
    argb = false;
    connection.reset();
    shown = false;
    // With probed_at and `visual` at 0, the next probe neither uses the cache nor takes the old
    // visual for the current one.
    probed_at = 0;
    blur_atom = 0;
    blur_region = {};
    if (clear_watch) io_watchdog.watch(nullptr);
}

// The orderly counterpart of drop_connection: it asks the server to free things while the
// connection still works, and needs one to be held. The window goes before its colormap, and each
// id is zeroed once its request is tracked, so a second call does not free it again. The
// connection itself stays open.
void NativeSpeechDesktop::State::release_resources() {
    X11::NativeXcbConnection& on = *connection;
    xcb_connection_t* c = on.connection();
    window.destroy();
    if (colormap != 0) track_or_throw(xcb_free_colormap_checked(c, colormap).sequence);
    colormap = 0;
    if (owner_window != 0) track_or_throw(xcb_destroy_window_checked(c, owner_window).sequence);
    owner_window = 0;
    on.flush_checked();
}

}  // namespace Tesselink::Linux::Asr
