// Input frames on their way to the backend, the skin motion beside them, and the
// intents that come back from what the backend shows.

#include <cmath>
#include <utility>

#include "skin/native_host_presentation.h"
#include "skin/prepared_native_skin.h"
#include "ui/native_host_skin_controller_impl.h"

namespace Tesselink::Linux {
namespace {

constexpr std::int32_t kSkinSettingsAction = 5;
constexpr std::int32_t kSpeechAction = 10;
constexpr int kSkinSettingsPage = 1;

// The host-action values of the toolbar's panel buttons.
std::optional<NativePanelKind> panel_of_action(std::int32_t value) {
    switch (value) {
        case 6:
            return PanelKind::kSymbols;
        case 4:
            return PanelKind::kSoftKeyboard;
        case 9:
            return PanelKind::kToolbox;
        case -1:
            return PanelKind::kToolbarEditor;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<std::int32_t> scaled_caret_edge(std::int32_t edge, double scale) {
    const double scaled = std::round(static_cast<double>(edge) * scale);
    // Both limits are exact doubles; anything outside them (or NaN) has no int32.
    if (!std::isfinite(scaled) || scaled < -2147483648.0 || scaled > 2147483647.0) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(scaled);
}

void NativeHostSkinController::Impl::update_input_frame(const NativeInputFrame& frame) {
    if (stopped()) return;
    if (pending_panel && (!panels || !panels->can_reopen_editor(pending_panel->snapshot))) {
        pending_panel.reset();
    }
    // The present below wakes a backend that has a display, which then finds the motion
    // cancelled (without one no pointer drives it): a wake of its own here would only
    // turn the display thread twice per key.
    drop_selection_motion();
    menu->refresh();
    if (revision_counter == kU64Max) {
        if (!stop_started) backend.wake();
        {
            std::lock_guard lock(event_mutex);
            stopped_flag.store(true);
        }
        invalidate_receipt();
        presented = {};
        if (live) {
            update_role_placement(*live, 0);
            update_role_placement(*live, 1);
        }
        if (runtime.candidate_window_shown()) {
            runtime.set_candidate_window_shown(false);
            runtime.refresh();
        }
        return;
    }
    ++revision_counter;
    backend.present(frame, runtime.input_method_active(), runtime.mode_status(), revision_counter);
    refresh_motion();
}

void NativeHostSkinController::Impl::refresh_motion() {
    const auto publication = publications.load();
    if (!live_motion || !publication || live_motion->generation() != publication->generation) {
        return;
    }
    live_motion->set_clock(now);
    const auto& frame = runtime.input_frame();
    const bool others =
        publication->presentation &&
        publication->presentation->status_type_applies(runtime.input_method_active()) &&
        live_shows(1);
    live_motion->set_surface_visibility(frame && frame->shown && live_shows(0), others);
    live_motion->run_pending(now);
    live_motion->flush_input();
    if (const auto deadline = live_motion->next_deadline(); deadline && now >= *deadline) {
        live_motion->on_deadline();
    }
    if (!live_motion->frame_changed() || !publication->presentation) return;
    auto next = std::make_shared<HostSkinPublication>(*publication);
    next->presentation =
        NativeHostPresentation::rebind(*publication->presentation, live_motion->frame());
    publications.store(std::move(next));
    backend.wake();
}

bool NativeHostSkinController::Impl::intent_matches(const StampedHostIntent& intent,
                                                    const HostSkinPublication& publication) const {
    const std::uint32_t role = intent.role;
    if (role > 1 || !presented[role] || presented[role]->hidden || intent.ticket.id == 0) {
        return false;
    }
    const PresentedRecord& record = *presented[role];
    const SharedFlag& resource =
        role == 0 ? publication.candidate_resource : publication.toolbar_resource;
    const RoleTicket& ticket =
        role == 0 ? publication.candidate_ticket : publication.toolbar_ticket;
    if (record.resource != resource || !flag_set(resource)) return false;
    if (record.generation != publication.generation) return false;
    if (intent.ticket != ticket || intent.ticket != record.ticket) return false;
    if (!equal_placement(intent.anchor, record.anchor) ||
        intent.anchor.serial != publication.generation) {
        return false;
    }
    const auto& frame = runtime.input_frame();
    if (!frame) return false;
    const Input::HostIntentStamp current = frame_stamp(*frame);
    const Input::HostIntentStamp anchored{
        {intent.anchor.session_counter, intent.anchor.context_id.high, intent.anchor.context_id.low,
         intent.anchor.host_generation.high, intent.anchor.host_generation.low},
        intent.anchor.revision};
    return anchored == current && intent.intent.stamp == current;
}

void NativeHostSkinController::Impl::cancel_selection_motion() {
    drop_selection_motion();
    if (!stop_started) backend.wake();
}

void NativeHostSkinController::Impl::drop_selection_motion() {
    if (selection_motion_flag) selection_motion_flag->store(false);
    selection_motion_flag.reset();
}

void NativeHostSkinController::Impl::remember_intent(const StampedHostIntent& intent) {
    if (intent_history.size() > 127) intent_history.pop_front();
    intent_history.push_back(intent.intent.id);
}

bool NativeHostSkinController::Impl::submit(const StampedHostIntent& intent,
                                            std::optional<NativePanelScreenPoint> point) {
    const auto publication = publications.load();
    if (stopped() || !publication || !runtime.input_frame() || intent.role > 1 ||
        !live_shows(intent.role) || !intent_matches(intent, *publication)) {
        return false;
    }
    const Input::HostIntent& host_intent = intent.intent;
    const bool host_action = host_intent.kind == Input::HostIntentKind::kHostAction;
    const bool toolbar = intent.role == StampedHostIntent::kToolbar;
    if (live_motion && toolbar && host_action && admit_intent(intent, false) &&
        live_motion->driver().activate_variant_control(host_intent.value)) {
        remember_intent(intent);
        refresh_motion();
        return true;
    }
    if (host_action && host_intent.value == kSkinSettingsAction) {
        if (!toolbar || !source_current()) return false;
        return runtime.submit_intent(host_intent, [this](int value) {
            if (value != kSkinSettingsAction || stopped()) return false;
            menu->close();
            return backend.open_settings_page(kSkinSettingsPage);
        });
    }
    if (host_action && toolbar && host_intent.value == kSpeechAction) {
        return runtime.submit_intent(host_intent, [this](int) {
            return options.speech_action ? options.speech_action() : false;
        });
    }
    if (panels && host_action) {
        if (const auto kind = panel_of_action(host_intent.value)) {
            if (*kind == PanelKind::kToolbarEditor &&
                !(publication->prepared &&
                  publication->prepared->skin->toolbar_customization.editable)) {
                return false;
            }
            return open_panel_action(*kind, intent, point, *publication);
        }
    }
    return runtime.submit_intent(host_intent, {});
}

bool NativeHostSkinController::Impl::open_panel_action(NativePanelKind kind,
                                                       const StampedHostIntent& intent,
                                                       std::optional<NativePanelScreenPoint> point,
                                                       const HostSkinPublication& publication) {
    const std::uint64_t opener = publication.generation;
    const bool dark = publication.surfaces.dark;
    const double scale = publication.surfaces.toolbar.scale;
    // A panel opened from the toolbar stands by the toolbar. Where the backend cannot
    // see the toolbar, the keyboard and the toolbar's own panels open where it was
    // clicked, the others at the caret, where their text goes.
    const bool from_toolbar = intent.role == StampedHostIntent::kToolbar;
    const bool toolbar_panel = kind == PanelKind::kSoftKeyboard || kind == PanelKind::kToolbox ||
                               kind == PanelKind::kToolbarEditor;
    const bool at_point = toolbar_panel && from_toolbar && point.has_value();
    const NativeHostPanels::Placement placement = from_toolbar
                                                      ? NativeHostPanels::Placement::kByToolbar
                                                      : NativeHostPanels::Placement::kAtPoint;
    return runtime.submit_intent(intent.intent, [=, this](int) {
        pending_panel.reset();
        menu->close();
        if (!panels) return false;
        std::int32_t x = 0;
        std::int32_t y = 0;
        if (at_point) {
            x = point->x;
            y = point->y;
        } else {
            const auto& frame = runtime.input_frame();
            if (!frame) return false;
            const auto caret_x =
                scaled_caret_edge(frame->caret_anchor.left, frame->caret_anchor.scale);
            const auto caret_y =
                scaled_caret_edge(frame->caret_anchor.bottom, frame->caret_anchor.scale);
            // A caret edge with no place on any screen opens nothing.
            if (!caret_x || !caret_y) return false;
            x = *caret_x;
            y = *caret_y;
        }
        return panels->open(kind, opener, x, y, dark, scale, KeyboardLayout::kFull, placement);
    });
}

}  // namespace Tesselink::Linux
