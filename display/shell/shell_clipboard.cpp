// Copy and paste for the panel on screen: through the extension ("Copy", "Paste" and
// its "clipboard" report), or a history copy straight to the compositor with the
// Wayland data-control client. Every request the port accepted ends in exactly one
// result, a panel event of code 9 or 10.

#include <systemd/sd-bus.h>

#include <nlohmann/json.hpp>

#include "display/shell/native_shell_surfaces_impl.h"
#include "display/shell/native_wayland_clipboard.h"

namespace Tesselink::Linux {
namespace {

constexpr std::uint64_t kClipboardWaitNs = 1000000000;
constexpr std::uint64_t kClipboardPumpNs = 10000000;
constexpr char kOperationCopy[] = "copy";
constexpr char kOperationPaste[] = "paste";

}  // namespace

void NativeShellSurfaces::Impl::answer_clipboard_request(const ShellClipboardRequest& request,
                                                         bool success, std::string text) {
    NativeSkinBackendEvent event;
    event.kind = NativeSkinBackendEvent::kPanel;
    event.panel.kind = request.operation == ShellClipboardOp::kCopy
                           ? NativePanelEvent::kCopyFinished
                           : NativePanelEvent::kPasteFinished;
    event.panel.panel_generation = request.panel_ticket;
    event.panel.panel_revision = request.panel_revision;
    event.panel.value = success ? 1 : 0;
    if (success && request.operation == ShellClipboardOp::kPaste)
        event.panel.text = std::move(text);
    emit(std::move(event));
}

void NativeShellSurfaces::Impl::finish_clipboard_request(std::uint8_t operation, bool success,
                                                         std::string text) {
    if (operation > ShellClipboardOp::kPaste || !clipboard[operation]) return;
    ShellClipboardFlight flight = std::move(*clipboard[operation]);
    clipboard[operation].reset();
    flight.call = sd_bus_slot_unref(flight.call);
    answer_clipboard_request(flight.request, success, std::move(text));
}

NativeShellSurfaces::Impl::DirectCopy NativeShellSurfaces::Impl::copy_to_compositor(
    const std::string& text) {
    // A compositor that went away is noticed here at the latest: the client reads its
    // hang-up and gives up its descriptor.
    if (wayland_clipboard) wayland_clipboard->pump();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool reused = wayland_clipboard && wayland_clipboard->fd() >= 0;
        if (!reused) {
            auto fresh = std::make_unique<NativeWaylandClipboard>();
            if (!fresh->connect()) {
                return fresh->lacks_data_control() ? DirectCopy::kNoDataControl
                                                   : DirectCopy::kFailed;
            }
            wayland_clipboard = std::move(fresh);
        }
        if (wayland_clipboard->copy_history(text)) return DirectCopy::kCopied;
        // Only a client that was already there may have outlived its compositor.
        if (!reused || wayland_clipboard->fd() >= 0) return DirectCopy::kFailed;
    }
    return DirectCopy::kFailed;
}

