/*
 * Adds events to this client's selection on the focused window, and later puts the earlier
 * selection back. The struct carries the window and the old mask from start to restore. The errors
 * of tracked requests surface in a later sync, where those of windows already gone can be
 * accepted.
 */
#include "display/x11/native_x11_focus_watch.h"

#include <algorithm>
#include <vector>

#include "display/x11/xcb_reply_routines.h"

namespace Tesselink::X11 {
namespace {

constexpr std::uint8_t kBadWindow = 3;
constexpr std::uint32_t kWatchMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE;

}  // namespace

void NativeX11FocusWatch::start(NativeXcbConnection& on) {
    xcb_connection_t* c = on.connection();
    const auto focus =
        checked_reply<xcb_get_input_focus_reply_t>(on, xcb_get_input_focus(c).sequence);
    const xcb_window_t target = focus->focus;
    if (target == XCB_NONE || target == XCB_INPUT_FOCUS_POINTER_ROOT || target == on.root()) return;
    const auto attributes = checked_reply<xcb_get_window_attributes_reply_t>(
        on, xcb_get_window_attributes(c, target).sequence);
    // Stored before the request below is checked, so restore has what it needs even if that check
    // throws.
    window = target;
    watched = true;
    saved_mask = attributes->your_event_mask;
    // Setting the event mask replaces this client's whole selection, so the earlier bits are
    // merged in.
    const std::uint32_t mask = saved_mask | kWatchMask;
    check_request(
        on, xcb_change_window_attributes_checked(c, target, XCB_CW_EVENT_MASK, &mask).sequence);
}

void NativeX11FocusWatch::restore(NativeXcbConnection& on) const {
    if (!watched) return;
    const std::uint32_t mask = saved_mask;
    // A full tracking list only loses the check, not the request.
    (void)on.track_checked(
        xcb_change_window_attributes_checked(on.connection(), window, XCB_CW_EVENT_MASK, &mask)
            .sequence);
}

void sync_allowing_gone_windows(NativeXcbConnection& on,
                                std::initializer_list<std::uint32_t> gone) {
    std::vector<XcbRequestError> errors;
    if (!on.sync(NativeXcbConnection::kRoundTripTimeoutMs, errors)) throw NativeXcbConnectionLost{};
    for (const XcbRequestError& error : errors) {
        // Zero is ruled out so that a 0 in `gone` cannot excuse an error that names no resource.
        const bool tolerated = error.error_code == kBadWindow && error.resource_id != 0 &&
                               std::find(gone.begin(), gone.end(), error.resource_id) != gone.end();
        if (!tolerated) throw NativeXcbResourceFailed{};
    }
}

}  // namespace Tesselink::X11
