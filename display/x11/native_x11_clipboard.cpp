#include "display/x11/native_x11_clipboard.h"

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/utf8.h"
#include "display/x11/xcb_reply_routines.h"

namespace Tesselink::X11 {
namespace {

using Linux::NativePanelEvent;

constexpr std::string_view kClipboard = "CLIPBOARD";
constexpr std::string_view kTargets = "TARGETS";
constexpr std::string_view kUtf8String = "UTF8_STRING";
constexpr std::string_view kText = "TEXT";
// A ChangeProperty request before its data, with the BIG-REQUESTS length word.
constexpr std::uint64_t kChangePropertyHeader = 24 + 4;

// Errors a SelectionRequest's own arguments cause: a property atom that does not
// exist, a requestor window that is gone or unfit, a value the server will not
// store. They fail that one answer and nothing else.
bool caused_by_requestor(const XcbRequestError& error) {
    switch (error.error_code) {
        case XCB_VALUE:
        case XCB_WINDOW:
        case XCB_ATOM:
        case XCB_MATCH:
        case XCB_ALLOC:
            return true;
        default:
            return false;
    }
}

NativePanelEvent result(std::uint32_t code, std::uint64_t ticket, std::uint64_t revision,
                        bool success, std::string text = {}) {
    NativePanelEvent event;
    event.kind = code;
    event.panel_generation = ticket;
    event.panel_revision = revision;
    event.value = success ? 1 : 0;
    event.text = std::move(text);
    return event;
}

// Makes the 1 × 1 input-only window that owns CLIPBOARD or receives a paste.
xcb_window_t create_selection_window(NativeXcbConnection& on) {
    xcb_connection_t* c = on.connection();
    const xcb_window_t window = xcb_generate_id(c);
    check_request(on, xcb_create_window_checked(c, 0, window, on.root(), 0, 0, 1, 1, 0,
                                                XCB_WINDOW_CLASS_INPUT_ONLY, 0, 0, nullptr)
                          .sequence);
    return window;
}

}  // namespace

std::string paste_text(std::span<const std::uint8_t> reply, xcb_atom_t utf8, std::size_t limit) {
    std::string value = text_property_value(reply, utf8);
    if (value.size() > limit || value.find('\0') != std::string::npos ||
        !Storage::is_well_formed_utf8(value))
        return {};
    return value;
}

struct NativeX11Clipboard::Impl {
    explicit Impl(Ports ports_in) : ports(std::move(ports_in)) {}

    // Whether a request still belongs to the shown panel: its flag is up, the panel
    // with its ticket is shown, and, as asked, it is that panel's own opening and
    // the panel still belongs to the frame on screen.
    [[nodiscard]] bool panel_current(const NativeX11ClipboardPanel& shown, std::uint64_t ticket,
                                     const Linux::SharedFlag& open, bool same_opening,
                                     bool anchored) const {
        if (!Linux::flag_set(open)) return false;
        if (shown.ticket == 0 || shown.ticket != ticket) return false;
        if (same_opening && open != shown.open) return false;
        return !anchored || shown.anchor_current;
    }
    void emit(NativePanelEvent event) const {
        if (ports.emit) ports.emit(std::move(event));
    }
    [[nodiscard]] NativeX11ClipboardPanel shown() const {
        return ports.shown_panel ? ports.shown_panel() : NativeX11ClipboardPanel{};
    }
    [[nodiscard]] std::uint64_t now() const { return ports.clock ? ports.clock() : 0; }

