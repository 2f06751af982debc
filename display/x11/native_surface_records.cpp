/*
 * Converts surface identities and placements between the forms the windows use and the forms the
 * controller's events carry, and moves, describes and releases the pair of windows that shows one
 * publication. Releasing builds its events through the same helper that describes a live pair, and
 * that helper reads the pair, so the events are made before the pair is emptied. The menu and
 * panel functions depend on their arguments alone. Some return an event for the caller to send,
 * others emit it to the outbox themselves.
 */
#include "display/x11/native_surface_records.h"

#include <utility>

#include "display/x11/native_event_outbox.h"
#include "display/x11/native_xcb_connection.h"
#include "display/x11/native_xcb_interrupt.h"

namespace Tesselink::X11 {

using Linux::NativeSkinBackendEvent;

Linux::RoleTicket role_ticket(const NativeSurfaceIdentity& identity) {
    return {identity.resource, identity.window_serial, identity.connection, identity.flag};
}

// Filled by position: resource, window serial and connection are all 64-bit, so swapping two of
// them would still compile and yield an identity that matches no surface.
NativeSurfaceIdentity surface_identity(const Linux::RoleTicket& ticket) {
    return {ticket.id, ticket.display_generation, ticket.epoch, ticket.tag};
}

// Word order is shared with placement_of: session counter, serial, the context id as high then
// low, the host generation as high then low, then the revision. Change both together, or a round
// trip yields a different anchor.
Linux::FrameAnchor anchor_of(const NativeX11Placement& placement) {
    Linux::FrameAnchor anchor;
    anchor.session_counter = placement[0];
    anchor.serial = placement[1];
    anchor.context_id = {placement[2], placement[3]};
    anchor.host_generation = {placement[4], placement[5]};
    anchor.revision = Linux::NativeRevision::from_value(placement[6]);
    return anchor;
}

NativeX11Placement placement_of(const Linux::FrameAnchor& anchor) {
    return {anchor.session_counter,      anchor.serial,
            anchor.context_id.high,      anchor.context_id.low,
            anchor.host_generation.high, anchor.host_generation.low,
            anchor.revision.value()};
}

// The members already hold their defaults here, so the assignment has a valid empty pair to
// overwrite.
NativeSurfacePair::NativeSurfacePair(NativeSurfacePair&& other) noexcept {
    *this = std::move(other);
}

// Each field is exchanged for its empty value, so the source ends up as a default pair. A field
// added to the struct must be added here too, or a move silently drops it.
NativeSurfacePair& NativeSurfacePair::operator=(NativeSurfacePair&& other) noexcept {
    if (this == &other) return *this;
    publication = std::exchange(other.publication, nullptr);
    window = std::exchange(other.window, {});
    identity = std::exchange(other.identity, {});
    alive = std::exchange(other.alive, {});
    animation_deadline_ns = std::exchange(other.animation_deadline_ns, 0);
    animation_armed = std::exchange(other.animation_armed, false);
    composed_sequence = std::exchange(other.composed_sequence, 0);
    drawing = std::exchange(other.drawing, {});
    return *this;
}

std::uint64_t NativeSurfacePair::publication_id() const {
    return publication ? publication->generation : 0;
}

NativeSkinBackendEvent make_surface_event(std::uint32_t kind, const NativeSurfacePair& pair,
                                          std::uint32_t role, bool flag) {
    NativeSkinBackendEvent event;
    event.kind = kind;
    // Roles index two-element arrays. For any other role, the event carries its kind and nothing
    // more.
    if (role > 1) return event;
    event.token = pair.publication ? pair.publication->token : 0;
    event.generation = pair.publication_id();
    event.role = role;
    event.ticket = role_ticket(pair.identity[role]);
    event.anchor = anchor_of(pair.window[role].placement);
    // Replaces the serial stored in the placement with the publication id, so this has to follow
    // the anchor_of assignment.
    event.anchor.serial = event.generation;
    event.hidden = flag;
    event.resource = pair.alive[role];
    return event;
}

void release_pair(NativeSurfacePair& pair, bool report_generation,
                  const NativeReleaseTarget& target) {
    if (pair.empty()) return;
    // Copied now because the withdrawal event is sent after the pair has dropped its publication.
    const std::uint64_t token = pair.publication->token;
    NativeSkinBackendEvent kept[2];
    for (std::uint32_t role = 0; role < 2; ++role) {
        // Lowered before any X request, so threads reading the flag stop counting on the window
        // before it is destroyed.
        if (pair.alive[role]) pair.alive[role]->store(false);
        kept[role] = make_surface_event(NativeSkinBackendEvent::kSurfaceReleased, pair, role, true);
    }
    if (target.connection != nullptr && target.connection->is_connected()) {
        // Clear the pair first whatever the server answers: its flags are already
        // down and nothing may reach its windows again.
        struct Clear {
            NativeSurfacePair& pair;
            // Runs on normal exit and during unwinding alike, so an exception from the destruction
            // or the flush still leaves the pair empty. Being declared before the guard, it runs
            // after the guard is gone.
            ~Clear() { pair = NativeSurfacePair{}; }
        } clear{pair};
        NativeXcbInterrupt::Guard guard(target.connection->interrupt());
        pair.window[0].destroy();
        pair.window[1].destroy();
        target.connection->flush_checked();
    }
    // Needed when no connection was usable; after the branch above, the pair is already empty.
    pair = NativeSurfacePair{};
    for (NativeSkinBackendEvent& event : kept) {
        // A zero id means the role never had a surface, so a pair with only a toolbar reports one
        // release, for role 1.
        if (event.ticket.id == 0) continue;
        // The list gets a copy first, because the next line moves the event away.
        if (target.released != nullptr) target.released->push_back(event);
        if (target.outbox != nullptr) target.outbox->emit(std::move(event));
    }
    if (report_generation && target.outbox != nullptr) {
        NativeSkinBackendEvent retired;
        retired.kind = NativeSkinBackendEvent::kRetired;
        retired.token = token;
        target.outbox->emit(std::move(retired));
    }
}

void emit_menu_outcome(NativeEventOutbox& outbox, std::uint64_t ticket, std::uint64_t outcome,
                       bool present) {
    if (!present) return;
    NativeSkinBackendEvent event;
    event.kind = NativeSkinBackendEvent::kMenuResult;
    event.menu_ticket = ticket;
    event.menu_command = outcome;
    outbox.emit(std::move(event));
}

NativeSkinBackendEvent menu_closed_event(std::uint64_t ticket) {
    NativeSkinBackendEvent event;
    event.kind = NativeSkinBackendEvent::kMenuResult;
    event.menu_ticket = ticket;
    // Same kind as a real outcome; only the zero command tells a menu closed without a choice.
    event.menu_command = 0;
    return event;
}

NativeSkinBackendEvent panel_answer_event(std::uint32_t code, std::uint64_t ticket,
                                          std::uint64_t revision) {
    NativeSkinBackendEvent event;
    event.kind = NativeSkinBackendEvent::kPanel;
    event.panel.kind = code;
    event.panel.panel_generation = ticket;
    event.panel.panel_revision = revision;
    event.panel.value = 0;
    return event;
}

void emit_paste_result(NativeEventOutbox& outbox, std::uint64_t ticket, std::uint64_t revision,
                       std::string text) {
    NativeSkinBackendEvent event;
    event.kind = NativeSkinBackendEvent::kPanel;
    event.panel.kind = Linux::NativePanelEvent::kPasteFinished;
    event.panel.panel_generation = ticket;
    event.panel.panel_revision = revision;
    // Must be read before the text is moved out below: "abc" gives 1, an empty string gives 0.
    event.panel.value = text.empty() ? 0 : 1;
    event.panel.text = std::move(text);
    outbox.emit(std::move(event));
}

Linux::StampedHostIntent make_surface_hit(const NativeSurfacePair& pair, std::uint32_t role,
                                          std::int32_t hit_kind, std::int32_t value,
                                          const Linux::RandomBytesSource& random) {
    Linux::StampedHostIntent hit;
    hit.role = role;
    // With a role above 1, ticket and anchor stay at their defaults, and the stamp below is built
    // from that default anchor.
    if (role <= 1) {
        hit.ticket = role_ticket(pair.identity[role]);
        hit.anchor = anchor_of(pair.window[role].placement);
    }
    hit.intent.kind = static_cast<std::uint32_t>(hit_kind);
    hit.intent.value = value;
    // The stamp repeats the anchor's session, context, host generation and revision, but leaves
    // out its serial.
    hit.intent.stamp = {
        {hit.anchor.session_counter, hit.anchor.context_id.high, hit.anchor.context_id.low,
         hit.anchor.host_generation.high, hit.anchor.host_generation.low},
        hit.anchor.revision};
    hit.intent.id = Linux::random_uuid_id(random);
    return hit;
}

}  // namespace Tesselink::X11
