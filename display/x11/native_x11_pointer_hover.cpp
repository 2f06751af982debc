// What resting the pointer on the toolbar and the candidate window shows: the
// tooltip of the toolbar item under it, the item hovers and presses the controller
// animates, and the menu of the candidate under it.

#include <cmath>
#include <utility>

#include "common/utf8.h"
#include "display/x11/native_desktop_settings.h"
#include "display/x11/native_display_publisher.h"
#include "display/x11/native_event_outbox.h"
#include "display/x11/native_surface_records.h"
#include "display/x11/native_x11_panel_window.h"
#include "display/x11/native_x11_pointer.h"
#include "display/x11/native_x11_pointer_hits.h"
#include "display/x11/native_x11_screen.h"
#include "display/x11/native_xcb_connection.h"
#include "skin/native_host_presentation.h"
#include "skin/prepared_native_skin.h"
#include "skin/text_image.h"

namespace Tesselink::X11 {

using Linux::NativeSkinBackendEvent;

namespace {

// Candidate layout kinds whose candidates stand in a column.
bool vertical_layout(std::int32_t kind) {
    return kind == 1 || kind == 3 || kind == 5;
}

// The input frame's word that blocks candidate hover requests; the frame record
// has none yet, so hovers are always allowed.
constexpr std::uint32_t kHoverBlock = 0;

}  // namespace

void NativeX11Pointer::show_tooltip(const std::optional<NativeX11TooltipRequest>& request) {
    const NativeSurfacePair& presented = scene_.presented;
    const std::optional<NativeX11Pending::Present>& presented_frame = scene_.presented_frame;
    const bool wanted = request && !request->text.empty() && !presented.empty() &&
                        presented_frame && presented_frame->activated && !scene_.popup.is_open() &&
                        !(state_.interaction && !state_.interaction->drag_finished) &&
                        presented.window[1].mapped && scene_.connection;
    if (!wanted) {
        scene_.tooltip.hide();
        return;
    }
    const NativeX11Window& toolbar = presented.window[Linux::SurfaceRole::kToolbar];
    if (scene_.tooltip.shows(request->item, toolbar.placement)) return;
    scene_.tooltip.hide();
    const Linux::NativeHostPresentation& presentation = *presented.publication->presentation;
    std::optional<Linux::NativeTextImage> text =
        Linux::render_text_image(request->text.size(), request->text.data(),
                                 presentation.skin->admission, scene_.desktop.scale);
    if (!text) return;
    const NativePixelImage image{text->width, text->height, text->stride, std::move(text->pixels)};
    const NativeMonitor area = ports_.work_area(toolbar.x, toolbar.y);
    const NativeX11Screen& screen = scene_.screen;
    scene_.tooltip.show(*scene_.connection, screen.visual, screen.depth, screen.colormap,
                        request->item, Storage::encode_utf8(request->text), image, request->offset,
                        {toolbar.x, toolbar.y, toolbar.image.height, toolbar.placement}, area);
}

void NativeX11Pointer::notify_toolbar_item(std::uint32_t action, std::int32_t item) {
    const NativeSurfacePair& presented = scene_.presented;
    if (presented.empty() || item < 1) return;
    NativeSkinBackendEvent event;
    event.kind = NativeSkinBackendEvent::kMotion;
    event.motion_action = action;
    event.intent =
        make_surface_hit(presented, Linux::SurfaceRole::kToolbar, HitKind::kToolbarAction, item);
    // Straight to the controller: a notification it cannot take now is stale later.
    (void)scene_.outbox.offer(std::move(event));
}

void NativeX11Pointer::report_candidate_hover(const std::optional<Linux::StampedHostIntent>& hit) {
    if (!hit || kHoverBlock != 0 || scene_.panel.shown()) {
        state_.hover.reset();
        scene_.popup.update_leave_timer(false);
        return;
    }
    if (scene_.popup.is_open()) {
        if (!scene_.popup.attached()) return;
        const Linux::StampedHostIntent& opened_for = scene_.popup.menu().intent;
        if (opened_for.intent.value == hit->intent.value && opened_for.ticket == hit->ticket &&
            Linux::equal_placement(opened_for.anchor, hit->anchor)) {
            scene_.popup.update_leave_timer(true);
            return;
        }
        ports_.report_menu(scene_.popup.close());
    }
    const auto same_item = [&](const Linux::StampedHostIntent& held) {
        return held.intent.value == hit->intent.value && held.ticket == hit->ticket &&
               Linux::equal_placement(held.anchor, hit->anchor);
    };
    if (state_.hover && same_item(*state_.hover)) return;
    const NativeSurfacePair& presented = scene_.presented;
    if (presented.empty() || !presented.drawing.candidate) return;
    // An index the composed page does not hold is a hover on nothing.
    const std::optional<UI::PixelRect> item =
        candidate_rect(presented.drawing.candidate->layout, hit->intent.value);
    if (!item) return;
    state_.hover = *hit;

    const double scale = scene_.publisher.published().candidate.scale;
    const auto gap = static_cast<std::int32_t>(std::lround(4.0 * scale));
    const bool vertical =
        vertical_layout(presented.publication->presentation->configuration.window_kind);
    const NativeX11Window& window = presented.window[Linux::SurfaceRole::kCandidate];
    NativeSkinBackendEvent request;
    request.kind = NativeSkinBackendEvent::kCandidateMenu;
    request.intent = *state_.hover;
    if (vertical) {
        request.menu_x = window.x + window.image.width + gap;
        request.menu_y = window.y + item->top;
    } else {
        request.menu_x = window.x + item->left;
        request.menu_y = window.y + window.image.height + gap;
    }
    request.menu_scale = scale;
    request.candidate_anchor = {static_cast<std::uint32_t>(vertical ? window.x : window.y),
                                static_cast<std::uint8_t>(vertical ? 1 : 0)};
    scene_.outbox.emit(std::move(request));
}

}  // namespace Tesselink::X11
