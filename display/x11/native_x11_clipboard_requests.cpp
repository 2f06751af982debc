// The X thread's side of copy and paste: the clipboard checks each request against
// the panel shown now, and its results reach the controller through the outbox.

#include <utility>

#include "display/x11/native_focus_queries.h"
#include "display/x11/native_x11_surfaces_impl.h"

namespace Tesselink::X11 {

NativeX11ClipboardPanel NativeX11Surfaces::Impl::clipboard_panel() const {
    NativeX11ClipboardPanel shown;
    if (!panel.shown()) return shown;
    const Linux::NativePanelFrame& frame = panel.frame();
    shown.ticket = frame.panel_generation;
    shown.open = frame.alive;
    shown.copy_limit = frame.kind == Linux::PanelKind::kClipboard
                           ? Linux::NativePanelFrame::kMaxLongInputText
                           : Linux::NativePanelFrame::kMaxInputText;
    shown.paste_limit = frame.input_text_limit();
    shown.anchor_current = panel_anchor_current(placement_of(panel_anchor), presented_key());
    return shown;
}

void NativeX11Surfaces::Impl::emit_panel_event(std::optional<Linux::NativePanelEvent> event) {
    if (!event) return;
    Linux::NativeSkinBackendEvent wrapped;
    wrapped.kind = Linux::NativeSkinBackendEvent::kPanel;
    wrapped.panel = std::move(*event);
    outbox.emit(std::move(wrapped));
}

void NativeX11Surfaces::Impl::serve_copy(NativeX11Pending::Copy& request) {
    clipboard.serve_copy(*connection, std::move(request));
}

void NativeX11Surfaces::Impl::answer_selection_request(const xcb_selection_request_event_t& event) {
    clipboard.answer_selection_request(*connection, event);
}

void NativeX11Surfaces::Impl::forget_lost_selection(const xcb_selection_clear_event_t& event) {
    clipboard.forget_lost_selection(*connection, event);
}

void NativeX11Surfaces::Impl::begin_paste(NativeX11Pending::Paste& request) {
    clipboard.begin_paste(*connection, std::move(request));
}

void NativeX11Surfaces::Impl::read_paste_reply(const xcb_selection_notify_event_t& event) {
    clipboard.read_paste_reply(*connection, event);
}

void NativeX11Surfaces::Impl::finish_paste(std::string text) {
    clipboard.finish_paste(connection.get(), std::move(text));
}

}  // namespace Tesselink::X11
