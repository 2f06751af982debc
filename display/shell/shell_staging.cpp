// The link thread's work on the port's requests: staging, presenting and retiring
// candidate and toolbar surfaces with Stage, Present and Retire, and every event that
// reports them.

#include <systemd/sd-bus.h>

#include <nlohmann/json.hpp>

#include <exception>

#include "display/shell/native_shell_surfaces_impl.h"
#include "display/shell/unpremultiply.h"
#include "skin/native_host_presentation.h"
#include "ui/port/native_helper_launcher.h"

namespace Tesselink::Linux {
namespace {

constexpr std::uint64_t kAnswerWaitNs = 1000000000;

bool targets_current(const NativeSurfaceTarget& target, std::uint64_t link_epoch,
                     std::uint64_t display_epoch) {
    return target.epoch == link_epoch && target.revision == display_epoch;
}

}  // namespace

NativeSkinBackendEvent NativeShellSurfaces::Impl::make_surface_event(std::uint32_t kind,
                                                                     const ShellSurface& surface,
                                                                     bool flag) const {
    NativeSkinBackendEvent event;
    event.kind = kind;
    event.token = surface.retire_generation;
    event.generation = surface.generation;
    event.role = surface.role;
    event.ticket = {surface.ticket, surface.display_epoch, surface.link_epoch,
                    surface.identity_flag};
    event.anchor = surface.frame_anchor;
    event.anchor.serial = surface.generation;
    event.hidden = flag;
    event.resource = surface.alive;
    return event;
}

void NativeShellSurfaces::Impl::publish_display() {
    if (!link_up()) return;
    NativeSkinBackendEvent event;
    event.kind = NativeSkinBackendEvent::kDisplay;
    std::array<NativeSurfaceTarget*, 2> targets{&event.candidate_target, &event.toolbar_target};
    for (std::size_t role = 0; role < 2; ++role) {
        *targets[role] = {ShellProtocol::kDisplayPrefix + instance + ":" + outputs[role],
                          context.scale[role], context.display_epoch[role], context.link_epoch,
                          ShellProtocol::kDisplayDepth};
    }
    emit(std::move(event));
}

void NativeShellSurfaces::Impl::fail_surface(ShellSurface& surface) {
    if (surface.role <= ShellRole::kToolbar) {
        if (surface.alive) *surface.alive = false;
        emit(make_surface_event(NativeSkinBackendEvent::kFailed, surface, true));
        if (context.display_epoch[surface.role] != UINT64_MAX) {
            ++context.display_epoch[surface.role];
        }
    } else if (surface.role == ShellRole::kMenu) {
        if (!surface.menu || !surface.menu->ended) {
            if (surface.menu) surface.menu->ended = true;
            refuse_menu(surface.generation);
        }
    } else if (surface.panel) {
        report_panel_closed(surface.panel->ticket, surface.panel->revision);
    }
    surface.shown = false;
    surface.awaiting_answer = false;
}

void NativeShellSurfaces::Impl::begin_retire(ShellSurface& surface) {
    surface.shown = false;
    surface.retiring = true;
    if (surface.alive) *surface.alive = false;
    if (!send_surface_call(surface, ShellProtocol::kRetire)) {
        surface.awaiting_answer = true;
        surface.answer_deadline_ns = 0;
    }
}

void NativeShellSurfaces::Impl::report_retired(ShellSurface& surface) {
    if (surface.alive) *surface.alive = false;
    if (surface.role <= ShellRole::kToolbar) {
        emit(make_surface_event(NativeSkinBackendEvent::kSurfaceReleased, surface, true));
        if (current[surface.role] == surface.ticket) current[surface.role] = 0;
    }
}

void NativeShellSurfaces::Impl::finish_generation_retire() {
    if (!staging) return;
    const std::uint64_t token = staging->publication->token;
    for (const auto& [ticket, surface] : book.surfaces()) {
        if (surface->retire_generation == token) return;
    }
    NativeSkinBackendEvent event;
    event.kind = NativeSkinBackendEvent::kRetired;
    event.token = token;
    staging.reset();
    emit(std::move(event));
}

void NativeShellSurfaces::Impl::retire_superseded() {
    ShellSurface* candidate = book.find(current[0]);
    ShellSurface* toolbar = book.find(current[1]);
    if (candidate == nullptr || toolbar == nullptr || !candidate->shown || !toolbar->shown) return;
    std::vector<ShellSurface*> superseded;
    for (auto& [ticket, surface] : book.surfaces()) {
        if (surface->role > ShellRole::kToolbar || surface->retiring) continue;
        if (ticket == current[0] || ticket == current[1]) continue;
        // The pair being staged is the next one, not an old one.
        if (staging && (ticket == staging->tickets[0] || ticket == staging->tickets[1])) continue;
        superseded.push_back(surface.get());
    }
    for (ShellSurface* surface : superseded) begin_retire(*surface);
}

void NativeShellSurfaces::Impl::refuse_stage(const HostSkinPublication& publication) {
    NativeSkinBackendEvent event;
    event.kind = NativeSkinBackendEvent::kFailed;
    event.token = publication.token;
    event.generation = publication.generation;
    emit(std::move(event));
}

void NativeShellSurfaces::Impl::discard_unsent(ShellSurface& surface) {
    // A surface the extension never heard of has nothing to retire, so it leaves the
    // books at once instead of waiting there for a "retired" that cannot come: the
    // failure was reported already, and its place in the budget is free again.
    if (!surface.last_method.empty()) return;
    const std::uint64_t ticket = surface.ticket;
    if (current_menu == ticket) current_menu = 0;
    if (current_panel == ticket) current_panel = 0;
    book.surfaces().erase(ticket);
}

bool NativeShellSurfaces::Impl::surface_in_place(const ShellSurface& surface) const {
    if (surface.role > ShellRole::kToolbar || !surface.shown || surface.retiring || !held_frame) {
        return false;
    }
    const auto published = store.load();
    if (!published || !surface.visible || !flag_set(surface.alive) ||
        published->generation != surface.generation) {
        return false;
    }
    return published->presentation &&
           equal_placement(compose_frame_anchor(*published->presentation, held_frame->frame),
                           surface.frame_anchor);
}

bool NativeShellSurfaces::Impl::send_surface_call(ShellSurface& surface, const char* method) {
    if (!link_up() || bus == nullptr || book.revisions_exhausted()) return false;
    const bool with_pixels = std::string_view(method) != ShellProtocol::kRetire;
    std::optional<std::vector<std::uint8_t>> pixels;
    if (with_pixels) {
        pixels = unpremultiply_to_rgba(surface.image);
        if (!pixels) return false;
    }
    const nlohmann::json document = book.describe_surface(context, surface);
    std::string text = dump_shell_document(document);

    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus, &call, extension_name.c_str(),
                                           ShellProtocol::kObjectPath, ShellProtocol::kInterface,
                                           method);
    if (r >= 0) r = sd_bus_message_append(call, "s", text.c_str());
    if (r >= 0 && with_pixels) {
        r = sd_bus_message_append_array(call, 'y', pixels->data(), pixels->size());
    }
    if (r >= 0) {
        surface.call_slot = sd_bus_slot_unref(surface.call_slot);
        r = sd_bus_call_async(bus, &surface.call_slot, call, &Impl::on_call_reply, &surface,
                              ShellProtocol::kCallTimeoutUs);
    }
    sd_bus_message_unref(call);
    if (r < 0) return false;
    surface.last_document = std::move(text);
    surface.awaiting_answer = true;
    surface.sent_revision = book.revision();
    surface.answer_deadline_ns = now_ns() + kAnswerWaitNs;
    surface.last_method = method;
    if (!with_pixels && surface.retire_count < surface.retire_revisions.size()) {
        surface.retire_revisions[surface.retire_count++] = surface.sent_revision;
    }
    return true;
}

