// The skin generation cycle: a prepared skin is staged beside the one on screen, made
// live once the backend holds both surfaces, and the old one retired; every outcome
// goes back to the skin source as a receipt.

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/stderr_line.h"
#include "skin/native_host_presentation.h"
#include "skin/native_skin_application.h"
#include "skin/prepared_native_skin.h"
#include "ui/native_host_skin_controller_impl.h"

namespace Tesselink::Linux {
namespace {

constexpr std::size_t kSurfaceNameLimit = 128;  // bytes
constexpr char kCandidateLabel[] = "candidate";
constexpr char kToolbarLabel[] = "toolbar";
constexpr char kMotionStartFailed[] = "skin controller: cannot start the skin's motion";

// A retiring copy of `record`: a role without a ticket has nothing to withdraw.
std::optional<GenerationRecord> retiring_copy(const GenerationRecord& record) {
    GenerationRecord copy = record;
    copy.shown = {record.tickets[0].id == 0, record.tickets[1].id == 0};
    copy.given_up = {};
    if (copy.shown[0] && copy.shown[1]) return std::nullopt;
    return copy;
}

NativeSkinApplicationRole application_role(const NativeSurfaceTarget& target,
                                           const RoleTicket& expected,
                                           const PresentedRecord& presented,
                                           const PreparedNativeSkinGeneration* owner,
                                           const char* label) {
    NativeSkinApplicationRole role;
    role.display_identity = target;
    role.expected_surface = {{expected.id, expected.display_generation, expected.epoch},
                             expected.tag};
    NativePresentedSurface& surface = role.presented;
    surface.key = {presented.ticket.id, presented.ticket.display_generation,
                   presented.ticket.epoch};
    surface.key_byte = presented.ticket.tag;
    surface.handle = presented.resource.get();
    surface.owner = owner;
    surface.first_pair = {presented.anchor.context_id.high, presented.anchor.context_id.low};
    surface.second_pair = {presented.anchor.host_generation.high,
                           presented.anchor.host_generation.low};
    surface.revision = presented.anchor.revision;
    surface.flag = presented.hidden;
    surface.label = label;
    return role;
}

}  // namespace

void NativeHostSkinController::Impl::arm_transition(std::uint64_t at) {
    transition_deadline = saturating_add(at, options.retire_deadline_ms);
    transition_armed = true;
}

void NativeHostSkinController::Impl::restart_preparation(std::uint64_t at) {
    cancel_selection_motion();
    menu->close();
    if (panels) {
        if (auto snapshot = panels->editor_snapshot()) {
            pending_panel = PendingPanelReopening{std::move(*snapshot), saturating_add(at, 5000)};
        }
        panels->close();
    }
    invalidate_receipt();
    resolved_surfaces.reset();
    if (enabled && token_counter < kU64Max) {
        requested_token = ++token_counter;
    } else {
        requested_token = 0;
    }
    if (staged_publication && !cutover_done) {
        if (staged && staged->token == staged_publication->token && !retiring) {
            move_staged_to_retiring(at);
        }
        if (!transition_armed) arm_transition(at);
        retire_staged_publication(false);
    }
    if (display && requested_token != 0) {
        NativeSkinCaptureRequest request;
        request.dark = options.dark;
        request.candidate = (*display)[0];
        request.toolbar = (*display)[1];
        request.token = requested_token;
        // A refused submission waits for the next revision or display change.
        (void)worker->submit(requested_token, std::move(request));
    }
}

bool NativeHostSkinController::Impl::stageable(const NativeSkinSurfaceSet& surfaces) const {
    return enabled && !staged && !retiring && !retire_expired && received_token == token_counter &&
           generation_counter < kU64Max && surfaces.selection_name.size() <= kSurfaceNameLimit &&
           surfaces.variant_name.size() <= kSurfaceNameLimit &&
           display_target_valid(surfaces.candidate) && display_target_valid(surfaces.toolbar);
}

void NativeHostSkinController::Impl::apply_preparation_result(std::uint64_t at) {
    auto result = worker->take_result();
    if (!result) return;
    cutover_done = false;
    received_token = result->token;
    taken_token = result->token;
    capture = source->last_capture(received_token);
    const bool current = received_token != 0 && received_token == token_counter && capture &&
                         capture->revision == source->revision();
    if (current) {
        if (!result->generation) {
            report_failure(result->error);
        } else {
            const PreparedNativeSkinGeneration& prepared = *result->generation;
            NativeSkinSurfaceSet surfaces{prepared.skin_digest, prepared.dark,
                                          prepared.configuration_digest, prepared.candidate,
                                          prepared.toolbar};
            resolved_surfaces = surfaces;
            if (live && live->shown[0] && live->shown[1] && live->surfaces == surfaces) {
                // Already on screen.
                confirm_application();
                (void)worker->request_transition(received_token, true);
                received_token = 0;
                return;
            }
            if (stageable(surfaces)) {
                stage(result->generation, at);
                return;
            }
        }
    }
    (void)worker->request_transition(received_token, false);
    received_token = 0;
}

void NativeHostSkinController::Impl::stage(
    const std::shared_ptr<const PreparedNativeSkinGeneration>& prepared, std::uint64_t at) {
    const std::uint64_t generation = ++generation_counter;
    GenerationRecord record;
    record.generation = generation;
    record.token = received_token;
    record.surfaces = *resolved_surfaces;
    staged = record;
    stage_deadline = saturating_add(at, options.stage_deadline_ms);

    auto publication = std::make_shared<HostSkinPublication>();
    publication->generation = generation;
    publication->token = received_token;
    publication->surfaces = record.surfaces;
    publication->prepared = prepared;
    publication->presentation = make_native_host_presentation(*prepared, generation);
    staged_motion.reset();
    if (prepared->motion && publication->presentation) {
        // Motion that cannot start leaves the skin with its still images: the
        // skin itself was prepared, and the host must not go down with it.
        try {
            staged_motion = std::make_unique<NativeHostMotion>(*prepared, generation, at);
            const auto& frame = runtime.input_frame();
            staged_motion->set_surface_visibility(
                frame && frame->shown,
                publication->presentation->status_type_applies(runtime.input_method_active()));
            publication->presentation =
                NativeHostPresentation::rebind(*publication->presentation, staged_motion->frame());
        } catch (const std::exception& error) {
            staged_motion.reset();
            write_stderr_line(std::string(kMotionStartFailed) + ": generation " +
                              std::to_string(generation) + " (" + error.what() + ")");
        }
    }
    staged_publication = publication;
    resource_flags = {};
    transition_armed = false;
    transition_retries = 0;
    if (publication->presentation) {
        const auto& frame = runtime.input_frame();
        stage_held = backend.stage(publication, frame ? *frame : NativeInputFrame{},
                                   runtime.input_method_active(), runtime.mode_status());
        if (stage_held) return;
    }
    stage_held = false;
    abandon_staged(received_token, at);
    report_failure(kStageQueueUnavailable);
    if (!retiring) {
        staged_publication.reset();
        finish_transition();
    }
}

void NativeHostSkinController::Impl::refuse_cutover(std::uint64_t at, const char* message) {
    abandon_staged(received_token, at);
    retire_staged_publication(false);
    arm_transition(at);
    report_failure(message);
}

bool NativeHostSkinController::Impl::complete_cutover(std::uint64_t at) {
    if (!staged_publication || !staged || !capture || received_token == 0 ||
        received_token != token_counter || capture->revision != source->revision() ||
        revision_counter == kU64Max || staged->tickets[0].id == 0 || staged->tickets[1].id == 0) {
        return false;
    }
    if (!flag_set(resource_flags[0]) || !flag_set(resource_flags[1])) {
        refuse_cutover(at, kStagedResourceLost);
        return false;
    }
    const NativeSkinConfiguration& configuration = staged_publication->prepared->configuration;
    if (!runtime.set_candidate_page(configuration.candidate_count,
                                    static_cast<unsigned>(configuration.window_kind))) {
        refuse_cutover(at, kInputProjectionUnavailable);
        return false;
    }
    if (!staged || staged->token != received_token || staged->token != token_counter ||
        at >= stage_deadline || retiring || staged->tickets[0].id == 0 ||
        staged->tickets[1].id == 0) {
        throw std::logic_error("validated skin cutover lost its serialized owner state");
    }
    if (live) retire_live(at);
    live = std::move(*staged);
    staged.reset();
    presentation_deadline = saturating_add(at, options.presentation_deadline_ms);
    invalidate_receipt();
    presented = {};
    intent_history.clear();

    auto publication = std::make_shared<HostSkinPublication>();
    publication->generation = live->generation;
    publication->token = live->token;
    publication->surfaces = live->surfaces;
    publication->candidate_ticket = live->tickets[0];
    publication->toolbar_ticket = live->tickets[1];
    publication->prepared = staged_publication->prepared;
    publication->presentation = staged_publication->presentation;
    const auto& frame = runtime.input_frame();
    publication->frame = frame ? *frame : NativeInputFrame{};
    publication->mode_status = runtime.mode_status();
    publication->activated = runtime.input_method_active();
    publication->revision = ++revision_counter;
    publication->candidate_resource = resource_flags[0];
    publication->toolbar_resource = resource_flags[1];

    if (live_motion) live_motion->set_surface_visibility(false, false);
    live_motion = std::move(staged_motion);
    if (live_motion) {
        live_motion->set_clock(at);
        live_motion->set_surface_visibility(false, false);
        live_motion->activate_adventure(options.data_path, adventure_worker, wake);
        publication->presentation =
            NativeHostPresentation::rebind(*publication->presentation, live_motion->frame());
    }
    previous_publication = publications.load();
    publications.store(publication);
    staged_publication.reset();
    cutover_done = true;
    stage_held = false;
    transition_armed = false;
    live_skin_revision = capture->revision;
    backend.wake();
    runtime.publish_candidate_state();
    finish_transition();
    return true;
}

void NativeHostSkinController::Impl::move_staged_to_retiring(std::uint64_t at) {
    retiring = retiring_copy(*staged);
    retire_deadline = saturating_add(at, options.retire_deadline_ms);
    staged.reset();
}

void NativeHostSkinController::Impl::abandon_staged(std::uint64_t token, std::uint64_t at) {
    if (!staged || staged->token != token || retiring) return;
    move_staged_to_retiring(at);
}

void NativeHostSkinController::Impl::retire_live(std::uint64_t at) {
    retiring = retiring_copy(*live);
    retire_deadline = saturating_add(at, options.retire_deadline_ms);
}

void NativeHostSkinController::Impl::retire_staged_publication(bool interrupt) {
    if (!staged_publication) return;
    backend.retire(staged_publication->token, staged_publication->surfaces.candidate.epoch,
                   staged_publication->surfaces.toolbar.epoch, interrupt);
}

void NativeHostSkinController::Impl::drop_retiring() {
    retiring.reset();
    if (!stage_held) staged_publication.reset();
}

void NativeHostSkinController::Impl::finish_transition() {
    if (retiring || stage_held || received_token == 0 || staged_publication) return;
    previous_publication.reset();
    staged_motion.reset();
    if (worker->request_transition(received_token, cutover_done)) received_token = 0;
    if (!retiring && !staged) retire_expired = false;
}

void NativeHostSkinController::Impl::report_failure(const std::string& message) {
    if (!capture) return;
    std::string display_name;
    if (staged_publication && staged_publication->prepared) {
        const PreparedNativeSkin& skin = *staged_publication->prepared->skin;
        if (staged_publication->surfaces.selection_name == capture->package_digest &&
            !skin.builtin) {
            display_name = skin.source.guid;
        }
    }
    NativeSkinCaptureState copy = *capture;
    source->note_applied_capture(copy, std::move(display_name), message);
    (void)worker->request();
}

void NativeHostSkinController::Impl::confirm_application() {
    if (confirmed || !capture || capture->revision != source->revision()) return;
    if (!live || !live->shown[0] || !live->shown[1] || !resolved_surfaces) return;
    const auto publication = publications.load();
    if (!publication || !publication->prepared || *resolved_surfaces != publication->surfaces) {
        return;
    }
    const PreparedNativeSkin& skin = *publication->prepared->skin;
    const bool name_match = skin.builtin;
    const bool matches = name_match
                             ? equal_ignoring_ascii_case(skin.source.guid, capture->skin_id)
                             : capture->package_digest == publication->surfaces.selection_name;
    if (!matches) return;
    if (!presented[0] || !presented[1] || !flag_set(presented[0]->resource) ||
        !flag_set(presented[1]->resource)) {
        return;
    }
    NativeSkinApplication application;
    application.generation = publication->prepared;
    application.skin_digest = publication->surfaces.selection_name;
    application.candidate =
        application_role(publication->surfaces.candidate, publication->candidate_ticket,
                         *presented[0], publication->prepared.get(), kCandidateLabel);
    application.toolbar =
        application_role(publication->surfaces.toolbar, publication->toolbar_ticket, *presented[1],
                         publication->prepared.get(), kToolbarLabel);
    application.actual_guid = skin.source.guid;
    if (!name_match) application.actual_hash = publication->surfaces.selection_name;
    live_skin_revision = capture->revision;
    receipt_flag = make_shared_flag(true);
    application.shown = receipt_flag;
    application.capture_token = capture->capture_token;
    source->note_application_result(*capture, application);
    confirmed = worker->request();
}

void NativeHostSkinController::Impl::invalidate_receipt() {
    if (receipt_flag) receipt_flag->store(false);
    receipt_flag.reset();
    confirmed = false;
}

}  // namespace Tesselink::Linux
