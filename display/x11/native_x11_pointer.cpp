// The pointer on the presented candidate window and toolbar: hovering highlights and
// may show a tooltip or a candidate's menu, a right press asks for the context menu,
// a left press and release on one item is a click, and the toolbar follows a left
// drag. A press that cannot be told apart from a drag yet stays pending until the
// pointer has moved past the desktop's drag threshold.

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "display/x11/native_x11_pointer.h"

#include "display/x11/native_desktop_settings.h"
#include "display/x11/native_display_publisher.h"
#include "display/x11/native_event_outbox.h"
#include "display/x11/native_pointer_interaction.h"
#include "display/x11/native_surface_records.h"
#include "display/x11/native_x11_pointer_hits.h"
#include "display/x11/native_xcb_connection.h"
#include "display/x11/xcb_reply_routines.h"
#include "skin/native_host_presentation.h"

namespace Tesselink::X11 {

using Linux::NativeSkinBackendEvent;

namespace {

// Motion moves the toolbar, a left release finishes the drag and a press of another button cancels
// it, so the grab has to deliver these three.
constexpr std::uint16_t kDragGrabMask =
    XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
constexpr std::uint32_t kReplyTimeoutMs = 1000;
constexpr std::uint8_t kLeftButton = 1;
constexpr std::uint8_t kRightButton = 3;
constexpr std::string_view kCandidateSurface = "candidate";
constexpr std::string_view kToolbarSurface = "toolbar";

// Tells whether press and release hit the same thing. The intent's text is not compared, and
// neither is the scene key, which the caller checks itself.
bool same_target(const Linux::StampedHostIntent& a, const Linux::StampedHostIntent& b) {
    return a.role == b.role && a.ticket == b.ticket && Linux::equal_placement(a.anchor, b.anchor) &&
           a.intent.kind == b.intent.kind && a.intent.value == b.intent.value;
}

// Raising the upper bound to the origin keeps it from falling below the lower one, which
// std::clamp does not allow. A size of 150 in a length of 100 from 0 would give -50; it becomes 0,
// so the toolbar sits at the origin.
std::int32_t clamp_into(std::int64_t value, std::int64_t origin, std::int64_t length,
                        std::int64_t size) {
    return static_cast<std::int32_t>(
        std::clamp(value, origin, std::max(origin, origin + length - size)));
}

}  // namespace

NativeX11Pointer::NativeX11Pointer(Scene scene, Ports ports)
    : scene_(scene), ports_(std::move(ports)) {}

NativeX11Pointer::~NativeX11Pointer() = default;

bool NativeX11Pointer::interaction_valid() const {
    PointerInteractionScene scene;
    scene.interaction = state_.interaction ? &*state_.interaction : nullptr;
    scene.presented = &scene_.presented;
    scene.presented_frame = scene_.presented_frame ? &scene_.presented_frame->frame : nullptr;
    // Loaded afresh on each call, so a publication that replaced the presented one in the meantime
    // is taken into account.
    scene.current = scene_.store.load();
    return pointer_interaction_valid(scene);
}

// Takes root coordinates and subtracts the toolbar's position: root x 530 with the toolbar at 500
// is 30 inside it. The result is -1 when no toolbar is presented.
std::int32_t NativeX11Pointer::toolbar_item_at_root(std::int32_t x, std::int32_t y) const {
    if (scene_.presented.empty() || !scene_.presented.drawing.toolbar) return -1;
    const NativeX11Window& toolbar = scene_.presented.window[Linux::SurfaceRole::kToolbar];
    return toolbar_index_at(scene_.presented.drawing.toolbar->hits, x - toolbar.x, y - toolbar.y);
}

// Handles an event in stages, each of which may end it: the popup is closed,
// handle_toolbar_press() gets the first say for clicks and drags, then come the right press, the
// hit test, hovering, and last the left press or release.
void NativeX11Pointer::handle_event(const xcb_generic_event_t& raw) {
    if (scene_.presented.empty() || !scene_.presented_frame) return;
    const std::shared_ptr<const Linux::HostSkinPublication> current = scene_.store.load();
    // The surfaces on screen belong to another publication than the current one, so hits on them
    // would name outdated content. The event is dropped along with any interaction.
    if (!current || current->generation != scene_.presented.publication_id()) {
        end_interaction();
        return;
    }
    const std::optional<NativeX11PointerEvent> decoded = decode_pointer_event(raw);
    if (!decoded || decoded->window == 0) return;
    const NativeX11PointerEvent& e = *decoded;
    std::uint32_t role = 0;
    if (e.window == scene_.presented.window[0].window) {
        role = Linux::SurfaceRole::kCandidate;
    } else if (e.window == scene_.presented.window[1].window) {
        role = Linux::SurfaceRole::kToolbar;
    } else {
        return;
    }
    // Events queued before a window was unmapped can still arrive afterwards.
    if (!scene_.presented.window[role].mapped) return;
    const bool press = e.type == XCB_BUTTON_PRESS;
    const bool motion = e.type == XCB_MOTION_NOTIFY;
    const bool leave = e.type == XCB_LEAVE_NOTIFY;

    if (press) {
        state_.hover.reset();
        // A press of any button closes an attached popup. One that is not attached stays open and
        // makes handle_toolbar_press() swallow a left press on the toolbar.
        if (scene_.popup.is_open() && scene_.popup.attached())
            ports_.report_menu(scene_.popup.close());
    }
    if (handle_toolbar_press(e, role)) return;

    // Not reached while a toolbar interaction is held: handle_toolbar_press() then ends the
    // interaction and consumes the right press, so no menu is asked for.
    if (press && e.button == kRightButton) {
        end_interaction();
        state_.drop_press();
        NativeSkinBackendEvent menu;
        menu.kind = NativeSkinBackendEvent::kMainMenu;
        // The value 0 is passed because no item has been looked up yet; the event carries the
        // surface and the root position.
        menu.intent = make_surface_hit(scene_.presented, role, HitKind::kToolbarAction, 0);
        menu.menu_x = e.root_x;
        menu.menu_y = e.root_y;
        const NativeDisplayState& published = scene_.publisher.published();
        menu.menu_scale = role == 0 ? published.candidate.scale : published.toolbar.scale;
        scene_.outbox.emit(std::move(menu));
        return;
    }

    // What the point is on, as the presented content knows it.
    const NativeSurfaceDrawing& drawing = scene_.presented.drawing;
    const NativeX11Window& window = scene_.presented.window[role];
    std::optional<NativeX11Hit> hit;
    std::int32_t toolbar_index = -1;
    std::optional<NativeX11TooltipRequest> tooltip_request;
    if (role == Linux::SurfaceRole::kToolbar) {
        // The hit rectangles count only while the window has the placement the content was drawn
        // for. Otherwise there is no hit and the index stays -1.
        if (drawing.toolbar &&
            Linux::equal_placement(drawing.toolbar->anchor, anchor_of(window.placement))) {
            NativeX11ToolbarHit found = hit_toolbar(drawing.toolbar->hits, e.x, e.y);
            toolbar_index = found.index;
            tooltip_request = std::move(found.tooltip);
            hit = found.hit;
        }
    } else if (drawing.candidate && drawing.candidate->anchor == window.placement) {
        if (const auto found = Linux::hit_candidate_window(*drawing.candidate, e.x, e.y))
            hit = NativeX11Hit{found->kind, found->value};
    }
    std::optional<Linux::StampedHostIntent> record;
    if (hit) {
        record = make_surface_hit(scene_.presented, role, hit->kind, hit->value);
        // The special region's intent takes the preedit text as it is presented at this moment.
        if (hit->kind == HitKind::kSpecialRegion)
            record->intent.text = scene_.presented_frame->frame.preedit;
    }

    if ((motion || leave) && role == Linux::SurfaceRole::kToolbar) {
        if (!motion) {
            if (state_.hovered_toolbar_item != -1) {
                state_.hovered_toolbar_item = -1;
                ports_.redraw();
            }
        } else if (toolbar_index != state_.hovered_toolbar_item) {
            // Only a change of item leads to a redraw, so motion within one item costs none. Index
            // 0 is highlighted like the others but sends no notification.
            state_.hovered_toolbar_item = toolbar_index;
            if (toolbar_index >= 1)
                notify_toolbar_item(Linux::MotionAction::kToolHover, toolbar_index);
            ports_.redraw();
        }
        show_tooltip(motion ? tooltip_request : std::nullopt);
        return;
    }
    if (motion || leave) {
        // Zero means no region, so leaving the window and moving off the region clear the
        // highlight through the same comparison.
        const std::int32_t region =
            motion && hit && hit->kind == HitKind::kSpecialRegion ? hit->value : 0;
        if (region != state_.highlighted_region) {
            state_.highlighted_region = region;
            ports_.redraw();
        }
        // An empty value is reported as well, which tells the receiver that no candidate is under
        // the pointer any more.
        report_candidate_hover(motion && hit && hit->kind == HitKind::kCandidate
                                   ? record
                                   : std::optional<Linux::StampedHostIntent>{});
        return;
    }

    scene_.tooltip.hide();
    if (e.button != kLeftButton) return;

    std::optional<Linux::NativeSceneAction> scene;
    // Scene actions are looked up only where the ordinary hit test found nothing, so an ordinary
    // item wins where both lie under the pointer.
    if (!record) {
        const std::vector<Linux::NativeSceneHit>* scenes = nullptr;
        if (role == Linux::SurfaceRole::kToolbar && drawing.toolbar)
            scenes = &drawing.toolbar->scene_hits;
        if (role == Linux::SurfaceRole::kCandidate && drawing.candidate)
            scenes = &drawing.candidate->scene_hits;
        if (scenes != nullptr && !scenes->empty()) {
            scene = scene_action_at(
                *scenes, role == Linux::SurfaceRole::kToolbar ? kToolbarSurface : kCandidateSurface,
                e.x, e.y);
        }
        if (scene)
            record =
                make_surface_hit(scene_.presented, role, HitKind::kToolbarAction, scene->control);
    }
    const std::string action_key = scene ? scene->key : std::string();

    if (press) {
        // Stored even when nothing was hit: an empty record keeps the release from counting as a
        // click.
        state_.pending_press = record;
        state_.press_has_scene_action = scene.has_value();
        state_.press_action_key = action_key;
        if (role == Linux::SurfaceRole::kToolbar) {
            state_.pressed_toolbar_item = record ? toolbar_index : -1;
            if (record && toolbar_index >= 1)
                notify_toolbar_item(Linux::MotionAction::kToolPress, toolbar_index);
            ports_.redraw();
        } else {
            state_.pressed_toolbar_item = -1;
            if (hit && hit->kind == HitKind::kSpecialRegion) state_.highlighted_region = hit->value;
            if (state_.highlighted_region != 0) ports_.redraw();
        }
        return;
    }

    // A release: a click when it lands on what the press hit.
    const std::optional<Linux::StampedHostIntent> pressed = std::move(state_.pending_press);
    // The record and key are taken out before drop_press() clears them.
    const std::string pressed_key = state_.press_action_key;
    state_.drop_press();
    if (pressed && record && same_target(*pressed, *record) && pressed_key == action_key) {
        NativeSkinBackendEvent click;
        click.kind = scene ? NativeSkinBackendEvent::kMotion : NativeSkinBackendEvent::kIntent;
        // The intent of the press is sent, not that of the release, so its text is the one from
        // the moment the button went down.
        click.intent = *pressed;
        click.scene_action = scene;
        if (role == Linux::SurfaceRole::kToolbar)
            click.point = Linux::NativePanelScreenPoint{e.root_x, e.root_y};
        (void)scene_.outbox.offer(std::move(click));
    }
    // Runs whether or not a click was sent, so the pressed look also goes away when the release
    // landed elsewhere.
    if (pressed && pressed->intent.kind == static_cast<std::uint32_t>(HitKind::kSpecialRegion)) {
        state_.pressed_toolbar_item = -1;
        ports_.redraw();
    } else if (state_.pressed_toolbar_item != -1) {
        state_.pressed_toolbar_item = -1;
        ports_.redraw();
    }
}

// Returns true when the event is used up and false when handle_event() should go on with it. A
// left press on the toolbar opens an interaction without a grab, motion past the threshold turns
// it into a grabbed drag, and the release either passes on as a click or finishes the drag. A
// finished drag can outlive its release until join_selection_motion() delivers its motion.
bool NativeX11Pointer::handle_toolbar_press(const NativeX11PointerEvent& e, std::uint32_t role) {
    const bool left_press = e.type == XCB_BUTTON_PRESS && e.button == kLeftButton;
    const bool left_release = e.type == XCB_BUTTON_RELEASE && e.button == kLeftButton;
    if (left_press && role == Linux::SurfaceRole::kCandidate) {
        end_interaction();
        // Must follow end_interaction(), which sets this flag when it cuts off a drag; the release
        // of the new press would otherwise be swallowed.
        state_.click_consumed = false;
        return false;
    }
    if (left_press) {
        end_interaction();
        state_.click_consumed = false;
        if (scene_.popup.is_open()) return true;
        // At the limit no further interaction starts, so a number is not used twice and an old
        // selection motion cannot match a new drag.
        if (state_.interaction_counter == std::numeric_limits<std::uint64_t>::max()) return true;
        NativePointerInteraction started;
        started.number = ++state_.interaction_counter;
        started.hit = make_surface_hit(scene_.presented, Linux::SurfaceRole::kToolbar,
                                       HitKind::kToolbarAction, 0);
        started.press_x = started.pointer_x = e.root_x;
        started.press_y = started.pointer_y = e.root_y;
        // The toolbar's position at the press, together with the press point, gives the fixed
        // distance track_toolbar_drag() keeps from the pointer.
        started.toolbar_x = scene_.presented.window[1].x;
        started.toolbar_y = scene_.presented.window[1].y;
        started.drag_threshold = scene_.desktop.drag_threshold;
        started.press_time = e.time;
        state_.interaction = std::move(started);
        // Passed on so that handle_event() also records the press as a possible click; a drag
        // drops that record later.
        return false;
    }
    // The drag was cut off while the button was still down, so its release must not turn into a
    // click.
    if (left_release && state_.click_consumed) {
        state_.click_consumed = false;
        return true;
    }
    if (!state_.interaction) return false;
    // X time wraps: an event from before the press is one whose difference is negative.
    if (static_cast<std::int32_t>(e.time - state_.interaction->press_time) < 0) return true;
    if (!interaction_valid()) {
        end_interaction();
        return true;
    }

    if (e.type == XCB_MOTION_NOTIFY) {
        NativePointerInteraction& moving = *state_.interaction;
        moving.pointer_x = e.root_x;
        moving.pointer_y = e.root_y;
        // A released drag waits only for its selection motion: the toolbar no longer
        // follows the pointer, which hovers the items again.
        if (moving.drag_finished) return false;
        if (moving.dragging) {
            track_toolbar_drag();
            return true;
        }
        // Either axis alone can start the drag. With a threshold of 8, moving 8 pixels is still a
        // click and 9 is a drag; until then the motion passes on and hovers items as usual.
        if (std::abs(std::int64_t{e.root_x} - moving.press_x) <= moving.drag_threshold &&
            std::abs(std::int64_t{e.root_y} - moving.press_y) <= moving.drag_threshold)
            return false;

        moving.dragging = true;
        state_.drop_press();
        const bool had_pressed = state_.pressed_toolbar_item != -1;
        state_.pressed_toolbar_item = -1;
        const std::int32_t hovered = toolbar_item_at_root(moving.pointer_x, moving.pointer_y);
        const bool hover_changed = hovered != state_.hovered_toolbar_item;
        state_.hovered_toolbar_item = hovered;
        if (had_pressed || hover_changed) ports_.redraw();

        // Starts as a failure value, so only a reply can turn it into success.
        std::uint8_t status = XCB_GRAB_STATUS_FROZEN;
        {
            const auto guard = arm_io_guard(*scene_.connection);
            // Without owner events the toolbar window keeps receiving the motion when the pointer
            // runs ahead of it or leaves it.
            const auto cookie = xcb_grab_pointer(scene_.connection->connection(), 0,
                                                 scene_.presented.window[1].window, kDragGrabMask,
                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
                                                 XCB_NONE, e.time);
            xcb_generic_error_t* error = nullptr;
            auto* reply = static_cast<xcb_grab_pointer_reply_t*>(
                scene_.connection->wait_for_reply(cookie.sequence, kReplyTimeoutMs, &error));
            const XcbReply<xcb_grab_pointer_reply_t> held(reply);
            if (error != nullptr) {
                // xcb hands over ownership of the error, so it is freed before either exception.
                // An error on a live connection counts as a failed resource; no error and no reply
                // counts as a lost connection.
                std::free(error);
                if (scene_.connection->is_connected()) throw NativeXcbResourceFailed{};
                throw NativeXcbConnectionLost{};
            }
            if (!held) throw NativeXcbConnectionLost{};
            status = held->status;
        }
        // As dragging is already set, end_interaction() marks the click as consumed and the coming
        // release does nothing.
        if (status != XCB_GRAB_STATUS_SUCCESS || !state_.interaction) {
            end_interaction();
            return true;
        }
        // Set before the offer, so that end_interaction() releases the grab if the outbox does not
        // take the event.
        state_.interaction->pointer_grabbed = true;
        NativeSkinBackendEvent started;
        started.kind = NativeSkinBackendEvent::kSelectionMotion;
        started.intent = state_.interaction->hit;
        // The selection motion has to come back with this number to be joined to the drag.
        started.selection_id = state_.interaction->number;
        if (!scene_.outbox.offer(std::move(started))) {
            end_interaction();
            return true;
        }
        if (state_.interaction && state_.interaction->dragging) {
            track_toolbar_drag();
            return true;
        }
        return false;
    }

    if (left_release) {
        NativePointerInteraction& ending = *state_.interaction;
        // The threshold was not passed, so the release goes on to handle_event(), which compares
        // it with the recorded press.
        if (!ending.dragging) {
            state_.interaction.reset();
            return false;
        }
        // Without a joined motion the interaction stays in place after this release, and
        // join_selection_motion() ends it.
        ending.drag_finished = true;
        ending.pointer_x = e.root_x;
        ending.pointer_y = e.root_y;
        if (ending.pointer_grabbed) {
            const auto guard = arm_io_guard(*scene_.connection);
            check_request(
                *scene_.connection,
                xcb_ungrab_pointer_checked(scene_.connection->connection(), e.time).sequence);
            scene_.connection->flush_checked();
            ending.pointer_grabbed = false;
        }
        track_toolbar_drag();
        // track_toolbar_drag() may have ended the interaction, which leaves `ending` dangling, so
        // the state is read again.
        if (state_.interaction && state_.interaction->motion) {
            if (state_.interaction->motion->cancel)
                state_.interaction->motion->cancel->store(false);
            // Reset directly: end_interaction() would set click_consumed for a release that has
            // already come.
            state_.interaction.reset();
        }
        return true;
    }
    // Another button cancels the toolbar interaction; the left press has been dealt with above.
    if (e.type == XCB_BUTTON_PRESS) {
        end_interaction();
        return true;
    }
    // What is left, such as a leave event or the release of another button, is swallowed during an
    // active drag so that it does not disturb the hover state.
    return state_.interaction->dragging && !state_.interaction->drag_finished;
}

// May end the interaction, so callers have to look at state_.interaction again before using it.
void NativeX11Pointer::track_toolbar_drag() {
    if (!interaction_valid()) {
        end_interaction();
        return;
    }
    NativePointerInteraction& drag = *state_.interaction;
    NativeX11Window& toolbar = scene_.presented.window[Linux::SurfaceRole::kToolbar];
    // The area is asked for at the pointer, not at the toolbar, so the toolbar can follow the
    // pointer into another work area.
    const NativeMonitor area = ports_.work_area(drag.pointer_x, drag.pointer_y);
    // A press at 530 on a toolbar at 500 keeps a distance of 30, so a pointer at 700 asks for 670.
    // In an area from 0 to 1000 a toolbar 400 wide is then held at 600.
    const std::int32_t x =
        clamp_into(std::int64_t{drag.pointer_x} + (std::int64_t{drag.toolbar_x} - drag.press_x),
                   area.x, area.width, toolbar.image.width);
    const std::int32_t y =
        clamp_into(std::int64_t{drag.pointer_y} + (std::int64_t{drag.toolbar_y} - drag.press_y),
                   area.y, area.height, toolbar.image.height);
    toolbar.move(x, y);
    state_.dragged_toolbar = PointerPosition{x, y};
    // When the toolbar is held at an edge the pointer goes on moving across it, so the item
    // beneath can change during a drag.
    const std::int32_t hovered = toolbar_item_at_root(drag.pointer_x, drag.pointer_y);
    if (hovered != state_.hovered_toolbar_item) {
        state_.hovered_toolbar_item = hovered;
        ports_.redraw();
    }
}

// Hands a drag the selection motion that was asked for when it started. By then the drag may have
// ended or another may have begun, so number, ticket and anchor must match.
void NativeX11Pointer::join_selection_motion(Linux::NativeSelectionMotion&& motion) {
    NativePointerInteraction* drag = state_.interaction ? &*state_.interaction : nullptr;
    const bool joins = drag != nullptr && drag->dragging && drag->number == motion.id &&
                       drag->hit.ticket == motion.intent.ticket &&
                       Linux::equal_placement(motion.intent.anchor, drag->hit.anchor);
    if (!joins || !motion.cancel) {
        // Only the motion's own flag says no; the capture's handle belongs to the skin.
        if (motion.cancel) motion.cancel->store(false);
        return;
    }
    drag->motion = std::move(motion);
    track_toolbar_drag();
    // The button was released before the motion arrived, so the drag had only been waiting for it
    // and is completed now.
    if (state_.interaction && state_.interaction->drag_finished) end_interaction();
}

void NativeX11Pointer::end_interaction() {
    const std::int32_t hovered_before = state_.hovered_toolbar_item;
    const bool had_pressed = state_.pressed_toolbar_item != -1;
    // Taken out of the state before the requests below, so that a failing ungrab does not leave
    // the interaction behind. Without one, the call still drops a pending press.
    std::optional<NativePointerInteraction> taken = std::exchange(state_.interaction, std::nullopt);
    if (taken) {
        // Only a real drag swallows the coming release; a press that had not passed the threshold
        // has its record dropped below.
        if (taken->dragging) state_.click_consumed = true;
        if (taken->motion && taken->motion->cancel) taken->motion->cancel->store(false);
        // The hover is worked out again from the last known pointer position, as it may be out of
        // date after the interaction.
        state_.hovered_toolbar_item = toolbar_item_at_root(taken->pointer_x, taken->pointer_y);
    }
    state_.drop_press();
    state_.pressed_toolbar_item = -1;
    if (!scene_.connection) return;
    scene_.tooltip.hide();
    // Uses the grab flag of the interaction taken out above; a drag that has finished released its
    // grab at the button release.
    if (taken && taken->pointer_grabbed && scene_.connection->is_connected()) {
        const auto guard = arm_io_guard(*scene_.connection);
        check_request(
            *scene_.connection,
            xcb_ungrab_pointer_checked(scene_.connection->connection(), XCB_CURRENT_TIME).sequence);
        scene_.connection->flush_checked();
    }
    // Redraws only for a visible change, and only while the toolbar is still on screen.
    if ((state_.hovered_toolbar_item != hovered_before || had_pressed) &&
        !scene_.presented.empty() && scene_.presented_frame &&
        scene_.presented.window[Linux::SurfaceRole::kToolbar].mapped)
        ports_.redraw();
}

}  // namespace Tesselink::X11
