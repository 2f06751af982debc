// What a failed connection leaves behind: everything that depended on it is taken out,
// every request that can no longer be served is answered, and the backend is left as
// at a fresh start, so the next connection rebuilds from what arrives afterwards.

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "display/x11/native_x11_surfaces_impl.h"
#include "display/x11/native_xcb_io_watchdog.h"
#include "display/x11/xcb_reply_routines.h"

namespace Tesselink::X11 {

using Linux::NativeSkinBackendEvent;

void NativeX11Surfaces::Impl::teardown() {
    std::unique_ptr<NativeXcbConnection> taken = link.take();
    counters.connected.store(false);
    auto [was_presented, was_staged] = windows.take_pairs();
    // The grab went with the connection unless the server still answers; a drag ended
    // here still swallows the release of its button.
    NativeX11PointerState& state = pointer.state();
    const bool held_grab = state.interaction && state.interaction->pointer_grabbed;
    const bool was_dragging = state.interaction && state.interaction->dragging;
    if (state.interaction && state.interaction->motion && state.interaction->motion->cancel)
        state.interaction->motion->cancel->store(false);
    const std::uint64_t interactions = state.interaction_counter;
    state = {};
    state.interaction_counter = interactions;
    state.click_consumed = was_dragging;
    tooltip.forget();
    desktop.forget_work_areas();

    // What a failed turn had taken over and not yet handed on, then what the port
    // recorded since.
    NativeX11Pending unanswered = std::exchange(held, NativeX11Pending{});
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
        // The port refuses navigation until a menu is shown again, and copy and
        // paste until a panel is.
        shown.forget_all();
    }
    if (motion && motion->cancel) motion->cancel->store(false);
    // The menu and the panel on screen end too; the server dropped their windows,
    // grabs and selections with the connection.
    const std::uint64_t open_menu = popups.menu().is_open() ? popups.menu().ticket() : 0;
    const std::optional<Linux::NativePanelEvent> open_panel =
        popups.panel().shown()
            ? std::optional(popups.panel().make_event(Linux::NativePanelEvent::kCloseRequest))
            : std::nullopt;
    popups.reset();
    // The selection went with the connection; a paste in flight is answered below.
    std::optional<Linux::NativePanelEvent> unfinished_paste = clipboard.forget();

    // Every copy and paste is answered, and every menu and panel the controller
    // waits for, once each: a request the turn had taken first, then one the port
    // recorded since, then what was on screen.
    using Linux::NativePanelEvent;
    std::vector<NativeSkinBackendEvent> events;
    for (const auto* request :
         {unanswered.copy ? &*unanswered.copy : nullptr, copy ? &*copy : nullptr})
        if (request != nullptr)
            events.push_back(panel_answer_event(NativePanelEvent::kCopyFinished, request->ticket,
                                                request->revision));
    for (const auto* request :
         {unanswered.paste ? &*unanswered.paste : nullptr, paste ? &*paste : nullptr})
        if (request != nullptr)
            events.push_back(panel_answer_event(NativePanelEvent::kPasteFinished, request->ticket,
                                                request->revision));
    if (unfinished_paste) {
        NativeSkinBackendEvent wrapped;
        wrapped.kind = NativeSkinBackendEvent::kPanel;
        wrapped.panel = std::move(*unfinished_paste);
        events.push_back(std::move(wrapped));
    }
    std::vector<std::uint64_t> menus_answered;
    for (const auto* command :
         {unanswered.menu ? &*unanswered.menu : nullptr, menu ? &*menu : nullptr}) {
        if (command == nullptr || command->kind != NativeX11Pending::MenuCommand::kShow ||
            command->ticket == open_menu ||
            std::find(menus_answered.begin(), menus_answered.end(), command->ticket) !=
                menus_answered.end())
            continue;
        menus_answered.push_back(command->ticket);
        events.push_back(menu_closed_event(command->ticket));
    }
    if (open_menu != 0) events.push_back(menu_closed_event(open_menu));
    std::vector<std::uint64_t> panels_answered;
    if (open_panel && open_panel->panel_generation != 0)
        panels_answered.push_back(open_panel->panel_generation);
    for (const auto* command :
         {unanswered.panel ? &*unanswered.panel : nullptr, panel ? &*panel : nullptr}) {
        if (command == nullptr || command->close_ticket != 0) continue;
        const Linux::NativePanelFrame& shown = command->panel;
        if (std::find(panels_answered.begin(), panels_answered.end(), shown.panel_generation) !=
            panels_answered.end())
            continue;
        panels_answered.push_back(shown.panel_generation);
        events.push_back(panel_answer_event(NativePanelEvent::kCloseRequest, shown.panel_generation,
                                            shown.panel_revision));
    }
    if (open_panel && open_panel->panel_generation != 0) {
        NativeSkinBackendEvent wrapped;
        wrapped.kind = NativeSkinBackendEvent::kPanel;
        wrapped.panel = *open_panel;
        events.push_back(std::move(wrapped));
    }

