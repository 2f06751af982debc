// What a failed connection leaves behind: everything that depended on it is taken out,
// every request that can no longer be served is answered, and the backend is left as
// at a fresh start, so the next connection rebuilds from what arrives afterwards.

#include <utility>
#include <vector>

#include "display/x11/native_x11_surfaces_impl.h"
#include "display/x11/native_xcb_io_watchdog.h"
#include "display/x11/xcb_reply_routines.h"

namespace Tesselink::X11 {

using Linux::NativeSkinBackendEvent;

namespace {

NativeSkinBackendEvent panel_event(std::uint32_t code, std::uint64_t ticket,
                                   std::uint64_t revision) {
    NativeSkinBackendEvent event;
    event.kind = NativeSkinBackendEvent::kPanel;
    event.panel.kind = code;
    event.panel.panel_generation = ticket;
    event.panel.panel_revision = revision;
    event.panel.value = 0;
    return event;
}

}  // namespace

void NativeX11Surfaces::Impl::teardown() {
    std::unique_ptr<NativeXcbConnection> taken = std::move(connection);
    connected.store(false);
    NativeSurfacePair was_presented = std::move(presented);
    NativeSurfacePair was_staged = std::move(staged);
    // The grab went with the connection unless the server still answers; a drag ended
    // here still swallows the release of its button.
    const bool held_grab = pointer.interaction && pointer.interaction->pointer_grabbed;
    const bool was_dragging = pointer.interaction && pointer.interaction->dragging;
    if (pointer.interaction && pointer.interaction->motion && pointer.interaction->motion->cancel)
        pointer.interaction->motion->cancel->store(false);
    const std::uint64_t interactions = pointer.interaction_counter;
    pointer = {};
    pointer.interaction_counter = interactions;
    pointer.click_consumed = was_dragging;
    tooltip.forget();
    continues_interaction = false;
    desktop_areas.reset();

    std::optional<Linux::NativeSelectionMotion> motion;
    std::optional<NativeX11Pending::MenuCommand> menu;
    std::optional<NativeX11Pending::PanelCommand> panel;
    std::optional<NativeX11Pending::Copy> copy;
    std::optional<NativeX11Pending::Paste> paste;
    {
        std::lock_guard lock(mutex);
        motion = std::exchange(pending.motion, std::nullopt);
        menu = std::exchange(pending.menu, std::nullopt);
        panel = std::exchange(pending.panel, std::nullopt);
        copy = std::exchange(pending.copy, std::nullopt);
        paste = std::exchange(pending.paste, std::nullopt);
        shown_menu_ticket = 0;
        shown_menu_entries = 0;
        // The port refuses copy and paste until a panel is shown again.
        shown_panel_open.reset();
        shown_panel_ticket = 0;
    }
    if (motion && motion->cancel) motion->cancel->store(false);
    // The server dropped their windows, grabs and selections with the connection.
    // (The members, not the taken commands of the same name.)
    this->popup.reset();
    this->panel.reset();
    panel_anchor = {};
    // The selection went with the connection; a paste in flight is answered below.
    std::optional<Linux::NativePanelEvent> unfinished_paste = clipboard.forget();

    // Copy and paste are always answered; a menu or panel the controller is waiting
    // for is answered too, so that it does not wait for an outcome that never comes.
    std::vector<NativeSkinBackendEvent> events;
    if (copy)
        events.push_back(
            panel_event(Linux::NativePanelEvent::kCopyFinished, copy->ticket, copy->revision));
    if (paste)
        events.push_back(
            panel_event(Linux::NativePanelEvent::kPasteFinished, paste->ticket, paste->revision));
    if (unfinished_paste) {
        NativeSkinBackendEvent wrapped;
        wrapped.kind = NativeSkinBackendEvent::kPanel;
        wrapped.panel = std::move(*unfinished_paste);
        events.push_back(std::move(wrapped));
    }
    if (menu && menu->kind == NativeX11Pending::MenuCommand::kShow) {
        NativeSkinBackendEvent closed;
        closed.kind = NativeSkinBackendEvent::kMenuResult;
        closed.menu_ticket = menu->ticket;
        closed.menu_command = 0;
        events.push_back(std::move(closed));
    }
    if (panel && panel->close_ticket == 0)
        events.push_back(panel_event(Linux::NativePanelEvent::kCloseRequest,
                                     panel->panel.panel_generation, panel->panel.panel_revision));

    for (NativeSurfacePair* pair : {&was_presented, &was_staged})
        for (const Linux::SharedFlag& alive : pair->alive)
            if (alive) alive->store(false);
    if (taken) last_reset_connection = connection_number.load();
    // The server dropped the windows with the connection: each surface the
    // controller knew of is reported lost, then released.
    std::vector<NativeSkinBackendEvent> surfaces;
    if (!was_presented.empty())
        for (std::uint32_t role = 0; role < 2; ++role)
            surfaces.push_back(
                make_surface_event(NativeSkinBackendEvent::kFailed, was_presented, role, true));
    if (!was_staged.empty())
        surfaces.push_back(
            make_surface_event(NativeSkinBackendEvent::kFailed, was_staged, 0, true));
    for (const NativeSurfacePair* pair : {&was_presented, &was_staged}) {
        if (pair->empty()) continue;
        for (std::uint32_t role = 0; role < 2; ++role)
            if (pair->identity[role].resource != 0)
                surfaces.push_back(
                    make_surface_event(NativeSkinBackendEvent::kHidden, *pair, role, true));
    }
    if (!was_staged.empty()) {
        NativeSkinBackendEvent retired;
        retired.kind = NativeSkinBackendEvent::kRetired;
        retired.token = was_staged.publication->token;
        surfaces.push_back(std::move(retired));
    }
    // Dropped without a request: the windows went with the connection.
    was_presented = NativeSurfacePair{};
    was_staged = NativeSurfacePair{};
    publisher.reset();
    colormap = 0;
    publisher.invalidate_pointer_cache();
    if (const std::shared_ptr<const Linux::HostSkinPublication> current = store.load()) {
        kept_roles.publication = current->generation;
        kept_roles.token = current->token;
        kept_roles.tickets = {current->candidate_ticket, current->toolbar_ticket};
        kept_roles.present = true;
    }

    if (taken && held_grab && taken->is_connected()) {
        try {
            const auto guard = arm_io_guard(*taken);
            check_request(
                *taken, xcb_ungrab_pointer_checked(taken->connection(), XCB_CURRENT_TIME).sequence);
            taken->flush_checked();
        } catch (...) {
        }
    }
    taken.reset();
    // No deadline is watched while there is no connection.
    watchdog->watch(nullptr);

    for (NativeSkinBackendEvent& event : events) outbox.emit(std::move(event));
    for (NativeSkinBackendEvent& event : surfaces) {
        if (event.kind == NativeSkinBackendEvent::kHidden) remember_released({event});
        outbox.emit(std::move(event));
    }
}

}  // namespace Tesselink::X11
