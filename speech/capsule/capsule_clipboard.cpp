// The capsule's CLIPBOARD on its display thread: taking the selection for a copy
// request, serving other clients' requests and noticing when another takes it.
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "display/x11/xcb_reply_routines.h"
#include "speech/capsule/capsule_selection_text.h"
#include "speech/capsule/native_speech_desktop_state.h"

namespace Tesselink::Linux::Asr {
namespace {

using X11::NativeXcbConnectionLost;
using X11::NativeXcbResourceFailed;

constexpr std::string_view kClipboard = "CLIPBOARD";
constexpr std::string_view kTargets = "TARGETS";
constexpr std::string_view kUtf8String = "UTF8_STRING";
constexpr std::string_view kPlainUtf8 = "text/plain;charset=utf-8";
constexpr std::uint32_t kReplyTimeoutMs = 1000;
// Room for the ChangeProperty header: larger texts are refused, never sent in parts.
constexpr std::uint64_t kPropertyHeaderBytes = 64;

// Whole milliseconds left before `deadline`; throws when under one is left.
std::uint32_t left_ms(std::int64_t deadline) {
    const std::int64_t left = (deadline - capsule_now_ns()) / 1'000'000;
    if (left < 1) throw NativeXcbConnectionLost{};
    return static_cast<std::uint32_t>(std::min<std::int64_t>(left, 0xffffffff));
}

// Under the request's mutex: whether the request can still succeed.
bool live(const NativeSpeechDesktop::State::Copy& request, bool closed) {
    return !closed && !request.done && !request.abandoned && capsule_now_ns() < request.deadline;
}

void complete(NativeSpeechDesktop::State::Copy& request, bool succeeded) {
    {
        std::lock_guard lock(request.mutex);
        if (!request.done) {
            request.done = true;
            request.succeeded = succeeded;
        }
    }
    request.cv.notify_all();
}

}  // namespace

void NativeSpeechDesktop::State::take_clipboard(Copy& request) {
    {
        std::lock_guard lock(request.mutex);
        if (!live(request, closed.load())) {
            request.done = true;
            request.succeeded = false;
            request.cv.notify_all();
            return;
        }
    }
    bool succeeded = false;
    try {
        open();
        X11::NativeXcbConnection& on = *connection;
        xcb_connection_t* c = on.connection();
        const auto armed = X11::arm_io_guard(on);
        const std::uint32_t clipboard = on.intern_atom(kClipboard);
        {
            std::lock_guard lock(request.mutex);
            if (!live(request, closed.load())) {
                request.done = true;
                request.succeeded = false;
                request.cv.notify_all();
                return;
            }
            request.interrupt = on.interrupt();
            track_or_throw(
                xcb_set_selection_owner_checked(c, owner_window, clipboard, XCB_CURRENT_TIME)
                    .sequence);
        }
        const auto cookie = xcb_get_selection_owner(c, clipboard);
        xcb_generic_error_t* error = nullptr;
        const X11::XcbReply<xcb_get_selection_owner_reply_t> reply(
            static_cast<xcb_get_selection_owner_reply_t*>(
                on.wait_for_reply(cookie.sequence, left_ms(request.deadline), &error)));
        if (error != nullptr) {
            std::free(error);
            throw NativeXcbConnectionLost{};
        }
        if (!reply) throw NativeXcbConnectionLost{};
        std::vector<X11::XcbRequestError> errors;
        if (!on.sync(left_ms(request.deadline), errors) || !errors.empty())
            throw NativeXcbConnectionLost{};
        const bool owner = reply->owner == owner_window;
        {
            // Success is decided and recorded in one hold, so that a deadline passing in
            // between cannot leave the selection taken while the caller hears false.
            std::lock_guard lock(request.mutex);
            if (owner && live(request, closed.load())) {
                clipboard_text = request.text;
                owns_clipboard.store(true);
                request.done = true;
                request.succeeded = true;
                succeeded = true;
            }
        }
        if (succeeded) {
            request.cv.notify_all();
            return;
        }
        // Taken on the server for a caller that has gone: give it back rather than
        // hold a selection whose text is not ours to serve.
        if (owner && !owns_clipboard.load()) {
            xcb_set_selection_owner(c, XCB_NONE, clipboard, XCB_CURRENT_TIME);
            xcb_flush(c);
        }
    } catch (...) {
        drop_connection();
    }
    complete(request, false);
}

// The requestor is another client's window, which may be gone by now (or never
// was: any client can send the event). Errors about it are that client's affair
// and arrive as events the pump skips, so the writes are not tracked: a tracked
// failure would make the next flush drop the connection and the clipboard with it.
void NativeSpeechDesktop::State::serve_selection_request(const void* raw) {
    const auto& request = *static_cast<const xcb_selection_request_event_t*>(raw);
    X11::NativeXcbConnection& on = *connection;
    xcb_connection_t* c = on.connection();
    const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
    bool served = false;
    if (owns_clipboard.load() && request.selection == on.intern_atom(kClipboard)) {
        const xcb_atom_t targets = on.intern_atom(kTargets);
        const xcb_atom_t utf8 = on.intern_atom(kUtf8String);
        const xcb_atom_t plain = on.intern_atom(kPlainUtf8);
        if (request.target == targets) {
            const std::array<xcb_atom_t, 4> offered = {targets, utf8, XCB_ATOM_STRING, plain};
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(offered.size()),
                                offered.data());
            served = true;
        } else if (request.target == utf8 || request.target == plain ||
                   request.target == XCB_ATOM_STRING) {
            // STRING is Latin-1: text it cannot carry is refused, UTF8_STRING serves it.
            std::optional<std::string> latin1;
            if (request.target == XCB_ATOM_STRING) latin1 = latin1_from_utf8(clipboard_text);
            const std::string* bytes =
                request.target == XCB_ATOM_STRING ? (latin1 ? &*latin1 : nullptr) : &clipboard_text;
            if (bytes != nullptr && std::uint64_t{xcb_get_maximum_request_length(c)} * 4 >=
                                        std::uint64_t{bytes->size()} + kPropertyHeaderBytes) {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                    request.target, 8, static_cast<std::uint32_t>(bytes->size()),
                                    bytes->data());
                served = true;
            }
        }
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = served ? property : XCB_NONE;
    xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(c);
}

void NativeSpeechDesktop::State::handle_selection_clear(const void* raw) {
    const auto& clear = *static_cast<const xcb_selection_clear_event_t*>(raw);
    X11::NativeXcbConnection& on = *connection;
    const xcb_atom_t clipboard = on.intern_atom(kClipboard);
    if (clear.owner != owner_window || clear.selection != clipboard) return;
    const auto cookie = xcb_get_selection_owner(on.connection(), clipboard);
    xcb_generic_error_t* error = nullptr;
    const X11::XcbReply<xcb_get_selection_owner_reply_t> reply(
        static_cast<xcb_get_selection_owner_reply_t*>(
            on.wait_for_reply(cookie.sequence, kReplyTimeoutMs, &error)));
    if (error != nullptr) {
        std::free(error);
        if (on.is_connected()) throw NativeXcbResourceFailed{};
        throw NativeXcbConnectionLost{};
    }
    if (!reply) throw NativeXcbConnectionLost{};
    // A stale clear from before the capsule took the selection again changes nothing.
    if (reply->owner == owner_window) return;
    clipboard_text.clear();
    if (owns_clipboard.exchange(false) && ports.changed) ports.changed();
}

}  // namespace Tesselink::Linux::Asr