    Ports ports;
    std::uint32_t owner = 0;
    std::string text;
    bool history = false;
    std::uint32_t paste_window = 0;
    bool in_flight = false;
    std::uint64_t paste_ticket = 0;
    std::uint64_t paste_revision = 0;
    Linux::SharedFlag paste_open;
    std::uint64_t paste_deadline = 0;
};

NativeX11Clipboard::NativeX11Clipboard(Ports ports)
    : impl_(std::make_unique<Impl>(std::move(ports))) {}

NativeX11Clipboard::~NativeX11Clipboard() = default;

void NativeX11Clipboard::serve_copy(NativeXcbConnection& on, NativeX11Pending::Copy request) {
    Impl& s = *impl_;
    const NativeX11ClipboardPanel shown = s.shown();
    bool success = false;
    if (s.panel_current(shown, request.ticket, request.open, true, true) &&
        request.text.size() <= shown.copy_limit) {
        const bool made_owner = s.owner == 0;
        try {
            const auto guard = arm_io_guard(on);
            xcb_connection_t* c = on.connection();
            const xcb_atom_t clipboard = on.intern_atom(kClipboard);
            if (s.owner == 0) s.owner = create_selection_window(on);
            check_request(
                on,
                xcb_set_selection_owner_checked(c, s.owner, clipboard, XCB_CURRENT_TIME).sequence);
            const auto owner = checked_reply<xcb_get_selection_owner_reply_t>(
                on, xcb_get_selection_owner(c, clipboard).sequence);
            // The window and ownership requests are answered here, not at some
            // later round trip where their failure would cost the connection.
            on.flush_checked();
            if (owner->owner == s.owner) {
                s.text = std::move(request.text);
                s.history = request.offers_history;
                success = true;
            }
        } catch (const NativeXcbResourceFailed&) {
            if (made_owner) s.owner = 0;
        } catch (const NativeXcbConnectionLost&) {
            // The request has left the port's slot, where the teardown looks: it is
            // answered here before the failure goes on.
            s.emit(
                result(NativePanelEvent::kCopyFinished, request.ticket, request.revision, false));
            throw;
        }
    }
    s.emit(result(NativePanelEvent::kCopyFinished, request.ticket, request.revision, success));
}

void NativeX11Clipboard::answer_selection_request(NativeXcbConnection& on,
                                                  const xcb_selection_request_event_t& event) {
    Impl& s = *impl_;
    if (s.owner == 0 || event.owner != s.owner) return;
    const auto guard = arm_io_guard(on);
    xcb_connection_t* c = on.connection();
    if (event.selection != on.intern_atom(kClipboard)) return;
    const xcb_atom_t property = event.property != XCB_NONE ? event.property : event.target;

    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = event.time;
    notify.requestor = event.requestor;
    notify.selection = event.selection;
    notify.target = event.target;
    notify.property = XCB_NONE;

    const xcb_atom_t targets = on.intern_atom(kTargets);
    const xcb_atom_t utf8 = on.intern_atom(kUtf8String);
    const xcb_atom_t text = on.intern_atom(kText);
    const xcb_atom_t history = on.intern_atom(kHistoryTarget);
    const auto write = [&](xcb_atom_t type, std::uint8_t format, std::uint32_t units,
                           const void* data) {
        check_request(on, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, event.requestor,
                                                      property, type, format, units, data)
                              .sequence);
        notify.property = property;
    };
    if (s.text.empty()) {
        // Taken over by another client since the request was sent: nothing to give.
    } else if (event.target == targets) {
        const xcb_atom_t offered[] = {targets, utf8, text, history};
        write(XCB_ATOM_ATOM, 32, s.history ? 4 : 3, offered);
    } else if (s.history && event.target == history) {
        write(history, 8, 1, "1");
    } else if (event.target == utf8 || event.target == text) {
        // A request above the connection's limit would make libxcb close it.
        const std::uint64_t padded = (std::uint64_t{s.text.size()} + 3) & ~std::uint64_t{3};
        if (kChangePropertyHeader + padded <= on.max_request_bytes())
            write(utf8, 8, static_cast<std::uint32_t>(s.text.size()), s.text.data());
    }

    // The property is written before the notify names it: a write the requestor's
    // arguments made fail is answered as a refusal.
    std::vector<XcbRequestError> errors;
    if (notify.property != XCB_NONE) {
        if (!on.sync(NativeXcbConnection::kRoundTripTimeoutMs, errors))
            throw NativeXcbConnectionLost{};
        for (const XcbRequestError& error : errors) {
            if (!caused_by_requestor(error)) throw NativeXcbResourceFailed{};
            notify.property = XCB_NONE;
        }
        errors.clear();
    }
    (void)on.track_checked(
        xcb_send_event_checked(c, 0, event.requestor, 0, reinterpret_cast<const char*>(&notify))
            .sequence);
    if (!on.sync(NativeXcbConnection::kRoundTripTimeoutMs, errors)) throw NativeXcbConnectionLost{};
    for (const XcbRequestError& error : errors)
        if (!caused_by_requestor(error)) throw NativeXcbResourceFailed{};
}

void NativeX11Clipboard::forget_lost_selection(NativeXcbConnection& on,
                                               const xcb_selection_clear_event_t& event) {
    Impl& s = *impl_;
    if (s.owner == 0 || event.owner != s.owner) return;
    const auto guard = arm_io_guard(on);
    const xcb_atom_t clipboard = on.intern_atom(kClipboard);
    if (event.selection != clipboard) return;
    const auto owner = checked_reply<xcb_get_selection_owner_reply_t>(
        on, xcb_get_selection_owner(on.connection(), clipboard).sequence);
    // A copy of ours after the clear was sent took CLIPBOARD back: keep its text.
    if (owner->owner == s.owner) return;
    s.text.clear();
    s.history = false;
}

