// Dragging the toolbar: a button-1 press arms a drag, eight pixels of motion start it
// and tell the controller (kind 11), and the controller's selection motion for that
// drag binds it, after which the toolbar follows the pointer until the release. A drag
// whose toolbar is no longer the one on screen is cancelled. Link thread only.

#include <nlohmann/json.hpp>

#include <cmath>

#include "display/shell/native_shell_surfaces_impl.h"

namespace Tesselink::Linux {
namespace {

// Measured on each axis by itself: a move of 7 by 7 pixels starts nothing, a move of 8 by 0 does.
constexpr double kDragStart = 8;
constexpr double kRootLimit = 1048576;

// Also refuses NaN and infinity, which would otherwise spread through every later position sum.
bool usable(double value) {
    return std::isfinite(value) && std::fabs(value) <= kRootLimit;
}

}  // namespace

// Takes one pointer report on the toolbar and moves the drag on by it. True means the report is
// used up; false leaves it to ordinary press, hover and click handling. x and y are the pointer
// within the toolbar, root_x and root_y the pointer on the whole screen.
bool NativeShellSurfaces::Impl::track_toolbar_drag(ShellSurface& toolbar, const std::string& action,
                                                   const nlohmann::json& report, double x,
                                                   double y) {
    const auto root_x_at = report.find("root_x");
    const auto root_y_at = report.find("root_y");
    // A missing coordinate passes and leaves 0 in place; one that is present but not a number, or
    // not usable, fails the whole report.
    const auto read = [](const nlohmann::json::const_iterator& at, const nlohmann::json& all,
                         double& out) {
        if (at == all.end()) return true;
        if (!at->is_number()) return false;
        out = at->get<double>();
        return usable(out);
    };
    double root_x = 0;
    double root_y = 0;
    // A point off any screen cannot move the toolbar, nor start anything else.
    if (!read(root_x_at, report, root_x) || !read(root_y_at, report, root_y)) return true;
    const std::int64_t button = report.value("button", std::int64_t{1});

    if (action == "press" && button == 1) {
        // A second press replaces the drag before it, so that drag's bound motion is ended first.
        cancel_toolbar_drag();
        // Serials tell one drag's selection motion from another's, so they must not wrap and
        // repeat.
        if (pointer.drag_serial == UINT64_MAX) return true;
        ShellToolbarDrag drag;
        drag.serial = ++pointer.drag_serial;
        drag.action = make_action(toolbar, ShellHit::kToolbarAction, 0);
        drag.press_x = drag.current_x = root_x;
        drag.press_y = drag.current_y = root_y;
        // Where the toolbar's corner was at the press: a press at root 500 that lies 20 inside the
        // toolbar gives 480.
        drag.origin_x = root_x - x;
        drag.origin_y = root_y - y;
        pointer.drag = std::move(drag);
        sync_drag_context();
        // Until the pointer has moved far enough this is still a plain press, so the caller
        // handles it as one too.
        return false;
    }
    if (!pointer.drag) return false;
    ShellToolbarDrag& drag = *pointer.drag;

    if (action == "motion") {
        // A released drag waits only for its selection motion, which moves the toolbar
        // to where the release left it; the pointer hovers the items again meanwhile.
        if (drag.released) return false;
        drag.current_x = root_x;
        drag.current_y = root_y;
        if (!drag.dragging && (std::fabs(root_x - drag.press_x) >= kDragStart ||
                               std::fabs(root_y - drag.press_y) >= kDragStart)) {
            drag.dragging = true;
            // From here on the press belongs to the drag, so it is forgotten as a press on an
            // item.
            pointer.held_press.reset();
            set_toolbar_press(nullptr, -1);
            bump_pointer_revision();
            sync_drag_context();
            NativeSkinBackendEvent event;
            event.kind = NativeSkinBackendEvent::kSelectionMotion;
            event.intent = drag.action;
            event.selection_id = drag.serial;
            emit(std::move(event));
        }
        // Looks at pointer.drag afresh: the reference taken above would dangle if the drag had
        // been reset by now.
        if (!pointer.drag || !pointer.drag->dragging) return false;
        // Before the controller's motion is bound, only the current point is recorded; binding
        // then sends the latest one.
        if (pointer.drag->binding) send_toolbar_position();
        return true;
    }

    if (action == "release" && button == 1) {
        // The pointer never went far enough, so the release goes on as the end of an ordinary
        // press.
        if (!drag.dragging) {
            pointer.drag.reset();
            sync_drag_context();
            return false;
        }
        // Set before the position is sent, so the last position already says the dragging is over.
        // An unbound drag stays behind in this state until bind_selection_motion() finds its
        // motion.
        drag.released = true;
        drag.current_x = root_x;
        drag.current_y = root_y;
        if (drag.binding) {
            send_toolbar_position();
            cancel_toolbar_drag();
            bump_pointer_revision();
        }
        sync_drag_context();
        return true;
    }
    return false;
}

// True only while the bound motion is live on both sides and was made for the toolbar now on
// screen, with the same ticket and an equal placement.
bool NativeShellSurfaces::Impl::drag_still_valid() const {
    if (!pointer.drag || !pointer.drag->binding) return false;
    const NativeSelectionMotion& binding = *pointer.drag->binding;
    const ShellSurface* toolbar = book.find(current[ShellRole::kToolbar]);
    if (toolbar == nullptr || !surface_in_place(*toolbar)) return false;
    // The cancel flag reads true while the motion runs and false once it has ended.
    if (!flag_set(toolbar->alive) || !binding.cancel || !binding.cancel->load() ||
        !flag_set(binding.handle)) {
        return false;
    }
    const RoleTicket identity{toolbar->ticket, toolbar->display_epoch, toolbar->link_epoch,
                              toolbar->identity_flag};
    return binding.intent.role == toolbar->role && binding.intent.ticket == identity &&
           equal_placement(binding.intent.anchor, toolbar->frame_anchor);
}

// Ends the drag instead of moving a toolbar that no longer matches, so callers must look at
// pointer.drag again afterwards.
void NativeShellSurfaces::Impl::send_toolbar_position() {
    if (!pointer.drag) return;
    if (!drag_still_valid()) {
        cancel_toolbar_drag();
        return;
    }
    const ShellToolbarDrag& drag = *pointer.drag;
    // Origin plus the distance moved: origin 480, press at 500 and pointer at 530 give 510.
    context.toolbar_position = ShellToolbarPosition{drag.origin_x + (drag.current_x - drag.press_x),
                                                    drag.origin_y + (drag.current_y - drag.press_y),
                                                    drag.dragging && !drag.released};
    bump_pointer_revision();
}

// Works with no drag or an unbound one too; then it just clears the press state.
void NativeShellSurfaces::Impl::cancel_toolbar_drag() {
    if (pointer.drag && pointer.drag->binding && pointer.drag->binding->cancel) {
        // The controller sees its motion end; the capture's handle is the skin's.
        pointer.drag->binding->cancel->store(false);
    }
    pointer.drag.reset();
    pointer.held_press.reset();
    set_toolbar_press(nullptr, -1);
    sync_drag_context();
}

// Takes over the controller's motion if it answers the current drag, matching serial, role, ticket
// and placement, and empties the argument; otherwise refuses it. The closing check runs without a
// new motion as well, so a call with none still ends a drag that has gone stale.
void NativeShellSurfaces::Impl::bind_selection_motion(
    std::optional<NativeSelectionMotion>& motion) {
    if (motion) {
        ShellToolbarDrag* drag = pointer.drag ? &*pointer.drag : nullptr;
        const bool binds = drag != nullptr && motion->cancel && motion->id == drag->serial &&
                           motion->intent.role == drag->action.role &&
                           motion->intent.ticket == drag->action.ticket &&
                           equal_placement(motion->intent.anchor, drag->action.anchor);
        if (!binds) {
            refuse_selection_motion(motion);
        } else {
            // The motion being replaced is told it has ended, since nothing here would refer to it
            // any more.
            if (drag->binding && drag->binding->cancel) drag->binding->cancel->store(false);
            drag->binding = std::move(*motion);
            motion.reset();
            send_toolbar_position();
            // The button went up before the motion arrived: the final position has just been sent,
            // so the drag is finished.
            if (pointer.drag && pointer.drag->released) {
                cancel_toolbar_drag();
                bump_pointer_revision();
            }
        }
    }
    if (pointer.drag && pointer.drag->binding && !drag_still_valid()) {
        cancel_toolbar_drag();
        bump_pointer_revision();
    }
}

// The context counts as dragging from the press on, while the position says so only between the
// start of real motion and the release.
void NativeShellSurfaces::Impl::sync_drag_context() {
    const bool moving = pointer.drag && pointer.drag->dragging && !pointer.drag->released;
    context.toolbar_dragging = pointer.drag && !pointer.drag->released;
    if (context.toolbar_position) context.toolbar_position->dragging = moving;
}

}  // namespace Tesselink::Linux
