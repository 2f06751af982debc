// The controller's clock: the host loop asks for the next deadline, sleeps at most
// until then and ticks; a tick fires the deadlines, drains the backend's events and
// moves the generation cycle on.

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

#include "skin/native_host_presentation.h"
#include "ui/native_host_skin_controller_impl.h"

namespace Tesselink::Linux {

void NativeHostSkinController::Impl::set_candidate_window_shown(bool shown) {
    if (runtime.candidate_window_shown() == shown) return;
    runtime.set_candidate_window_shown(shown);
    runtime.refresh();
}

void NativeHostSkinController::Impl::update_role_placement(const GenerationRecord& record,
                                                           std::uint32_t role) {
    backend.update_placement({record.generation, role, record.tickets[role]});
}

void NativeHostSkinController::Impl::tick(std::uint64_t at) {
    if (stopped()) return;
    menu->refresh();
    now = at;
    const std::uint64_t revision = source->revision();
    if (revision != last_seen_revision) {
        last_seen_revision = revision;
        restart_preparation(at);
    }
    if (panels) panels->tick(at);
    backend.expire_deadlines(at);

    std::array<bool, 2> given_up{};
    std::array<bool, 2> unacknowledged{};
    bool retire_due = false;
    if (enabled) {
        bool stage_expired = false;
        if (staged && at >= stage_deadline && !retiring) {
            move_staged_to_retiring(at);
            stage_expired = true;
        }
        if (live && at >= presentation_deadline) {
            for (std::uint32_t role = 0; role < 2; ++role) {
                if (live->shown[role] || live->given_up[role]) continue;
                live->given_up[role] = true;
                given_up[role] = true;
            }
        }
        if (retiring && !retire_expired && at >= retire_deadline) {
            retire_expired = true;
            retire_due = true;
            for (std::uint32_t role = 0; role < 2; ++role)
                unacknowledged[role] = !retiring->shown[role];
        }
        if (stage_expired && staged_publication) {
            retire_staged_publication(true);
            arm_transition(at);
            report_failure(kStageDeadline);
        }
    }

    if (transition_armed && at >= transition_deadline && staged_publication && stage_held) {
        if (transition_retries++ == 0) {
            retire_staged_publication(false);
            arm_transition(at);
        } else {
            retire_staged_publication(true);
            transition_armed = false;
            if (live) {
                const RoleTicket& candidate = live->tickets[0];
                if (candidate.id != 0) {
                    live->given_up[0] = true;
                    live->shown[0] = false;
                    if (live->tickets[1].epoch == candidate.epoch) {
                        live->given_up[1] = true;
                        live->shown[1] = false;
                    }
                }
            }
            presented = {};
            invalidate_receipt();
            if (runtime.candidate_window_shown()) {
                runtime.set_candidate_window_shown(false);
                runtime.refresh();
            }
        }
    }

    for (std::uint32_t role = 0; role < 2; ++role) {
        if (!given_up[role]) continue;
        invalidate_receipt();
        presented[role].reset();
        if (live) update_role_placement(*live, role);
    }
    if (given_up[0] || given_up[1]) {
        set_candidate_window_shown(live_shows(0));
        if (capture && capture->selection) report_failure(kMenuPresentationDeadline);
    }
    for (std::uint32_t role = 0; role < 2; ++role) {
        if (unacknowledged[role] && retiring) update_role_placement(*retiring, role);
    }
    // Past its deadline the retiring generation is gone, acknowledged or not. Kept, it
    // would hold back every later skin: a backend that lost its display reports the
    // old surfaces hidden before the next cutover retires them, and never again.
    if (retire_due && retiring) {
        drop_retiring();
        if (!staged) retire_expired = false;
    }

    // Most ticks find no event: an empty queue is not swapped, since making the local
    // one allocates.
    std::optional<std::deque<NativeSkinBackendEvent>> queued;
    {
        std::lock_guard lock(event_mutex);
        if (!events.empty()) {
            queued.emplace().swap(events);
            event_bytes = 0;
        }
    }
    if (queued) {
        for (const NativeSkinBackendEvent& queued_event : *queued) {
            // A handler may stop the controller; what is left then is dropped.
            if (stopped()) break;
            (void)event(queued_event, at);
        }
    }
    if (stopped()) return;

    // Only a backend holding a refused event needs this wake: everything the
    // controller hands it wakes it already, and a wake on every tick would have
    // the backend's own reports wake the loop again for nothing.
    if (backend_retry_owed.exchange(false)) backend.wake();
    apply_preparation_result(at);
    refresh_motion();
    confirm_application();
    finish_transition();
    release_pending_panel(at);
    release_panel_at_caret();
}

std::optional<std::uint64_t> NativeHostSkinController::Impl::next_deadline() const {
    std::optional<std::uint64_t> earliest;
    const auto consider = [&](std::optional<std::uint64_t> deadline) {
        if (deadline && (!earliest || *deadline < *earliest)) earliest = deadline;
    };
    if (staged) consider(stage_deadline);
    if (live &&
        ((!live->shown[0] && !live->given_up[0]) || (!live->shown[1] && !live->given_up[1]))) {
        consider(presentation_deadline);
    }
    if (retiring && !retire_expired) consider(retire_deadline);
    if (panels) consider(panels->next_deadline(now));
    if (live_motion) consider(live_motion->next_deadline());
    consider(backend.next_deadline());
    if (transition_armed) consider(transition_deadline);
    if (pending_panel) consider(pending_panel->deadline);
    return earliest;
}

void NativeHostSkinController::Impl::release_pending_panel(std::uint64_t at) {
    if (!pending_panel) return;
    if (at >= pending_panel->deadline || !panels ||
        !panels->can_reopen_editor(pending_panel->snapshot)) {
        pending_panel.reset();
        return;
    }
    // Until the skin asked for last is prepared and no staging is open, what is on
    // screen is the skin being replaced.
    if ((requested_token != 0 && taken_token < requested_token) || staged || staged_publication) {
        return;
    }
    const auto publication = publications.load();
    if (!publication || !publication->presentation || !live_shows(0)) return;
    if (!live_shows(1) || !capture || capture->revision != source->revision() ||
        capture->revision != live_skin_revision) {
        return;
    }
    const auto& frame = runtime.input_frame();
    const FrameAnchor anchor =
        compose_frame_anchor(*publication->presentation, frame ? *frame : NativeInputFrame{});
    const std::array<const SharedFlag*, 2> resources = {&publication->candidate_resource,
                                                        &publication->toolbar_resource};
    const std::array<const RoleTicket*, 2> tickets = {&publication->candidate_ticket,
                                                      &publication->toolbar_ticket};
    for (std::uint32_t role = 0; role < 2; ++role) {
        const auto& record = presented[role];
        if (!record || record->generation != publication->generation ||
            !equal_placement(record->anchor, anchor) || record->ticket != *tickets[role] ||
            record->resource != *resources[role] || !flag_set(record->resource)) {
            return;
        }
        if (record->hidden && !(role == 0 && !(frame && frame->shown))) return;
    }
    const PendingPanelReopening reopening = std::move(*pending_panel);
    pending_panel.reset();
    (void)panels->open(PanelKind::kToolbarEditor, publication->generation, reopening.snapshot.x,
                       reopening.snapshot.y, publication->surfaces.dark,
                       publication->surfaces.toolbar.scale, KeyboardLayout::kFull,
                       reopening.snapshot.placement);
}

}  // namespace Tesselink::Linux
