// The road of a publication's two windows: made and filled unseen when it is
// staged, swapped in under one server grab once it is current, redrawn for each
// new frame and animation step, moved clear of the soft keyboard, and released
// role by role. Every surface the controller knows of ends in exactly one report.

#include <xcb/xcb.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "display/x11/native_surface_drawing.h"
#include "display/x11/native_x11_surfaces_impl.h"
#include "display/x11/xcb_reply_routines.h"
#include "skin/candidate_frame_composition.h"
#include "skin/native_host_presentation.h"

namespace Tesselink::X11 {

using Linux::NativeSkinBackendEvent;

namespace {

// Core X protocol error code for a request naming a window the server does not know. The swap
// tolerates this error alone, and only for its own windows.
constexpr std::uint8_t kBadWindow = 3;
// How many past releases remember_released holds, so that drop_surface_role can still answer a
// late request for a surface that is already gone.
constexpr std::size_t kReleasedKept = 4;

// Compares three words of the anchor and leaves its revision out, so a newer revision of the same
// frame still matches a press made on the earlier one.
bool same_frame_words(const Linux::NativeInputFrame& frame, const Linux::FrameAnchor& anchor) {
    return frame.session_counter == anchor.session_counter &&
           frame.context_id == anchor.context_id && frame.host_generation == anchor.host_generation;
}

// Grab and ungrab must be tracked: an untracked one could not be told apart from
// a lost request stream.
void send_tracked(NativeXcbConnection& on, std::uint32_t sequence) {
    if (!on.track_checked(sequence)) throw NativeXcbConnectionLost{};
}

}  // namespace

NativeReleaseTarget NativeX11Surfaces::Impl::release_target() {
    return {&outbox, &released, connection.get()};
}

// Appends first and then trims from the front, so the newest entries survive: with 3 held and 2
// arriving, size is 5 and the single oldest one is erased.
void NativeX11Surfaces::Impl::remember_released(std::vector<NativeSkinBackendEvent>&& events) {
    for (NativeSkinBackendEvent& event : events) released.push_back(std::move(event));
    if (released.size() > kReleasedKept)
        released.erase(released.begin(), released.begin() + static_cast<std::ptrdiff_t>(
                                                                released.size() - kReleasedKept));
}

// Raises the role's serial after its window is lost. apply_stage refuses a publication whose
// target still carries the old number, so nothing built for the lost window is staged. At the
// maximum it gives up the connection instead of wrapping to a serial used before.
void NativeX11Surfaces::Impl::fail_serial(std::uint32_t role) {
    if (window_serial[role] == std::numeric_limits<std::uint64_t>::max())
        throw NativeXcbConnectionLost{};
    ++window_serial[role];
    publish_display();
}

// The animating flag is refreshed even without a connection. The request and round trip counts
// then keep their last values, because they are read from the connection object.
void NativeX11Surfaces::Impl::mirror_counters() {
    counters.animating.store(!presented.empty() && presented.animation_armed);
    if (!connection) return;
    const NativeXcbCounters& now = connection->counters();
    counters.round_trips.store(now.round_trips);
    counters.requests.store(now.requests);
}

void NativeX11Surfaces::Impl::apply_stage(NativeX11Pending::Stage& stage) {
    if (!staged.empty()) {
        // The controller stages again before the swap it waits for: that stage
        // fails, the staged pair and everything on screen stay.
        NativeSkinBackendEvent failed;
        failed.kind = NativeSkinBackendEvent::kFailed;
        failed.token = stage.publication->token;
        failed.generation = stage.publication->generation;
        failed.role = Linux::SurfaceRole::kCandidate;
        failed.hidden = true;
        outbox.emit(std::move(failed));
        return;
    }
    // Set before any window exists, so the failure path below already has the pair tied to its
    // publication when it reports and releases it.
    staged.publication = stage.publication;
    const Linux::HostSkinPublication& publication = *stage.publication;
    try {
        {
            NativeXcbInterrupt::Guard guard(connection->interrupt());
            for (std::uint32_t role = 0; role < 2; ++role) {
                staged.window[role].create_surface_window(*connection, screen.visual, screen.depth,
                                                          screen.colormap, role == 1);
                // Resource numbers must not repeat, since a release request finds its surface by
                // comparing identities, and 0 stands for no surface in drop_surface_role. The
                // counter therefore ends the connection at its maximum rather than wrapping to 0.
                if (window_resources == std::numeric_limits<std::uint64_t>::max())
                    throw NativeXcbConnectionLost{};
                const Linux::NativeSurfaceTarget& target =
                    role == 0 ? publication.surfaces.candidate : publication.surfaces.toolbar;
                const std::uint64_t number = counters.connection_number.load();
                // The publication must have been made for the present serial and connection. If it
                // was built while the serial was 4 and fail_serial has since made it 5, the
                // revisions differ and this throws the resource failure, which fails this stage
                // and leaves the connection up.
                if (target.revision != window_serial[role] || target.epoch != number)
                    throw NativeXcbResourceFailed{};
                staged.identity[role] = {++window_resources, window_serial[role], number, 0};
                staged.alive[role] = Linux::make_shared_flag(true);
                if (!connection->watch_flag(staged.alive[role])) throw NativeXcbConnectionLost{};
            }
        }
        // Both windows are drawn before either is reported as staged, so a resource failure while
        // drawing reaches the handler below without a kStaged event having gone out.
        draw_pair(staged, stage.present, false, true);
        outbox.emit(make_surface_event(NativeSkinBackendEvent::kStaged, staged, 0, false));
        outbox.emit(make_surface_event(NativeSkinBackendEvent::kStaged, staged, 1, false));
    } catch (const NativeXcbResourceFailed&) {
        // The failure is emitted while the pair still holds its identities, and only then is the
        // pair released. The local list goes through remember_released so that the cap on kept
        // releases holds.
        outbox.emit(make_surface_event(NativeSkinBackendEvent::kFailed, staged, 0, true));
        std::vector<NativeSkinBackendEvent> gone;
        release_pair(staged, true, {&outbox, &gone, connection.get()});
        remember_released(std::move(gone));
    }
}

// Runs the swap only when the store's current publication is the staged one. With no current
// publication, or a staged pair of another generation, it returns and the screen stays as it is.
// The order of the steps matters: choose the frame, draw, swap under the grab, sort the errors,
// report, then release the former pair.
void NativeX11Surfaces::Impl::present_publication() {
    const std::shared_ptr<const Linux::HostSkinPublication> current = store.load();
    if (!current) return;
    if (!presented.empty() && presented.publication_id() == current->generation) {
        // A new publication object with the generation already on screen needs no new windows: the
        // pair takes the object over and is redrawn in place.
        if (presented.publication != current) {
            presented.publication = current;
            if (presented_frame) draw_pair(presented, *presented_frame, true, false, true);
        }
        return;
    }
    if (staged.empty() || staged.publication_id() != current->generation) return;

    // Picks the frame with the highest revision, so the swap does not step back to an older one.
    // With the publication at 7, the shown frame at 9 and a pending one at 8, the shown frame
    // stays; a pending one at 10 would win. On a tie the publication's frame beats the shown one.
    NativeX11Pending::Present chosen{current->frame, current->mode_status, current->activated,
                                     current->revision, 0};
    bool own_frame = true;
    if (presented_frame && presented_frame->revision > current->revision) {
        chosen = *presented_frame;
        own_frame = false;
    }
    {
        std::lock_guard lock(mutex);
        if (pending.present && pending.present->revision > chosen.revision) {
            chosen = *pending.present;  // shown now, and still taken over next turn
        } else if (own_frame) {
            // Only the publication's own frame starts with sequence 0 and needs the lookup; the
            // shown and pending records bring theirs along. The lookup stays under the mutex
            // together with the pending record.
            chosen.sequence = frames.lookup_frame_number(chosen.frame, chosen.activated);
        }
    }
    // A press or drag refers to the toolbar about to be replaced, so it is ended before the staged
    // pair takes over. The item indexes go back to -1, meaning no item.
    pointer.end_interaction();
    staged.publication = current;
    presented_frame = chosen;
    pointer.state().drop_press();
    pointer.state().hovered_toolbar_item = -1;
    pointer.state().pressed_toolbar_item = -1;
    // Drawn before the server is grabbed, because a grab holds up the other clients of the display
    // and should cover little more than mapping and hiding.
    draw_pair(staged, chosen, false, false);
    const bool toolbar_shown = toolbar_visible(*current->presentation, chosen.activated);

    NativeXcbConnection& on = *connection;
    xcb_connection_t* c = on.connection();
    std::vector<XcbRequestError> errors;
    {
        NativeXcbInterrupt::Guard guard(on.interrupt());
        const NativeX11Placement placement =
            placement_of(Linux::compose_frame_anchor(*current->presentation, chosen.frame));
        const NativeXcbCounters before = on.counters();
        send_tracked(on, xcb_grab_server_checked(c).sequence);
        counters.server_grabs.fetch_add(1);
        try {
            for (std::uint32_t role = 0; role < 2; ++role) {
                NativeX11Window& window = staged.window[role];
                if (window.window == 0) continue;
                const bool has_image = role == 0 ? staged.drawing.candidate.has_value()
                                                 : staged.drawing.toolbar.has_value();
                // The toolbar needs its visibility rule and an image. The candidate needs a shown
                // frame, a caret that is not the screen caret, and an image. A role that misses
                // one of these is hidden but still takes part in the swap.
                const bool show = role == 1 ? toolbar_shown && has_image
                                            : chosen.frame.shown &&
                                                  !is_screen_caret(chosen.frame.caret_anchor) &&
                                                  has_image;
                if (show && window.image.pixels) {
                    if (!window.mapped)
                        check_request(on, xcb_map_window_checked(c, window.window).sequence);
                    // Set before the server has answered. If the window turns out to be gone, the
                    // sync after the ungrab brings back the error and the role is reported as
                    // failed.
                    window.mapped = true;
                } else {
                    window.hide();
                }
                // Recorded for hidden windows too. animation_tick and replace_candidate compare
                // against it to tell whether a window still stands for the presented frame.
                window.placement = placement;
            }
            // The old pair is hidden after the new one is mapped and inside the same grab, so
            // other clients cannot act on a state between the two.
            if (!presented.empty()) {
                presented.window[0].hide();
                presented.window[1].hide();
            }
            send_tracked(on, xcb_ungrab_server_checked(c).sequence);
        } catch (...) {
            // The grab must not outlive a failure, or the other clients of the display stay
            // blocked. The flush is needed because nothing later is sure to send the request, and
            // the tracking result is ignored since the first exception is thrown on.
            if (on.is_connected()) {
                (void)on.track_checked(xcb_ungrab_server_checked(c).sequence);
                xcb_flush(c);
            }
            throw;
        }
        if (!on.sync(NativeXcbConnection::kRoundTripTimeoutMs, errors))
            throw NativeXcbConnectionLost{};
        // The counters run for the whole connection, so the swap's cost is the difference: 140
        // requests before and 152 after store 12.
        counters.swap_round_trips.store(on.counters().round_trips - before.round_trips);
        counters.swap_requests.store(on.counters().requests - before.requests);
    }
    std::array<bool, 2> lost{};
    // An error on a staged window marks that role as lost. One on a former window is accepted
    // without a mark, as that pair is released below anyway. Anything else means the state of the
    // connection is no longer known, and it is given up.
    for (const XcbRequestError& error : errors) {
        bool ours = false;
        if (error.error_code == kBadWindow) {
            for (std::uint32_t role = 0; role < 2; ++role) {
                if (staged.window[role].window != 0 &&
                    error.resource_id == staged.window[role].window) {
                    lost[role] = true;
                    ours = true;
                }
                if (!presented.empty() && presented.window[role].window != 0 &&
                    error.resource_id == presented.window[role].window)
                    ours = true;
            }
        }
        if (!ours) throw NativeXcbConnectionLost{};
    }
    for (std::uint32_t role = 0; role < 2; ++role) {
        NativeX11Window& window = staged.window[role];
        if (window.window == 0) continue;
        if (lost[role]) {
            // The event is built before the window is destroyed, while the pair still describes
            // the surface. The other role is unaffected and can still be applied.
            NativeSkinBackendEvent failed =
                make_surface_event(NativeSkinBackendEvent::kFailed, staged, role, true);
            if (staged.alive[role]) staged.alive[role]->store(false);
            window.destroy();
            if (role == 0)
                staged.drawing.candidate.reset();
            else
                staged.drawing.toolbar.reset();
            outbox.emit(std::move(failed));
            fail_serial(role);
        } else {
            // A role that was hidden on purpose also counts as applied; the last argument tells
            // the controller that it is not visible.
            outbox.emit(
                make_surface_event(NativeSkinBackendEvent::kApplied, staged, role, !window.mapped));
        }
    }

    // From here on presented names the new pair, and the release below works on the former one
    // alone.
    NativeSurfacePair former = std::exchange(presented, std::move(staged));
    {
        std::vector<NativeSkinBackendEvent> gone;
        release_pair(former, false, {&outbox, &gone, connection.get()});
        remember_released(std::move(gone));
    }

    if (kept_roles.present && kept_roles.publication != presented.publication_id()) {
        for (std::uint32_t role = 0; role < 2; ++role) {
            const Linux::RoleTicket& ticket = kept_roles.tickets[role];
            // Tickets without an id are empty slots. With last_reset_connection at 3, a ticket of
            // epoch 2 is reported as released, while one of epoch 4 is passed over. The record is
            // cleared after this one pass either way.
            if (ticket.id == 0 || ticket.epoch > last_reset_connection) continue;
            NativeSkinBackendEvent event;
            event.kind = NativeSkinBackendEvent::kSurfaceReleased;
            event.token = kept_roles.token;
            event.generation = kept_roles.publication;
            event.role = role;
            event.ticket = ticket;
            event.hidden = true;
            outbox.emit(std::move(event));
        }
        kept_roles = {};
    }
}

void NativeX11Surfaces::Impl::take_over_present(NativeX11Pending::Present&& record) {
    // Decides whether a toolbar press survives the new frame: not yet dragging, on an item without
    // a scene action, same activation and mode, same frame words, toolbar still visible. This must
    // be worked out before presented_frame is overwritten, because it compares against the old
    // record; redraw_presented then reads the result.
    continues_interaction = false;
    if (!presented.empty() && presented_frame) {
        const NativeX11PointerState& p = pointer.state();
        continues_interaction =
            p.interaction && !p.interaction->dragging && p.pending_press &&
            p.pressed_toolbar_item >= 0 && !p.press_has_scene_action &&
            record.activated == presented_frame->activated &&
            record.mode_status == presented_frame->mode_status &&
            same_frame_words(record.frame, p.pending_press->anchor) &&
            toolbar_visible(*presented.publication->presentation, record.activated);
    }
    presented_frame = std::move(record);
}

void NativeX11Surfaces::Impl::redraw_presented() {
    if (presented.empty() || !presented_frame) return;
    if (!continues_interaction) pointer.end_interaction();
    draw_pair(presented, *presented_frame, true, false);
    if (!continues_interaction || !pointer.state().pending_press) return;
    // Checked again after drawing, since the redraw may have lost or hidden the toolbar window the
    // press was made on.
    if (presented.empty() || !presented.window[1].mapped) {
        pointer.end_interaction();
        return;
    }
    // The surviving press is stamped anew for the redrawn toolbar. If it was made at revision 12
    // and the toolbar now stands at 13, both the pending press and the interaction's hit move to
    // 13; otherwise they would name a frame that is no longer shown.
    const Linux::FrameAnchor moved = anchor_of(presented.window[1].placement);
    for (Linux::StampedHostIntent* hit :
         {pointer.state().pending_press ? &*pointer.state().pending_press : nullptr,
          pointer.state().interaction ? &pointer.state().interaction->hit : nullptr}) {
        if (hit == nullptr) continue;
        hit->anchor = moved;
        hit->intent.stamp.revision = moved.revision;
    }
}

void NativeX11Surfaces::Impl::drop_surface_role(const NativeSurfaceRelease& entry) {
    // Roles are 0 and 1 and index two-element arrays, so a larger value must stop here.
    if (entry.role > 1 || entry.identity.resource == 0) return;
    const std::uint32_t role = entry.role;
    const auto holds = [&](const NativeSurfacePair& pair) {
        return !pair.empty() && pair.publication_id() == entry.publication &&
               pair.identity[role] == entry.identity;
    };
    NativeSurfacePair* pair = holds(presented) ? &presented : holds(staged) ? &staged : nullptr;
    if (pair == nullptr) {
        const Linux::RoleTicket ticket = role_ticket(entry.identity);
        // The surface is in neither pair, so it may have been released before. A remembered event
        // is sent again with its original token; without one the token keeps its default.
        const auto known = std::find_if(released.begin(), released.end(), [&](const auto& event) {
            return event.generation == entry.publication && event.role == role &&
                   event.ticket == ticket;
        });
        // With last_reset_connection at 2, an unknown surface of connection 3 gets no answer,
        // while one of connection 2 is confirmed as released, because its windows went with that
        // connection.
        if (entry.identity.connection > last_reset_connection && known == released.end()) return;
        NativeSkinBackendEvent event;
        if (known != released.end()) event = *known;
        event.kind = NativeSkinBackendEvent::kSurfaceReleased;
        event.generation = entry.publication;
        event.role = role;
        event.ticket = ticket;
        event.hidden = true;
        outbox.emit(std::move(event));
        return;
    }
    // The tooltip stands by the presented toolbar: it goes with it.
    if (pair == &presented && role == Linux::SurfaceRole::kToolbar) tooltip.hide();
    if (pair->alive[role]) pair->alive[role]->store(false);
    const std::shared_ptr<const Linux::HostSkinPublication> current = store.load();
    const bool is_current = current && current->generation == entry.publication;
    // A staged pair that is not current is given up whole: the dropped role is reported as failed
    // and release_pair deals with the rest.
    if (!is_current && pair == &staged) {
        outbox.emit(make_surface_event(NativeSkinBackendEvent::kFailed, staged, role, true));
        std::vector<NativeSkinBackendEvent> gone;
        release_pair(staged, true, {&outbox, &gone, connection.get()});
        remember_released(std::move(gone));
        return;
    }
    // Losing a surface of the current publication is a failure, and fail_serial then moves the
    // serial on. For an outdated publication the same loss is an ordinary release.
    const std::uint32_t kind =
        is_current ? NativeSkinBackendEvent::kFailed : NativeSkinBackendEvent::kSurfaceReleased;
    NativeSkinBackendEvent event = make_surface_event(kind, *pair, role, true);
    pair->window[role].destroy();
    if (role == 1) {
        pair->drawing.toolbar.reset();
        pair->drawing.toolbar_key.reset();
    } else {
        // Animation steps are composed from this cache and drawn into the window just destroyed,
        // so both the cache and the armed flag go with it.
        pair->drawing.candidate.reset();
        pair->drawing.empty_cache();
        pair->animation_armed = false;
    }
    if (is_current) {
        outbox.emit(std::move(event));
        fail_serial(role);
    } else {
        // The copy for later requests is taken first, because the emit below moves the event away.
        remember_released({event});
        outbox.emit(std::move(event));
    }
}

void NativeX11Surfaces::Impl::animation_tick() {
    if (presented.empty() || !presented_frame || !presented.animation_armed ||
        steady_clock_ns() < presented.animation_deadline_ns)
        return;
    const std::shared_ptr<const Linux::HostSkinPublication> current = store.load();
    NativeX11Window& window = presented.window[0];
    // A step may be drawn only over the frame it was composed for: same publication, window
    // mapped, same sequence, same placement. Otherwise the animation is disarmed, so an old
    // picture cannot cover a newer frame.
    const bool still =
        current && current->generation == presented.publication_id() && window.mapped &&
        presented_frame->sequence == presented.composed_sequence &&
        placement_of(Linux::compose_frame_anchor(*presented.publication->presentation,
                                                 presented_frame->frame)) == window.placement;
    if (!still) {
        presented.animation_armed = false;
        presented.drawing.empty_cache();
        return;
    }
    std::optional<Linux::NativeCandidateImage> image =
        compose_candidate(presented, *presented_frame, 0);
    if (!image) {
        presented.drawing.empty_cache();
        presented.animation_armed = false;
        return;
    }
    try {
        NativeXcbInterrupt::Guard guard(connection->interrupt());
        // Uses the window's present origin, so a step changes the picture and leaves the position
        // alone.
        window.present_image(pixel_image_of(*image), window.x, window.y, window.placement);
        // The step does not wait for the server's verdict; settle_deferred_checks picks up errors
        // later, matching them by role and window id.
        deferred.defer(*connection, Linux::SurfaceRole::kCandidate, window.window,
                       steady_clock_ns());
        presented.drawing.candidate = std::move(image);
        counters.animation_steps.fetch_add(1);
    } catch (const NativeXcbResourceFailed&) {
        presented.animation_armed = false;
        drop_surface_role({presented.publication_id(), 0, presented.identity[0]});
    }
}

// Handles the late errors of pictures sent without waiting. The loop runs only when a check
// failed, and finish comes last because drew_in is still being asked inside the loop.
void NativeX11Surfaces::Impl::settle_deferred_checks() {
    const bool failed = deferred.settle(*connection, steady_clock_ns());
    for (std::uint32_t role = 0; failed && role < 2; ++role) {
        NativeX11Window& window = presented.window[role];
        // A window destroyed or replaced since took its pictures' errors along.
        if (presented.empty() || !deferred.drew_in(role, window.window)) continue;
        if (role == Linux::SurfaceRole::kToolbar) tooltip.hide();
        if (presented.alive[role]) presented.alive[role]->store(false);
        if (role == Linux::SurfaceRole::kCandidate) presented.animation_armed = false;
        window.destroy();
        outbox.emit(make_surface_event(NativeSkinBackendEvent::kFailed, presented, role, true));
        fail_serial(role);
    }
    deferred.finish(*connection, failed);
}

// Moves the candidate window without redrawing it. If the window's placement is not that of the
// presented frame, it is left alone, since its picture belongs to another frame.
void NativeX11Surfaces::Impl::replace_candidate() {
    if (presented.empty() || !presented_frame || !presented.drawing.candidate ||
        !presented.window[0].mapped)
        return;
    NativeX11Window& window = presented.window[0];
    if (placement_of(Linux::compose_frame_anchor(*presented.publication->presentation,
                                                 presented_frame->frame)) != window.placement)
        return;
    try {
        const PointerPosition origin = place_candidate(presented, *presented_frame);
        // Without a real change no request is sent, and a press or hover on the candidate is kept.
        if (origin.x == window.x && origin.y == window.y) return;
        // The window moves away under the pointer, so a press or hover on it may no longer point
        // at the same candidate. A press on the toolbar, role 1, is kept.
        if (pointer.state().pending_press && pointer.state().pending_press->role == 0)
            pointer.state().pending_press.reset();
        pointer.state().hover.reset();
        window.move(origin.x, origin.y);
    } catch (const NativeXcbResourceFailed&) {
        drop_surface_role({presented.publication_id(), 0, presented.identity[0]});
    }
}

}  // namespace Tesselink::X11
