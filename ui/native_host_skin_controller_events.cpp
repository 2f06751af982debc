// What the display backend reports: the bounded queue its threads fill, and the
// handling of each event on the main thread.

#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/native_host_skin_controller_impl.h"

namespace Tesselink::Linux {
namespace {

constexpr std::size_t kQueueLimit = 32;
constexpr std::uint64_t kQueueByteLimit = 524288;
constexpr std::uint64_t kEventBaseCost = 752;
constexpr std::size_t kPanelTextLimit = 65536;
constexpr std::size_t kPanelLongTextLimit = 262144;  // a field's text, a paste
constexpr std::size_t kIntentTextLimit = 32768;      // UTF-16 code units

constexpr std::uint32_t kLastKind = NativeSkinBackendEvent::kPanel;

std::uint64_t event_cost(const NativeSkinBackendEvent& event) {
    return kEventBaseCost + event.panel.text.size() + event.candidate_target.key.size() +
           event.toolbar_target.key.size() + 2 * std::uint64_t{event.intent.intent.text.size()};
}

bool same_subject(const NativeSkinBackendEvent& queued, const NativeSkinBackendEvent& event) {
    if (queued.kind != event.kind) return false;
    if (event.kind == NativeSkinBackendEvent::kDisplay) return true;
    return queued.generation == event.generation && queued.role == event.role &&
           queued.ticket == event.ticket;
}

// Whether a newer `applied` event for the same surface says nothing the queued one
// does not already say better.
bool applied_superseded(const NativeSkinBackendEvent& queued, const NativeSkinBackendEvent& event) {
    const FrameAnchor& old_anchor = queued.anchor;
    const FrameAnchor& new_anchor = event.anchor;
    if (old_anchor.session_counter > new_anchor.session_counter) return true;
    if (old_anchor.session_counter == new_anchor.session_counter &&
        old_anchor.revision.newer_than(new_anchor.revision)) {
        return true;
    }
    return equal_placement(old_anchor, new_anchor) && queued.hidden == event.hidden &&
           queued.resource == event.resource;
}

}  // namespace

bool NativeHostSkinController::Impl::accept_backend_event(NativeSkinBackendEvent event) {
    const bool long_text = event.kind == NativeSkinBackendEvent::kPanel &&
                           (event.panel.kind == NativePanelEvent::kTextChanged ||
                            event.panel.kind == NativePanelEvent::kPasteFinished);
    if (event.intent.intent.text.size() > kIntentTextLimit ||
        event.panel.text.size() > (long_text ? kPanelLongTextLimit : kPanelTextLimit)) {
        return false;
    }
    if (event.kind == NativeSkinBackendEvent::kDisplay &&
        (!display_target_valid(event.candidate_target) ||
         !display_target_valid(event.toolbar_target))) {
        return false;
    }
    const std::uint64_t cost = event_cost(event);
    const bool droppable = event.kind == NativeSkinBackendEvent::kIntent ||
                           event.kind == NativeSkinBackendEvent::kMotion;
    // Events removed here are freed after the lock is released.
    std::optional<NativeSkinBackendEvent> removed;
    std::optional<NativeSkinBackendEvent> pushed_out;
    {
        std::lock_guard lock(event_mutex);
        if (event.kind == NativeSkinBackendEvent::kDisplay ||
            event.kind == NativeSkinBackendEvent::kApplied) {
            const auto found = std::find_if(events.begin(), events.end(), [&](const auto& queued) {
                return same_subject(queued, event);
            });
            if (found != events.end()) {
                if (event.kind == NativeSkinBackendEvent::kApplied &&
                    applied_superseded(*found, event)) {
                    return true;
                }
                event_bytes -= event_cost(*found);
                removed = std::move(*found);
                events.erase(found);
            }
        }
        if (!droppable && (events.size() >= kQueueLimit || event_bytes + cost > kQueueByteLimit)) {
            const auto victim = std::find_if(events.begin(), events.end(), [](const auto& queued) {
                return queued.kind == NativeSkinBackendEvent::kIntent ||
                       queued.kind == NativeSkinBackendEvent::kMotion;
            });
            if (victim != events.end()) {
                event_bytes -= event_cost(*victim);
                pushed_out = std::move(*victim);
                events.erase(victim);
            }
        }
        if (stopped_flag.load() || events.size() >= kQueueLimit ||
            event_bytes + cost > kQueueByteLimit) {
            return false;
        }
        events.push_back(std::move(event));
        event_bytes += cost;
    }
    (void)wake->wake();
    return true;
}

bool NativeHostSkinController::Impl::event(const NativeSkinBackendEvent& event, std::uint64_t at) {
    if (stopped()) return false;
    switch (event.kind) {
        case NativeSkinBackendEvent::kDisplay:
            return on_display(event, at);
        case NativeSkinBackendEvent::kStaged:
            return on_staged(event, at);
        case NativeSkinBackendEvent::kApplied:
            return on_applied(event);
        case NativeSkinBackendEvent::kSurfaceReleased:
            return on_hidden(event);
        case NativeSkinBackendEvent::kRetired:
            return on_retired(event);
        case NativeSkinBackendEvent::kFailed:
            return on_failed(event, at);
        case NativeSkinBackendEvent::kIntent:
            return submit(event.intent, event.point);
        case NativeSkinBackendEvent::kMotion:
            return on_motion(event);
        case NativeSkinBackendEvent::kMainMenu:
            menu->open(event.intent, event.menu_x, event.menu_y, event.menu_scale, options.dark);
            return true;
        case NativeSkinBackendEvent::kCandidateMenu:
            return open_candidate_menu(event);
        case NativeSkinBackendEvent::kMenuResult:
            menu->activate(event.menu_ticket, event.menu_command);
            return true;
        case NativeSkinBackendEvent::kSelectionMotion:
            return on_selection_motion(event);
        case NativeSkinBackendEvent::kPanel:
            return panels && panels->handle_event(event.panel);
        default:
            static_assert(kLastKind == 12);
            return false;
    }
}

bool NativeHostSkinController::Impl::on_display(const NativeSkinBackendEvent& event,
                                                std::uint64_t at) {
    const std::array<NativeSurfaceTarget, 2> described = {event.candidate_target,
                                                          event.toolbar_target};
    if (display && *display == described) return false;
    display = described;
    restart_preparation(at);
    return true;
}

bool NativeHostSkinController::Impl::on_staged(const NativeSkinBackendEvent& event,
                                               std::uint64_t at) {
    if (!staged_publication || staged_publication->generation != event.generation) return false;
    if (!flag_set(event.resource) || event.role > 1 || !staged || staged->token != event.token) {
        return false;
    }
    const NativeSurfaceTarget& target =
        event.role == 0 ? staged->surfaces.candidate : staged->surfaces.toolbar;
    if (event.ticket.id == 0 || event.ticket.display_generation != target.revision ||
        event.ticket.epoch != target.epoch || staged->tickets[event.role].id != 0) {
        return false;
    }
    staged->tickets[event.role] = event.ticket;
    resource_flags[event.role] = event.resource;
    return complete_cutover(at);
}

bool NativeHostSkinController::Impl::on_applied(const NativeSkinBackendEvent& event) {
    const auto publication = publications.load();
    if (!publication || publication->generation != event.generation || event.role > 1) return false;
    const std::uint32_t role = event.role;
    const SharedFlag& resource =
        role == 0 ? publication->candidate_resource : publication->toolbar_resource;
    const RoleTicket& ticket =
        role == 0 ? publication->candidate_ticket : publication->toolbar_ticket;
    if (event.resource != resource || !flag_set(resource) || event.ticket.id == 0 ||
        event.anchor.serial != event.generation || event.ticket != ticket) {
        return false;
    }
    const FrameAnchor& anchor = event.anchor;
    const bool placed = !anchor.context_id.is_zero() && !anchor.host_generation.is_zero() &&
                        anchor.revision.valid();
    if (!event.hidden && !placed) return false;
    auto& record = presented[role];
    if (record && record->generation == event.generation &&
        record->anchor.session_counter == anchor.session_counter &&
        record->anchor.context_id == anchor.context_id &&
        record->anchor.host_generation == anchor.host_generation &&
        record->anchor.revision.newer_than(anchor.revision)) {
        return false;
    }
    record =
        PresentedRecord{event.generation, role, event.ticket, anchor, event.hidden, event.resource};
    if (live && live->generation == event.generation && live->tickets[role] == event.ticket &&
        !live->shown[role] && !live->given_up[role]) {
        live->shown[role] = true;
    }
    set_candidate_window_shown(live_shows(0));
    confirm_application();
    return true;
}

bool NativeHostSkinController::Impl::on_hidden(const NativeSkinBackendEvent& event) {
    if (event.role > 1 || !retiring || retiring->generation != event.generation ||
        event.ticket.id == 0 || retiring->tickets[event.role] != event.ticket ||
        retiring->shown[event.role]) {
        return false;
    }
    retiring->shown[event.role] = true;
    if (retiring->shown[0] && retiring->shown[1]) drop_retiring();
    finish_transition();
    return true;
}

bool NativeHostSkinController::Impl::on_retired(const NativeSkinBackendEvent& event) {
    if (cutover_done || !staged_publication || staged_publication->token != event.token) {
        return false;
    }
    stage_held = false;
    transition_armed = false;
    transition_retries = 0;
    if (!retiring) staged_publication.reset();
    finish_transition();
    return true;
}

bool NativeHostSkinController::Impl::on_failed(const NativeSkinBackendEvent& event,
                                               std::uint64_t at) {
    if (!cutover_done && staged_publication && staged_publication->token == event.token) {
        abandon_staged(event.token, at);
        retire_staged_publication(false);
        if (!transition_armed) arm_transition(at);
        report_failure(kPairStageFailed);
        if (!retiring && !stage_held) {
            staged_publication.reset();
            finish_transition();
        }
        return true;
    }
    if (event.role > 1 || !live || live->generation != event.generation || event.ticket.id == 0 ||
        live->tickets[event.role] != event.ticket) {
        return false;
    }
    const std::uint32_t role = event.role;
    const std::uint32_t other = 1 - role;
    const bool other_shares =
        event.shared_surface && live->tickets[other].epoch == event.ticket.epoch;
    bool newly = !live->given_up[role];
    live->given_up[role] = true;
    live->shown[role] = false;
    if (other_shares) {
        newly = newly || !live->given_up[other];
        live->given_up[other] = true;
        live->shown[other] = false;
    }
    if (!newly) return false;
    invalidate_receipt();
    presented[role].reset();
    if (event.shared_surface) {
        for (std::uint32_t each = 0; each < 2; ++each) {
            if (live->tickets[each].epoch == event.ticket.epoch) presented[each].reset();
        }
    }
    set_candidate_window_shown(live_shows(0));
    report_failure(kBackendLost);
    return true;
}

bool NativeHostSkinController::Impl::admit_intent(const StampedHostIntent& intent,
                                                  bool allow_candidate) const {
    if (stopped()) return false;
    const auto publication = publications.load();
    if (!publication || !live_motion || live_motion->generation() != publication->generation ||
        !runtime.input_frame()) {
        return false;
    }
    const bool role_allowed =
        intent.role == StampedHostIntent::kToolbar ||
        (intent.role == StampedHostIntent::kCandidateWindow && allow_candidate);
    if (!role_allowed || !live_shows(intent.role) || intent.intent.id.is_zero()) return false;
    if (std::find(intent_history.begin(), intent_history.end(), intent.intent.id) !=
        intent_history.end()) {
        return false;
    }
    return intent_matches(intent, *publication);
}

bool NativeHostSkinController::Impl::on_motion(const NativeSkinBackendEvent& event) {
    if (!admit_intent(event.intent, event.scene_action.has_value())) return false;
    const bool handled =
        event.scene_action
            ? live_motion->activate_scene_action(event.intent.role == 0 ? "candidate" : "toolbar",
                                                 *event.scene_action)
            : live_motion->control(event.motion_action,
                                   static_cast<std::uint32_t>(event.intent.intent.value));
    if (!handled) return false;
    remember_intent(event.intent);
    refresh_motion();
    return true;
}

bool NativeHostSkinController::Impl::on_selection_motion(const NativeSkinBackendEvent& event) {
    const auto publication = publications.load();
    if (event.selection_id == 0 || event.intent.role != StampedHostIntent::kToolbar ||
        !publication || !capture || !flag_set(capture->capture_token) || !source_current() ||
        !runtime.input_frame() || !live_shows(1) || !intent_matches(event.intent, *publication)) {
        return false;
    }
    return runtime.submit_intent(event.intent.intent,
                                 [this, event](int) { return start_selection_motion(event); });
}

bool NativeHostSkinController::Impl::start_selection_motion(const NativeSkinBackendEvent& event) {
    cancel_selection_motion();
    menu->close();
    // The capture's own flag is the motion's handle: it holds true until the skin
    // source overtakes the capture, and only the source ever clears it.
    SharedFlag cancel = make_shared_flag(true);
    NativeSelectionMotion motion{event.selection_id, event.intent, capture->capture_token, cancel};
    if (backend.start_selection_motion(std::move(motion))) {
        selection_motion_flag = std::move(cancel);
        return true;
    }
    cancel->store(false);
    return false;
}

}  // namespace Tesselink::Linux