void NativeShellSurfaces::Impl::start_clipboard_request(ShellClipboardRequest request) {
    const std::uint8_t operation = request.operation;
    if (operation > ShellClipboardOp::kPaste) return;
    if (clipboard[operation]) {
        // One of each operation at a time; the caller still hears back.
        answer_clipboard_request(request, false, {});
        return;
    }
    clipboard[operation] = ShellClipboardFlight{std::move(request)};
    ShellClipboardFlight& flight = *clipboard[operation];

    ShellSurface* panel = book.find(current_panel);
    const bool on_screen =
        panel != nullptr && panel->panel_state && panel->shown && !panel->retiring &&
        flag_set(panel->panel_state->frame.alive) &&
        panel->panel_state->frame.panel_generation == flight.request.panel_ticket &&
        panel->panel_state->frame.panel_revision == flight.request.panel_revision;
    if (!on_screen) {
        finish_clipboard_request(operation, false, {});
        return;
    }
    flight.surface_ticket = panel->ticket;
    flight.surface_revision = panel->sent_revision;

    if (operation == ShellClipboardOp::kCopy && flight.request.direct) {
        switch (copy_to_compositor(flight.request.text)) {
            case DirectCopy::kCopied:
                finish_clipboard_request(operation, true, {});
                return;
            case DirectCopy::kFailed:
                finish_clipboard_request(operation, false, {});
                return;
            case DirectCopy::kNoDataControl:
                break;  // the extension copies instead
        }
    }

    const bool copy = operation == ShellClipboardOp::kCopy;
    // A bus string ends at the first NUL: the extension would copy a shorter text.
    if (copy && flight.request.text.find('\0') != std::string::npos) {
        finish_clipboard_request(operation, false, {});
        return;
    }
    flight.deadline_ns = now_ns() + kClipboardWaitNs;
    sd_bus_message* call = nullptr;
    int r = bus == nullptr ? -1
                           : sd_bus_message_new_method_call(
                                 bus, &call, extension_name.c_str(), ShellProtocol::kObjectPath,
                                 ShellProtocol::kInterface,
                                 copy ? ShellProtocol::kCopy : ShellProtocol::kPaste);
    if (r >= 0) r = sd_bus_message_append(call, "s", panel->last_document.c_str());
    if (r >= 0 && copy) r = sd_bus_message_append(call, "s", flight.request.text.c_str());
    if (r >= 0) {
        r = sd_bus_call_async(bus, &flight.call, call, &Impl::on_clipboard_reply,
                              &clipboard[operation], ShellProtocol::kCallTimeoutUs);
    }
    sd_bus_message_unref(call);
    if (r < 0) finish_clipboard_request(operation, false, {});
}

int NativeShellSurfaces::Impl::on_clipboard_reply(sd_bus_message* message, void* userdata,
                                                  sd_bus_error* /*error*/) {
    auto& slot = *static_cast<std::optional<ShellClipboardFlight>*>(userdata);
    if (!slot) return 0;
    slot->call = sd_bus_slot_unref(slot->call);
    if (sd_bus_message_is_method_error(message, nullptr)) slot->deadline_ns = 0;
    return 0;
}

void NativeShellSurfaces::Impl::clipboard_report(const ShellSurface& surface,
                                                 std::uint64_t revision,
                                                 const nlohmann::json& report) {
    const std::string operation_name = report.value("operation", std::string{});
    std::uint8_t operation = 0;
    if (operation_name == kOperationCopy) {
        operation = ShellClipboardOp::kCopy;
    } else if (operation_name == kOperationPaste) {
        operation = ShellClipboardOp::kPaste;
    } else {
        return;
    }
    const std::optional<ShellClipboardFlight>& flight = clipboard[operation];
    if (!flight || flight->surface_ticket != surface.ticket ||
        flight->surface_revision != revision) {
        return;
    }
    std::string text = report.value("text", std::string{});
    const bool success = report.value("success", false);
    if (text.size() > ShellProtocol::kMaxClipboardText) {
        finish_clipboard_request(operation, false, {});
        return;
    }
    finish_clipboard_request(operation, success, std::move(text));
}

void NativeShellSurfaces::Impl::check_clipboard_deadlines() {
    const std::uint64_t now = now_ns();
    for (std::uint8_t operation : {ShellClipboardOp::kCopy, ShellClipboardOp::kPaste}) {
        if (clipboard[operation] && clipboard[operation]->deadline_ns <= now) {
            finish_clipboard_request(operation, false, {});
        }
    }
}

void NativeShellSurfaces::Impl::fail_clipboard_requests() {
    for (std::uint8_t operation : {ShellClipboardOp::kCopy, ShellClipboardOp::kPaste}) {
        finish_clipboard_request(operation, false, {});
    }
}

int NativeShellSurfaces::Impl::clipboard_fd() const {
    return wayland_clipboard ? wayland_clipboard->fd() : -1;
}

std::optional<std::uint64_t> NativeShellSurfaces::Impl::clipboard_deadline() const {
    std::optional<std::uint64_t> earliest;
    const auto consider = [&](std::uint64_t at) {
        if (!earliest || at < *earliest) earliest = at;
    };
    for (const auto& flight : clipboard) {
        if (flight) consider(flight->deadline_ns);
    }
    if (wayland_clipboard && wayland_clipboard->busy()) consider(now_ns() + kClipboardPumpNs);
    return earliest;
}

void NativeShellSurfaces::Impl::serve_clipboard() {
    if (wayland_clipboard) wayland_clipboard->pump();
}

}  // namespace Tesselink::Linux