    for (NativeSurfacePair* pair : {&was_presented, &was_staged})
        for (const Linux::SharedFlag& alive : pair->alive)
            if (alive) alive->store(false);
    if (taken) windows.note_reset_connection();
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
                surfaces.push_back(make_surface_event(NativeSkinBackendEvent::kSurfaceReleased,
                                                      *pair, role, true));
    }
    if (!was_staged.empty()) {
        NativeSkinBackendEvent retired;
        retired.kind = NativeSkinBackendEvent::kRetired;
        retired.token = was_staged.publication->token;
        surfaces.push_back(std::move(retired));
    }
    // A stage, a retirement or a release the failed turn had not carried out yet.
    const auto token_of = [](const NativeSurfacePair& pair) {
        return pair.empty() ? std::optional<std::uint64_t>{} : pair.publication->token;
    };
    if (unanswered.retired) {
        const std::uint64_t token = *unanswered.retired;
        if (unanswered.stage && unanswered.stage->publication->token == token)
            unanswered.stage.reset();  // answered by its retirement alone
        if (token_of(was_staged) != token && token_of(was_presented) != token) {
            NativeSkinBackendEvent retired;
            retired.kind = NativeSkinBackendEvent::kRetired;
            retired.token = token;
            surfaces.push_back(std::move(retired));
        }
    }
    if (unanswered.stage) {
        NativeSkinBackendEvent failed;
        failed.kind = NativeSkinBackendEvent::kFailed;
        failed.token = unanswered.stage->publication->token;
        failed.generation = unanswered.stage->publication->generation;
        failed.role = Linux::SurfaceRole::kCandidate;
        surfaces.push_back(std::move(failed));
    }
    std::vector<NativeSurfaceRelease> releases;
    for (const auto& entry : unanswered.releases) {
        if (!entry) continue;
        const auto names = [&](const NativeSurfacePair& pair) {
            return !pair.empty() && entry->role < 2 &&
                   pair.publication_id() == entry->publication &&
                   pair.identity[entry->role] == entry->identity;
        };
        // A role of a pair taken above is reported released already.
        if (!names(was_presented) && !names(was_staged)) releases.push_back(*entry);
    }
    // Dropped without a request: the windows went with the connection.
    was_presented = NativeSurfacePair{};
    was_staged = NativeSurfacePair{};
    publisher.reset();
    publisher.invalidate_pointer_cache();
    if (const std::shared_ptr<const Linux::HostSkinPublication> current = store.load())
        windows.keep_roles(*current);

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
        if (event.kind == NativeSkinBackendEvent::kSurfaceReleased)
            windows.remember_released({event});
        outbox.emit(std::move(event));
    }
    // With no pair left, each is answered as released when its connection is gone.
    for (const NativeSurfaceRelease& entry : releases) windows.drop_surface_role(entry);
}

}  // namespace Tesselink::X11