void NativeShellSurfaces::Impl::apply_requests() {
    ShellPending taken;
    {
        std::lock_guard lock(mutex);
        const bool cancel_stage =
            pending.stage && pending.retire && pending.stage_publication->token == *pending.retire;
        const bool keep_stage = pending.stage && !link_up() && !cancel_stage;
        std::optional<ShellFrameRequest> stage;
        std::shared_ptr<const HostSkinPublication> stage_publication;
        if (keep_stage) {
            stage = std::move(pending.stage);
            stage_publication = std::move(pending.stage_publication);
        }
        taken = std::exchange(pending, ShellPending{});
        pending.stage = std::move(stage);
        pending.stage_publication = std::move(stage_publication);
    }

    // Every request taken here ends in exactly one result, so a step that throws must
    // not take the later steps' requests with it: each step runs, and the first
    // failure is the turn's once all have.
    std::exception_ptr failure;
    const auto step = [&failure](auto&& run) {
        try {
            run();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    };
    step([&] { apply_surface_requests(taken); });
    if (!link_up()) {
        step([&] { refuse_requests(taken); });
    } else {
        step([&] { bind_selection_motion(taken.motion); });
        step([&] { stage_and_present(taken); });
        step([&] { apply_menu_requests(taken); });
        step([&] { apply_panel_requests(taken); });
        for (auto* request : {&taken.copy, &taken.paste}) {
            step([&] {
                if (*request) start_clipboard_request(std::move(**request));
            });
        }
        step([&] { sweep_menus(); });
        step([&] { sweep_panels(); });
    }
    if (failure) std::rethrow_exception(failure);
}

void NativeShellSurfaces::Impl::apply_surface_requests(ShellPending& taken) {
    if (taken.present) {
        held_frame = std::move(taken.present);
        context.held_caret = ShellHeldCaret{held_frame->frame.caret_anchor};
    }
    if (launcher && taken.settings_page) (void)launcher->open_settings_page(*taken.settings_page);
    if (launcher && taken.screenshot) (void)launcher->start_screenshot();

    if (taken.retire) {
        const std::uint64_t token = *taken.retire;
        if (taken.stage && taken.stage_publication->token == token) taken.stage.reset();
        std::vector<ShellSurface*> retiring;
        for (auto& [ticket, surface] : book.surfaces()) {
            if (surface->retire_generation == token && !surface->retiring) {
                retiring.push_back(surface.get());
            }
        }
        for (ShellSurface* surface : retiring) begin_retire(*surface);
        if (!staging || staging->publication->token != token) {
            NativeSkinBackendEvent event;
            event.kind = NativeSkinBackendEvent::kRetired;
            event.token = token;
            emit(std::move(event));
        } else {
            finish_generation_retire();
        }
    }
    for (const auto& handle : taken.handles) {
        if (!handle) continue;
        ShellSurface* surface = book.find(handle->ticket.id);
        if (surface == nullptr || surface->retiring || surface->generation != handle->generation ||
            surface->display_epoch != handle->ticket.display_generation ||
            surface->link_epoch != handle->ticket.epoch ||
            surface->identity_flag != handle->ticket.tag) {
            continue;
        }
        begin_retire(*surface);
    }
}

void NativeShellSurfaces::Impl::refuse_requests(ShellPending& taken) {
    refuse_selection_motion(taken.motion);
    // The controller waits for the end of every menu and clipboard request it
    // handed over.
    if (taken.menu && flag_set(taken.menu->alive)) refuse_menu(taken.menu->request.ticket);
    for (auto* request : {&taken.copy, &taken.paste}) {
        if (*request) answer_clipboard_request(**request, false, {});
    }
}

void NativeShellSurfaces::Impl::stage_and_present(ShellPending& taken) {
    if (taken.stage) {
        const auto& publication = taken.stage_publication;
        const bool current_displays =
            targets_current(publication->surfaces.candidate, context.link_epoch,
                            context.display_epoch[0]) &&
            targets_current(publication->surfaces.toolbar, context.link_epoch,
                            context.display_epoch[1]);
        // The port accepted this stage, so the controller waits for its outcome: a
        // stage that cannot be taken fails at once rather than at its deadline.
        if (staging || !current_displays) refuse_stage(*publication);
        if (!staging && current_displays) {
            staging = StagingPair{publication, std::move(*taken.stage), {}};
            bool failed = false;
            for (std::uint32_t role = 0; role < 2 && !failed; ++role) {
                if (book.full()) {
                    // The budget refuses this staging alone; the link stays up.
                    NativeSkinBackendEvent event;
                    event.kind = NativeSkinBackendEvent::kFailed;
                    event.token = publication->token;
                    event.generation = publication->generation;
                    event.role = role;
                    emit(std::move(event));
                    failed = true;
                    break;
                }
                ShellSurface& surface =
                    book.create_surface(context, role, publication->generation, publication->token);
                surface.publication = publication;
                staging->tickets[role] = surface.ticket;
                if (!compose_surface(surface, staging->request) ||
                    !send_surface_call(surface, ShellProtocol::kStage)) {
                    fail_surface(surface);
                    discard_unsent(surface);
                    failed = true;
                }
            }
            if (failed) publish_display();
        }
    }

    if (staging) {
        const auto published = store.load();
        if (published && published->generation == staging->publication->generation) {
            if (!held_frame) {
                held_frame = staging->request;
                context.held_caret = ShellHeldCaret{held_frame->frame.caret_anchor};
            }
            ShellSurface* pair[2] = {book.find(staging->tickets[0]),
                                     book.find(staging->tickets[1])};
            if (pair[0] && pair[1] && pair[0]->staged && pair[1]->staged) {
                for (std::uint32_t role = 0; role < 2; ++role) {
                    ShellSurface& surface = *pair[role];
                    current[role] = surface.ticket;
                    surface.publication = published;
                    if (!compose_surface(surface, *held_frame) ||
                        !send_surface_call(surface, ShellProtocol::kPresent)) {
                        fail_surface(surface);
                    }
                }
                staging.reset();
                forget_pointer(true);
            }
        }
    }

    if (held_frame) {
        const std::uint64_t now = now_ns();
        for (std::uint32_t role = 0; role < 2; ++role) {
            ShellSurface* surface = book.find(current[role]);
            if (surface == nullptr || surface->retiring || surface->awaiting_answer) continue;
            const bool changed = surface->frame_revision != held_frame->frame_revision ||
                                 surface->pointer_revision != pointer_revision;
            const bool refresh_due = surface->refresh_at_ns && *surface->refresh_at_ns <= now;
            const bool same_anchor =
                surface->publication && surface->publication->presentation &&
                equal_placement(
                    compose_frame_anchor(*surface->publication->presentation, held_frame->frame),
                    surface->frame_anchor);
            if (same_anchor && !changed && !refresh_due) continue;
            // Only the glide moved: the extension may keep its pointer state.
            surface->selection_pixels = same_anchor && !changed && refresh_due;
            if (!compose_surface(*surface, *held_frame) ||
                !send_surface_call(*surface, ShellProtocol::kPresent)) {
                fail_surface(*surface);
            }
        }
    }
}

}  // namespace Tesselink::Linux
