// What the clipboard asks of the rest of the backend: the panel shown now, which
// it checks each copy and paste against, and the outbox its results reach the
// controller through.

#include <utility>

#include "display/x11/native_focus_queries.h"
#include "display/x11/native_x11_surfaces_impl.h"

namespace Tesselink::X11 {

NativeX11ClipboardPanel NativeX11Surfaces::Impl::clipboard_panel() const {
    NativeX11ClipboardPanel shown;
    if (!popups.panel().shown()) return shown;
    const Linux::NativePanelFrame& frame = popups.panel().frame();
    shown.ticket = frame.panel_generation;
    shown.open = frame.alive;
    shown.copy_limit = frame.kind == Linux::PanelKind::kClipboard
                           ? Linux::NativePanelFrame::kMaxLongInputText
                           : Linux::NativePanelFrame::kMaxInputText;
    shown.paste_limit = frame.input_text_limit();
    shown.anchor_current = popups.panel_anchor_current();
    return shown;
}

void NativeX11Surfaces::Impl::emit_panel_event(std::optional<Linux::NativePanelEvent> event) {
    if (!event) return;
    Linux::NativeSkinBackendEvent wrapped;
    wrapped.kind = Linux::NativeSkinBackendEvent::kPanel;
    wrapped.panel = std::move(*event);
    outbox.emit(std::move(wrapped));
}

}  // namespace Tesselink::X11
