// What resting the pointer on the toolbar and the candidate window shows: the
// tooltip of the toolbar item under it, the item hovers and presses the controller
// animates, and the menu of the candidate under it.

#include <cmath>
#include <utility>

#include "common/utf8.h"
#include "display/x11/native_x11_surfaces_impl.h"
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

// Called with the item to describe, or with nothing to hide. Any failed condition hides the
// tooltip: no text, no activated frame, an open menu, a drag still going on, an unmapped toolbar
// or no connection.
void NativeX11Surfaces::Impl::show_tooltip(const std::optional<NativeX11TooltipRequest>& request) {
    const NativeSurfacePair& presented = windows.presented();
    const std::optional<NativeX11Pending::Present>& presented_frame = windows.presented_frame();
    const bool wanted =
        request && !request->text.empty() && !presented.empty() && presented_frame &&
        presented_frame->activated && !popups.menu().is_open() &&
        !(pointer.state().interaction && !pointer.state().interaction->drag_finished) &&
        presented.window[1].mapped && link.connection();
    if (!wanted) {
        tooltip.hide();
        return;
    }
    const NativeX11Window& toolbar = presented.window[Linux::SurfaceRole::kToolbar];
    // The same item at the same toolbar placement keeps its tooltip, so repeated requests do not
    // hide and render it again.
    if (tooltip.shows(request->item, toolbar.placement)) return;
    tooltip.hide();
    const Linux::NativeHostPresentation& presentation = *presented.publication->presentation;
    std::optional<Linux::NativeTextImage> text =
        Linux::render_text_image(request->text.size(), request->text.data(),
                                 presentation.skin->admission, desktop.settings().scale);
    // The earlier tooltip is already hidden, so a failed rendering leaves none rather than one for
    // another item.
    if (!text) return;
    const NativePixelImage image{text->width, text->height, text->stride, std::move(text->pixels)};
    const NativeMonitor area = cached_work_area(toolbar.x, toolbar.y);
    const NativeX11Screen& screen = link.screen();
    tooltip.show(*link.connection(), screen.visual, screen.depth, screen.colormap, request->item,
                 Storage::encode_utf8(request->text), image, request->offset,
                 {toolbar.x, toolbar.y, toolbar.image.height, toolbar.placement}, area);
}

// Item numbers start at 1; anything lower is dropped, as is a notification while no pair is
// presented.
void NativeX11Surfaces::Impl::notify_toolbar_item(std::uint32_t action, std::int32_t item) {
    const NativeSurfacePair& presented = windows.presented();
    if (presented.empty() || item < 1) return;
    NativeSkinBackendEvent event;
    event.kind = NativeSkinBackendEvent::kMotion;
    event.motion_action = action;
    event.intent =
        make_surface_hit(presented, Linux::SurfaceRole::kToolbar, HitKind::kToolbarAction, item);
    // Straight to the controller: a notification it cannot take now is stale later.
    (void)outbox.offer(std::move(event));
}

// Turns a candidate under the pointer into at most one menu request. The remembered hover
// suppresses repeats, while an open menu is either kept for its own candidate or closed before
// another is requested.
void NativeX11Surfaces::Impl::report_candidate_hover(
    const std::optional<Linux::StampedHostIntent>& hit) {
    // Forgetting the hover here lets the same candidate ask for its menu again when the pointer
    // returns.
    if (!hit || kHoverBlock != 0 || popups.panel().shown()) {
        pointer.state().hover.reset();
        popups.menu().update_leave_timer(false);
        return;
    }
    if (popups.menu().is_open()) {
        // While an unattached menu is open, hovers neither close it nor request another.
        if (!popups.menu().attached()) return;
        const Linux::StampedHostIntent& opened_for = popups.menu().menu().intent;
        // The index alone is not enough: ticket and anchor must match too, or the same position on
        // another page would pass for the same candidate.
        if (opened_for.intent.value == hit->intent.value && opened_for.ticket == hit->ticket &&
            Linux::equal_placement(opened_for.anchor, hit->anchor)) {
            popups.menu().update_leave_timer(true);
            return;
        }
        // No return after this: the code goes on to request the menu of the newly hovered
        // candidate.
        popups.report_menu(popups.menu().close());
    }
    const auto same_item = [&](const Linux::StampedHostIntent& held) {
        return held.intent.value == hit->intent.value && held.ticket == hit->ticket &&
               Linux::equal_placement(held.anchor, hit->anchor);
    };
    if (pointer.state().hover && same_item(*pointer.state().hover)) return;
    const NativeSurfacePair& presented = windows.presented();
    if (presented.empty() || !presented.drawing.candidate) return;
    // An index the composed page does not hold is a hover on nothing.
    const std::optional<UI::PixelRect> item =
        candidate_rect(presented.drawing.candidate->layout, hit->intent.value);
    // Leaves before the hover is stored, so an index without a rectangle does not replace the
    // remembered one.
    if (!item) return;
    pointer.state().hover = *hit;

    const double scale = publisher.published().candidate.scale;
    // Four units at the candidate window's scale, rounded to whole pixels: scale 1.5 gives 6,
    // scale 1.1 gives 4.
    const auto gap = static_cast<std::int32_t>(std::lround(4.0 * scale));
    const bool vertical =
        vertical_layout(presented.publication->presentation->configuration.window_kind);
    const NativeX11Window& window = presented.window[Linux::SurfaceRole::kCandidate];
    NativeSkinBackendEvent request;
    request.kind = NativeSkinBackendEvent::kCandidateMenu;
    request.intent = *pointer.state().hover;
    // A column opens its menu to the right, level with the candidate; a row opens it below,
    // aligned with the candidate's left edge. For a column window at x 100, y 50, 200 wide, with
    // gap 4 and item top 30, the menu goes to 304, 80.
    if (vertical) {
        request.menu_x = window.x + window.image.width + gap;
        request.menu_y = window.y + item->top;
    } else {
        request.menu_x = window.x + item->left;
        request.menu_y = window.y + window.image.height + gap;
    }
    request.menu_scale = scale;
    // Carries the window coordinate on the axis where the menu stands off, x for a column and y
    // for a row, with the flag telling which. A negative coordinate wraps in the unsigned field:
    // -10 becomes 4294967286.
    request.candidate_anchor = {static_cast<std::uint32_t>(vertical ? window.x : window.y),
                                static_cast<std::uint8_t>(vertical ? 1 : 0)};
    outbox.emit(std::move(request));
}

}  // namespace Tesselink::X11
