// The road of a publication's two windows: made and filled unseen when it is
// staged, swapped in under one server grab once it is current, redrawn for each
// new frame and animation step, moved clear of the soft keyboard, and released
// role by role. Every surface the controller knows of ends in exactly one report.

#include <xcb/xcb.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "display/x11/native_event_outbox.h"
#include "display/x11/native_frame_sequence.h"
#include "display/x11/native_surface_drawing.h"
#include "display/x11/native_x11_counters.h"
#include "display/x11/native_x11_desktop.h"
#include "display/x11/native_x11_pointer.h"
#include "display/x11/native_x11_popups.h"
#include "display/x11/native_x11_screen.h"
#include "display/x11/native_x11_tooltip.h"
#include "display/x11/native_x11_windows.h"
#include "display/x11/native_xcb_connection.h"
#include "display/x11/xcb_reply_routines.h"
#include "skin/candidate_frame_composition.h"
#include "skin/native_host_presentation.h"

namespace Tesselink::X11 {

using Linux::NativeSkinBackendEvent;

namespace {

// BadWindow in the core X protocol. It is the one error a swap survives, and only when it names a
// window of the staged or the presented pair.
constexpr std::uint8_t kBadWindow = 3;
// Bound on released_. drop_surface_role looks there for the role it is asked about, so a role
// pushed out by later releases can no longer be answered from its old event.
constexpr std::size_t kReleasedKept = 4;

// The revision is left out on purpose: a press may outlive a newer frame that agrees in these
// three words, and redraw_presented then stamps it with the new revision.
bool same_frame_words(const Linux::NativeInputFrame& frame, const Linux::FrameAnchor& anchor) {
    return frame.session_counter == anchor.session_counter &&
           frame.context_id == anchor.context_id && frame.host_generation == anchor.host_generation;
}

// Grab and ungrab must be tracked: an untracked one could not be told apart from
// a lost request stream.
void send_tracked(NativeXcbConnection& on, std::uint32_t sequence) {
    // A refusal to track counts as a lost connection, not as a failed resource, so the catch
    // blocks for NativeXcbResourceFailed in this file let it pass.
    if (!on.track_checked(sequence)) throw NativeXcbConnectionLost{};
}

// Carries the token alone; generation, role and ticket keep their defaults, because the retirement
// concerns a publication and not one window.
NativeSkinBackendEvent retired_event(std::uint64_t token) {
    NativeSkinBackendEvent event;
    event.kind = NativeSkinBackendEvent::kRetired;
    event.token = token;
    return event;
}

}  // namespace

NativeX11Windows::NativeX11Windows(Scene scene, Ports ports)
    : scene_(scene), ports_(std::move(ports)) {}

NativeX11Windows::~NativeX11Windows() = default;

// The result names publication, role and identity together, which is what drop_surface_role needs
// to recognise the same window later. The presented pair is searched before the staged one.
std::optional<NativeSurfaceRelease> NativeX11Windows::role_of(std::uint32_t window) const {
    // Zero is the value of a role without a window. Without this test it would match such a role
    // in either pair.
    if (window == 0) return std::nullopt;
    for (const NativeSurfacePair* pair : {&presented_, &staged_}) {
        if (pair->empty()) continue;
        for (std::uint32_t role = 0; role < 2; ++role)
            if (pair->window[role].window == window)
                return NativeSurfaceRelease{pair->publication_id(), role, pair->identity[role]};
    }
    return std::nullopt;
}

// The earlier of two wake-up times. With an animation step at 500 and a settling at 300 the result
// is 300; with only one of them set it is that one, and with neither there is no deadline.
std::optional<std::uint64_t> NativeX11Windows::deadline() const {
    std::optional<std::uint64_t> deadline_ns;
    // The next step of an animated candidate window.
    if (!presented_.empty() && presented_.animation_armed)
        deadline_ns = presented_.animation_deadline_ns;
    // The round trip that settles pictures sent without one, once frames stop.
    if (const std::optional<std::uint64_t> settle =
            scene_.connection ? deferred_.deadline(*scene_.connection) : std::nullopt)
        deadline_ns = std::min(deadline_ns.value_or(*settle), *settle);
    return deadline_ns;
}

// Both serials start from the connection number and count up from there in fail_serial. On
// connection 3 they are {3, 3}; after one toolbar failure {3, 4}, and a stage whose toolbar target
// still says 3 is refused.
void NativeX11Windows::reset_serials(std::uint64_t connection_number) {
    window_serial_.fill(connection_number);
}

// Ownership of both pairs passes to the caller; nothing is destroyed or reported here. The flag is
// cleared because a press cannot be carried on without the toolbar it was made on.
NativeX11Windows::Lost NativeX11Windows::take_pairs() {
    continues_interaction_ = false;
    return {std::move(presented_), std::move(staged_)};
}

// Identities and tickets numbered up to this connection count as gone from now on:
// drop_surface_role answers for them even without a remembered event, and the next swap reports
// the kept ones.
void NativeX11Windows::note_reset_connection() {
    last_reset_connection_ = scene_.counters.connection_number.load();
}

// Copies the numbers and tickets, so the record does not depend on the publication staying alive.
// The tickets are in role order, candidate 0 and toolbar 1, as the loop in present_publication
// reads them.
void NativeX11Windows::keep_roles(const Linux::HostSkinPublication& current) {
    kept_roles_.publication = current.generation;
    kept_roles_.token = current.token;
    kept_roles_.tickets = {current.candidate_ticket, current.toolbar_ticket};
    kept_roles_.present = true;
}

// The events collected in `gone` are remembered, so that a later drop_surface_role for a role of
// this pair finds its token and ticket.
void NativeX11Windows::release(NativeSurfacePair& pair, bool report_generation) {
    std::vector<NativeSkinBackendEvent> gone;
    release_pair(pair, report_generation, {&scene_.outbox, &gone, scene_.connection.get()});
    remember_released(std::move(gone));
}

// Appends first and then cuts from the front, so the oldest go. With three kept and two new ones
// there are five, and the first is erased.
void NativeX11Windows::remember_released(std::vector<NativeSkinBackendEvent>&& events) {
    for (NativeSkinBackendEvent& event : events) released_.push_back(std::move(event));
    if (released_.size() > kReleasedKept)
        released_.erase(
            released_.begin(),
            released_.begin() + static_cast<std::ptrdiff_t>(released_.size() - kReleasedKept));
}

// Raising the serial makes apply_stage refuse publications whose target for this role was made for
// the window that failed. The new value is in place before publish_display runs.
void NativeX11Windows::fail_serial(std::uint32_t role) {
    // A wrapped serial could equal one an old target still carries, so the end of the range is
    // treated like a lost connection.
    if (window_serial_[role] == std::numeric_limits<std::uint64_t>::max())
        throw NativeXcbConnectionLost{};
    ++window_serial_[role];
    ports_.publish_display();
}

// The animation flag is stored even without a connection; the request and round trip counts then
// keep their last values.
void NativeX11Windows::mirror_counters() {
    scene_.counters.animating.store(!presented_.empty() && presented_.animation_armed);
    if (!scene_.connection) return;
    const NativeXcbCounters& now = scene_.connection->counters();
    scene_.counters.round_trips.store(now.round_trips);
    scene_.counters.requests.store(now.requests);
}

// Makes both windows, checks that the publication was meant for them, and draws them unmapped.
// Success is answered by one kStaged for each role, a resource failure by a single kFailed and the
// release of the pair. A lost connection is not caught here and leaves staged_ for the caller to
// deal with.
void NativeX11Windows::apply_stage(NativeX11Pending::Stage& stage) {
    if (!staged_.empty()) {
        // The controller stages again before the swap it waits for: that stage
        // fails, the staged pair and everything on screen stay.
        NativeSkinBackendEvent failed;
        // Filled in by hand because staged_ holds another publication; an event made from that
        // pair would name the wrong one.
        failed.kind = NativeSkinBackendEvent::kFailed;
        failed.token = stage.publication->token;
        failed.generation = stage.publication->generation;
        failed.role = Linux::SurfaceRole::kCandidate;
        failed.hidden = true;
        scene_.outbox.emit(std::move(failed));
        return;
    }
    // Set before the first step that can fail, since the catch block builds its event from
    // staged_.
    staged_.publication = stage.publication;
    const Linux::HostSkinPublication& publication = *stage.publication;
    try {
        {
            NativeXcbInterrupt::Guard guard(scene_.connection->interrupt());
            for (std::uint32_t role = 0; role < 2; ++role) {
                staged_.window[role].create_surface_window(*scene_.connection, scene_.screen.visual,
                                                           scene_.screen.depth,
                                                           scene_.screen.colormap, role == 1);
                // Resource numbers must neither wrap nor be zero: drop_surface_role reads resource
                // 0 as no window at all. The increment below makes the first one handed out
                // nonzero.
                if (window_resources_ == std::numeric_limits<std::uint64_t>::max())
                    throw NativeXcbConnectionLost{};
                const Linux::NativeSurfaceTarget& target =
                    role == 0 ? publication.surfaces.candidate : publication.surfaces.toolbar;
                const std::uint64_t number = scene_.counters.connection_number.load();
                // The target has to name the serial and the connection of this moment. A
                // publication prepared before a role failed or before a reconnect no longer
                // matches, and the whole stage fails.
                if (target.revision != window_serial_[role] || target.epoch != number)
                    throw NativeXcbResourceFailed{};
                staged_.identity[role] = {++window_resources_, window_serial_[role], number, 0};
                // The flag is shared with the connection, which watches it. Code here that gives
                // up a single window stores false in it before destroying the window.
                staged_.alive[role] = Linux::make_shared_flag(true);
                if (!scene_.connection->watch_flag(staged_.alive[role]))
                    throw NativeXcbConnectionLost{};
            }
        }
        // Drawing comes before both reports, so a resource failure while drawing gives a kFailed
        // and no kStaged.
        draw_pair(staged_, stage.present, false, true);
        scene_.outbox.emit(make_surface_event(NativeSkinBackendEvent::kStaged, staged_, 0, false));
        scene_.outbox.emit(make_surface_event(NativeSkinBackendEvent::kStaged, staged_, 1, false));
    } catch (const NativeXcbResourceFailed&) {
        // The event is made before the release, while the pair still holds the identity it
        // describes.
        scene_.outbox.emit(make_surface_event(NativeSkinBackendEvent::kFailed, staged_, 0, true));
        release(staged_, true);
    }
}

// Acts only when the store's publication differs from what is shown. A staged pair of that
// generation is drawn with the newest frame, mapped while the old pair is hidden, checked for
// errors in one round trip and then made the presented pair.
void NativeX11Windows::present_publication() {
    const std::shared_ptr<const Linux::HostSkinPublication> current = scene_.store.load();
    if (!current) return;
    // The same generation can come back as a new object. It is adopted and redrawn in the windows
    // already shown, without a swap.
    if (!presented_.empty() && presented_.publication_id() == current->generation) {
        if (presented_.publication != current) {
            presented_.publication = current;
            if (presented_frame_) draw_pair(presented_, *presented_frame_, true, false, true);
        }
        return;
    }
    // Without a staged pair for the current generation nothing changes, and the old windows stay
    // up.
    if (staged_.empty() || staged_.publication_id() != current->generation) return;

    // The publication's own frame is only the starting choice; a higher revision wins. With
    // publication 5, presented 7 and pending 9 the pending frame is shown; with pending 6 it is
    // the presented one.
    NativeX11Pending::Present chosen{current->frame, current->mode_status, current->activated,
                                     current->revision, 0};
    bool own_frame = true;
    if (presented_frame_ && presented_frame_->revision > current->revision) {
        chosen = *presented_frame_;
        own_frame = false;
    }
    {
        // The pending record is shared, so it is read under the mutex and copied, not taken.
        std::lock_guard lock(scene_.mutex);
        if (scene_.pending.present && scene_.pending.present->revision > chosen.revision) {
            chosen = *scene_.pending.present;  // shown now, and still taken over next turn
        } else if (own_frame) {
            // Only a frame from the publication needs its number looked up, as it was set to 0
            // above; the others bring their own. animation_tick compares this number with the one
            // last composed.
            chosen.sequence = scene_.frames.lookup_frame_number(chosen.frame, chosen.activated);
        }
    }
    // Press, hover and interaction refer to the windows about to go, so they end before the new
    // pair is drawn and shown.
    scene_.pointer.end_interaction();
    staged_.publication = current;
    presented_frame_ = chosen;
    scene_.pointer.state().drop_press();
    scene_.pointer.state().hovered_toolbar_item = -1;
    scene_.pointer.state().pressed_toolbar_item = -1;
    // Drawn before the grab, so that other clients are held up only for the mapping and hiding,
    // not for the pixels.
    draw_pair(staged_, chosen, false, false);
    const bool toolbar_shown = toolbar_visible(*current->presentation, chosen.activated);

    NativeXcbConnection& on = *scene_.connection;
    xcb_connection_t* c = on.connection();
    std::vector<XcbRequestError> errors;
    {
        NativeXcbInterrupt::Guard guard(on.interrupt());
        const NativeX11Placement placement =
            placement_of(Linux::compose_frame_anchor(*current->presentation, chosen.frame));
        // Taken before the grab, so that the differences stored after the sync give the cost of
        // this swap alone.
        const NativeXcbCounters before = on.counters();
        // While the server is grabbed it handles no other client's requests, so a window manager
        // or compositor cannot act on a state with both pairs or neither on screen.
        send_tracked(on, xcb_grab_server_checked(c).sequence);
        scene_.counters.server_grabs.fetch_add(1);
        try {
            for (std::uint32_t role = 0; role < 2; ++role) {
                NativeX11Window& window = staged_.window[role];
                if (window.window == 0) continue;
                const bool has_image = role == 0 ? staged_.drawing.candidate.has_value()
                                                 : staged_.drawing.toolbar.has_value();
                // The toolbar depends on the presentation and the activation, the candidate window
                // on the frame being shown and on its caret anchor. Both also need a composed
                // image.
                const bool show = role == 1 ? toolbar_shown && has_image
                                            : chosen.frame.shown &&
                                                  !is_screen_caret(chosen.frame.caret_anchor) &&
                                                  has_image;
                // has_image speaks of the composed drawing, this test of the image the window
                // itself holds. Both must be there, or an empty window would be mapped.
                if (show && window.image.pixels) {
                    if (!window.mapped)
                        check_request(on, xcb_map_window_checked(c, window.window).sequence);
                    window.mapped = true;
                } else {
                    window.hide();
                }
                // Hidden windows get the placement too: animation_tick and replace_candidate
                // compare it with the frame's anchor to see whether the window still belongs to
                // that frame.
                window.placement = placement;
            }
            // The old pair is hidden after the new one is mapped, so no moment without windows
            // lies between them.
            if (!presented_.empty()) {
                presented_.window[0].hide();
                presented_.window[1].hide();
            }
            send_tracked(on, xcb_ungrab_server_checked(c).sequence);
        } catch (...) {
            // The grab must not outlive a failure, or the other clients would stay frozen. The
            // flush is needed because the rethrow skips the sync that would have sent the request.
            // On a broken connection the server ends the grab itself.
            if (on.is_connected()) {
                (void)on.track_checked(xcb_ungrab_server_checked(c).sequence);
                xcb_flush(c);
            }
            throw;
        }
        if (!on.sync(NativeXcbConnection::kRoundTripTimeoutMs, errors))
            throw NativeXcbConnectionLost{};
        scene_.counters.swap_round_trips.store(on.counters().round_trips - before.round_trips);
        scene_.counters.swap_requests.store(on.counters().requests - before.requests);
    }
    std::array<bool, 2> lost{};
    // BadWindow on a staged window costs that role; on a presented window it does no harm, since
    // that pair is released below. An error of another kind or for an unknown window ends the
    // connection.
    for (const XcbRequestError& error : errors) {
        bool ours = false;
        if (error.error_code == kBadWindow) {
            for (std::uint32_t role = 0; role < 2; ++role) {
                if (staged_.window[role].window != 0 &&
                    error.resource_id == staged_.window[role].window) {
                    lost[role] = true;
                    ours = true;
                }
                if (!presented_.empty() && presented_.window[role].window != 0 &&
                    error.resource_id == presented_.window[role].window)
                    ours = true;
            }
        }
        if (!ours) throw NativeXcbConnectionLost{};
    }
    // Answers for each staged window that exists: kFailed when the server had lost it, else
    // kApplied, marked hidden when it was left unmapped. One lost role does not stop the other
    // from being applied.
    for (std::uint32_t role = 0; role < 2; ++role) {
        NativeX11Window& window = staged_.window[role];
        if (window.window == 0) continue;
        if (lost[role]) {
            NativeSkinBackendEvent failed =
                make_surface_event(NativeSkinBackendEvent::kFailed, staged_, role, true);
            if (staged_.alive[role]) staged_.alive[role]->store(false);
            window.destroy();
            if (role == 0)
                staged_.drawing.candidate.reset();
            else
                staged_.drawing.toolbar.reset();
            scene_.outbox.emit(std::move(failed));
            fail_serial(role);
        } else {
            scene_.outbox.emit(make_surface_event(NativeSkinBackendEvent::kApplied, staged_, role,
                                                  !window.mapped));
        }
    }

    // The new pair takes its place before the former one is released; the former windows are
    // already hidden by then.
    NativeSurfacePair former = std::exchange(presented_, std::move(staged_));
    release(former, false);

    // Settles the roles recorded by keep_roles once a different generation is on screen. Tickets
    // with id 0 are skipped, as are those newer than the last reset: after a reset of connection
    // 2, epoch 2 is reported and epoch 3 is not. Clearing the record keeps the reports from being
    // repeated.
    if (kept_roles_.present && kept_roles_.publication != presented_.publication_id()) {
        for (std::uint32_t role = 0; role < 2; ++role) {
            const Linux::RoleTicket& ticket = kept_roles_.tickets[role];
            if (ticket.id == 0 || ticket.epoch > last_reset_connection_) continue;
            NativeSkinBackendEvent event;
            event.kind = NativeSkinBackendEvent::kSurfaceReleased;
            event.token = kept_roles_.token;
            event.generation = kept_roles_.publication;
            event.role = role;
            event.ticket = ticket;
            event.hidden = true;
            scene_.outbox.emit(std::move(event));
        }
        kept_roles_ = {};
    }
}

// Decides whether a toolbar press survives the new frame: it must not be a drag or have a scene
// action, and activation, mode and the three frame words must be unchanged with the toolbar still
// visible. The old frame is needed for this, so it is replaced last. redraw_presented reads the
// result.
void NativeX11Windows::take_over_present(NativeX11Pending::Present&& record) {
    continues_interaction_ = false;
    if (!presented_.empty() && presented_frame_) {
        const NativeX11PointerState& p = scene_.pointer.state();
        continues_interaction_ =
            p.interaction && !p.interaction->dragging && p.pending_press &&
            p.pressed_toolbar_item >= 0 && !p.press_has_scene_action &&
            record.activated == presented_frame_->activated &&
            record.mode_status == presented_frame_->mode_status &&
            same_frame_words(record.frame, p.pending_press->anchor) &&
            toolbar_visible(*presented_.publication->presentation, record.activated);
    }
    presented_frame_ = std::move(record);
}

// Redraws the shown pair with the frame taken over before. Unless take_over_present let the press
// continue, the interaction ends before drawing.
void NativeX11Windows::redraw_presented() {
    if (presented_.empty() || !presented_frame_) return;
    if (!continues_interaction_) scene_.pointer.end_interaction();
    draw_pair(presented_, *presented_frame_, true, false);
    if (!continues_interaction_ || !scene_.pointer.state().pending_press) return;
    // Asked again after drawing, because the press can only go on if the toolbar is still mapped.
    if (presented_.empty() || !presented_.window[1].mapped) {
        scene_.pointer.end_interaction();
        return;
    }
    // The press and the running interaction still carry the anchor of the earlier frame. Both get
    // the one now shown, and its revision goes into the intent's stamp so that the two agree.
    const Linux::FrameAnchor moved = anchor_of(presented_.window[1].placement);
    for (Linux::StampedHostIntent* hit :
         {scene_.pointer.state().pending_press ? &*scene_.pointer.state().pending_press : nullptr,
          scene_.pointer.state().interaction ? &scene_.pointer.state().interaction->hit
                                             : nullptr}) {
        if (hit == nullptr) continue;
        hit->anchor = moved;
        hit->intent.stamp.revision = moved.revision;
    }
}

// Gives up one window and reports it. What follows depends on who holds it: neither pair, a staged
// pair not yet current, the current publication, or one already replaced.
void NativeX11Windows::drop_surface_role(const NativeSurfaceRelease& entry) {
    if (entry.role > 1 || entry.identity.resource == 0) return;
    const std::uint32_t role = entry.role;
    // Publication and full identity must match, so a late request for an earlier window cannot
    // destroy the one that took over its role.
    const auto holds = [&](const NativeSurfacePair& pair) {
        return !pair.empty() && pair.publication_id() == entry.publication &&
               pair.identity[role] == entry.identity;
    };
    NativeSurfacePair* pair = holds(presented_) ? &presented_ : holds(staged_) ? &staged_ : nullptr;
    if (pair == nullptr) {
        const Linux::RoleTicket ticket = role_ticket(entry.identity);
        const auto known = std::find_if(released_.begin(), released_.end(), [&](const auto& event) {
            return event.generation == entry.publication && event.role == role &&
                   event.ticket == ticket;
        });
        // An unknown role from a connection after the last reset gets no answer. With the last
        // reset at 2, an identity from connection 3 is ignored here and one from connection 2 is
        // still reported as released.
        if (entry.identity.connection > last_reset_connection_ && known == released_.end()) return;
        NativeSkinBackendEvent event;
        // The remembered event supplies the token, which the request does not carry. Kind and
        // hidden are then overwritten, so even a remembered failure is reported as a release.
        if (known != released_.end()) event = *known;
        event.kind = NativeSkinBackendEvent::kSurfaceReleased;
        event.generation = entry.publication;
        event.role = role;
        event.ticket = ticket;
        event.hidden = true;
        scene_.outbox.emit(std::move(event));
        return;
    }
    // The tooltip stands by the presented toolbar: it goes with it.
    if (pair == &presented_ && role == Linux::SurfaceRole::kToolbar) scene_.tooltip.hide();
    if (pair->alive[role]) pair->alive[role]->store(false);
    const std::shared_ptr<const Linux::HostSkinPublication> current = scene_.store.load();
    const bool is_current = current && current->generation == entry.publication;
    // Before its publication is current, a staged pair stands or falls as a whole: losing one role
    // fails that role and releases both windows.
    if (!is_current && pair == &staged_) {
        scene_.outbox.emit(
            make_surface_event(NativeSkinBackendEvent::kFailed, staged_, role, true));
        release(staged_, true);
        return;
    }
    // A role of the current publication fails and raises its serial, so that a replacement has to
    // be staged for the new one. A role of a replaced publication is only reported as released.
    const std::uint32_t kind =
        is_current ? NativeSkinBackendEvent::kFailed : NativeSkinBackendEvent::kSurfaceReleased;
    NativeSkinBackendEvent event = make_surface_event(kind, *pair, role, true);
    pair->window[role].destroy();
    if (role == 1) {
        pair->drawing.toolbar.reset();
        pair->drawing.toolbar_key.reset();
    } else {
        // Image, cache and animation go with the window, so animation_tick finds nothing armed and
        // does not draw into it.
        pair->drawing.candidate.reset();
        pair->drawing.empty_cache();
        pair->animation_armed = false;
    }
    if (is_current) {
        scene_.outbox.emit(std::move(event));
        fail_serial(role);
    } else {
        // Remembered as a copy before the event is moved out, so that a repeated request finds it.
        remember_released({event});
        scene_.outbox.emit(std::move(event));
    }
}

// Draws one step of the candidate animation when its time has come. Only the pixels change;
// position and placement are passed back as the window has them.
void NativeX11Windows::animation_tick() {
    if (presented_.empty() || !presented_frame_ || !presented_.animation_armed ||
        ports_.now_ns() < presented_.animation_deadline_ns)
        return;
    const std::shared_ptr<const Linux::HostSkinPublication> current = scene_.store.load();
    NativeX11Window& window = presented_.window[0];
    // A step is drawn only over the very frame that was composed last, for the current publication
    // and at an unchanged placement. Otherwise a stale picture could cover newer content, so the
    // animation stops and its cache is emptied.
    const bool still =
        current && current->generation == presented_.publication_id() && window.mapped &&
        presented_frame_->sequence == presented_.composed_sequence &&
        placement_of(Linux::compose_frame_anchor(*presented_.publication->presentation,
                                                 presented_frame_->frame)) == window.placement;
    if (!still) {
        presented_.animation_armed = false;
        presented_.drawing.empty_cache();
        return;
    }
    std::optional<Linux::NativeCandidateImage> image =
        compose_candidate(presented_, *presented_frame_, 0);
    if (!image) {
        presented_.drawing.empty_cache();
        presented_.animation_armed = false;
        return;
    }
    try {
        NativeXcbInterrupt::Guard guard(scene_.connection->interrupt());
        window.present_image(pixel_image_of(*image), window.x, window.y, window.placement);
        // No round trip is made for each step. The check is put off, and settle_deferred_checks
        // later finds whether the server refused a picture.
        deferred_.defer(*scene_.connection, Linux::SurfaceRole::kCandidate, window.window,
                        ports_.now_ns());
        // Stored only after the upload call has returned, so a resource failure thrown there
        // leaves the earlier image in the record.
        presented_.drawing.candidate = std::move(image);
        scene_.counters.animation_steps.fetch_add(1);
    } catch (const NativeXcbResourceFailed&) {
        presented_.animation_armed = false;
        drop_surface_role({presented_.publication_id(), 0, presented_.identity[0]});
    }
}

// One check covers all pictures sent since the last one, so a failure is not tied to a single
// role. Every presented role drawn in during that time, and still in the same window, is destroyed
// and reported as failed.
void NativeX11Windows::settle_deferred_checks() {
    const bool failed = deferred_.settle(*scene_.connection, ports_.now_ns());
    for (std::uint32_t role = 0; failed && role < 2; ++role) {
        NativeX11Window& window = presented_.window[role];
        // A window destroyed or replaced since took its pictures' errors along.
        if (presented_.empty() || !deferred_.drew_in(role, window.window)) continue;
        if (role == Linux::SurfaceRole::kToolbar) scene_.tooltip.hide();
        if (presented_.alive[role]) presented_.alive[role]->store(false);
        if (role == Linux::SurfaceRole::kCandidate) presented_.animation_armed = false;
        window.destroy();
        scene_.outbox.emit(
            make_surface_event(NativeSkinBackendEvent::kFailed, presented_, role, true));
        fail_serial(role);
    }
    // Comes last because the loop still asks deferred_ which windows were drawn in.
    deferred_.finish(*scene_.connection, failed);
}

// Moves the shown candidate window to where place_candidate now wants it, without drawing again.
// It does nothing when the window's placement differs from the frame's, as that calls for a redraw
// and not a move.
void NativeX11Windows::replace_candidate() {
    if (presented_.empty() || !presented_frame_ || !presented_.drawing.candidate ||
        !presented_.window[0].mapped)
        return;
    NativeX11Window& window = presented_.window[0];
    if (placement_of(Linux::compose_frame_anchor(*presented_.publication->presentation,
                                                 presented_frame_->frame)) != window.placement)
        return;
    try {
        const PointerPosition origin = place_candidate(presented_, *presented_frame_);
        if (origin.x == window.x && origin.y == window.y) return;
        // A press on the candidate window and the hover were taken at the old position, so they
        // are dropped before the move. A press on the toolbar stays.
        if (scene_.pointer.state().pending_press && scene_.pointer.state().pending_press->role == 0)
            scene_.pointer.state().pending_press.reset();
        scene_.pointer.state().hover.reset();
        window.move(origin.x, origin.y);
    } catch (const NativeXcbResourceFailed&) {
        drop_surface_role({presented_.publication_id(), 0, presented_.identity[0]});
    }
}

// Takes the retired token once and settles what is waiting under it. If that token belongs to the
// presented pair, no event is sent here and the pair stays on screen.
void NativeX11Windows::apply_retire(NativeX11Pending& taken) {
    if (!taken.retired) return;
    const std::uint64_t token = *std::exchange(taken.retired, std::nullopt);
    // Worked out before the stage is dropped, because a stage and a staged pair can share the
    // token and then both have to go.
    const bool staged_belongs = !staged_.empty() && staged_.publication->token == token;
    if (taken.stage && taken.stage->publication->token == token) {
        // The stage of that publication is dropped unanswered: the retirement answers it.
        taken.stage.reset();
        scene_.outbox.emit(retired_event(token));
        if (staged_belongs) release(staged_, true);
    } else if (staged_belongs) {
        release(staged_, true);
    } else if (presented_.empty() || presented_.publication->token != token) {
        // Nothing of it is shown or pending.
        scene_.outbox.emit(retired_event(token));
    }
}

}  // namespace Tesselink::X11