void NativeX11Clipboard::begin_paste(NativeXcbConnection& on, NativeX11Pending::Paste request) {
    Impl& s = *impl_;
    try {
        finish_paste(&on, {});
    } catch (...) {
        // The new request is in no slot the teardown reads: answer it before going on.
        s.emit(result(NativePanelEvent::kPasteFinished, request.ticket, request.revision, false));
        throw;
    }
    if (!s.panel_current(s.shown(), request.ticket, request.open, false, true)) {
        s.emit(result(NativePanelEvent::kPasteFinished, request.ticket, request.revision, false));
        return;
    }
    // In flight before the first request, so that a failure on the way is answered
    // by the teardown like any paste in flight.
    s.in_flight = true;
    s.paste_ticket = request.ticket;
    s.paste_revision = request.revision;
    s.paste_open = std::move(request.open);
    s.paste_deadline = s.now() + kPasteWaitNs;
    const auto guard = arm_io_guard(on);
    xcb_connection_t* c = on.connection();
    const xcb_atom_t clipboard = on.intern_atom(kClipboard);
    const xcb_atom_t utf8 = on.intern_atom(kUtf8String);
    const xcb_atom_t property = on.intern_atom(kPasteProperty);
    s.paste_window = create_selection_window(on);
    check_request(on, xcb_convert_selection_checked(c, s.paste_window, clipboard, utf8, property,
                                                    XCB_CURRENT_TIME)
                          .sequence);
    on.flush_checked();
    s.paste_deadline = s.now() + kPasteWaitNs;
}

void NativeX11Clipboard::read_paste_reply(NativeXcbConnection& on,
                                          const xcb_selection_notify_event_t& event) {
    Impl& s = *impl_;
    if (!s.in_flight || s.paste_window == 0 || event.requestor != s.paste_window) return;
    const auto guard = arm_io_guard(on);
    if (event.selection != on.intern_atom(kClipboard) ||
        event.target != on.intern_atom(kUtf8String))
        return;
    std::string text;
    const NativeX11ClipboardPanel shown = s.shown();
    if (event.property == on.intern_atom(kPasteProperty) &&
        s.panel_current(shown, s.paste_ticket, s.paste_open, true, false)) {
        const std::size_t limit = shown.paste_limit;
        // One unit more than the limit: a longer text shows as longer, never as cut.
        const auto cookie = xcb_get_property(on.connection(), 1, s.paste_window, event.property,
                                             XCB_GET_PROPERTY_TYPE_ANY, 0,
                                             static_cast<std::uint32_t>(limit / 4 + 1));
        const auto reply = checked_reply<xcb_get_property_reply_t>(on, cookie.sequence);
        const std::uint64_t size =
            sizeof(xcb_get_property_reply_t) + std::uint64_t{reply->length} * 4;
        text = paste_text(std::span(reinterpret_cast<const std::uint8_t*>(reply.get()), size),
                          on.intern_atom(kUtf8String), limit);
    }
    finish_paste(&on, std::move(text));
}

void NativeX11Clipboard::finish_paste(NativeXcbConnection* on, std::string text) {
    Impl& s = *impl_;
    if (!s.in_flight) return;
    s.in_flight = false;
    s.paste_open.reset();
    const std::uint32_t window = std::exchange(s.paste_window, 0);
    const bool success = !text.empty();
    NativePanelEvent finished = result(NativePanelEvent::kPasteFinished, s.paste_ticket,
                                       s.paste_revision, success, std::move(text));
    if (window != 0 && on != nullptr && on->is_connected()) {
        try {
            const auto guard = arm_io_guard(*on);
            check_request(*on, xcb_destroy_window_checked(on->connection(), window).sequence);
            std::vector<XcbRequestError> errors;
            if (!on->sync(NativeXcbConnection::kRoundTripTimeoutMs, errors))
                throw NativeXcbConnectionLost{};
            for (const XcbRequestError& error : errors)
                if (error.error_code != XCB_WINDOW || error.resource_id != window)
                    throw NativeXcbResourceFailed{};
        } catch (...) {
            // No longer in flight: nobody else would answer it.
            s.emit(std::move(finished));
            throw;
        }
    }
    s.emit(std::move(finished));
}

void NativeX11Clipboard::expire_paste(NativeXcbConnection& on) {
    const Impl& s = *impl_;
    if (!s.in_flight) return;
    if (s.now() >= s.paste_deadline || !Linux::flag_set(s.paste_open)) finish_paste(&on, {});
}

std::optional<std::uint64_t> NativeX11Clipboard::paste_deadline() const {
    if (!impl_->in_flight) return std::nullopt;
    return impl_->paste_deadline;
}

std::optional<Linux::NativePanelEvent> NativeX11Clipboard::forget() {
    Impl& s = *impl_;
    s.owner = 0;
    s.text.clear();
    s.history = false;
    s.paste_window = 0;
    s.paste_open.reset();
    if (!std::exchange(s.in_flight, false)) return std::nullopt;
    return result(NativePanelEvent::kPasteFinished, s.paste_ticket, s.paste_revision, false);
}

std::uint32_t NativeX11Clipboard::owner_window() const {
    return impl_->owner;
}
const std::string& NativeX11Clipboard::text() const {
    return impl_->text;
}
bool NativeX11Clipboard::offers_history() const {
    return impl_->history;
}
bool NativeX11Clipboard::paste_in_flight() const {
    return impl_->in_flight;
}
std::uint32_t NativeX11Clipboard::paste_window() const {
    return impl_->paste_window;
}

}  // namespace Tesselink::X11
