#pragma once

// The records the X11 backend keeps for the candidate window and the toolbar of one
// publication, and the events that describe them. X thread only, except the alive
// flags, which other threads read.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/random_uuid.h"
#include "common/shared_flag.h"
#include "common/stamped_host_intent.h"
#include "display/x11/native_surface_drawing.h"
#include "display/x11/native_x11_window.h"
#include "ui/port/host_skin_publication.h"
#include "ui/port/native_skin_backend_event.h"

namespace Tesselink::X11 {

class NativeEventOutbox;
class NativeXcbConnection;

// One role's surface: a resource number (0: no surface), the role's window serial
// when it was made, the number of the connection it lives on, and a flag byte.
struct NativeSurfaceIdentity {
    std::uint64_t resource = 0;
    std::uint64_t window_serial = 0;
    std::uint64_t connection = 0;
    std::uint8_t flag = 0;
    friend bool operator==(const NativeSurfaceIdentity&, const NativeSurfaceIdentity&) = default;
};

// The identity as the controller holds it: its role ticket.
[[nodiscard]] Linux::RoleTicket role_ticket(const NativeSurfaceIdentity& identity);
[[nodiscard]] NativeSurfaceIdentity surface_identity(const Linux::RoleTicket& ticket);

// One surface the controller asks to be released.
struct NativeSurfaceRelease {
    std::uint64_t publication = 0;
    std::uint32_t role = 0;
    NativeSurfaceIdentity identity;
    friend bool operator==(const NativeSurfaceRelease&, const NativeSurfaceRelease&) = default;
};

// A placement record word by word, and back.
[[nodiscard]] Linux::FrameAnchor anchor_of(const NativeX11Placement& placement);
[[nodiscard]] NativeX11Placement placement_of(const Linux::FrameAnchor& anchor);

// The two windows that show one publication. Moved, never copied: a move leaves the
// source empty. Destroying a pair never touches X; release_pair does.
struct NativeSurfacePair {
    std::shared_ptr<const Linux::HostSkinPublication> publication;  // null: empty
    std::array<NativeX11Window, 2> window{};
    std::array<NativeSurfaceIdentity, 2> identity{};
    std::array<Linux::SharedFlag, 2> alive{};
    // Armed 16 ms ahead each time an animated candidate image is composed.
    std::uint64_t animation_deadline_ns = 0;
    bool animation_armed = false;
    std::uint64_t composed_sequence = 0;
    // The images last composed for the windows, and the candidate layout cache.
    NativeSurfaceDrawing drawing;

    NativeSurfacePair() = default;
    NativeSurfacePair(NativeSurfacePair&& other) noexcept;
    NativeSurfacePair& operator=(NativeSurfacePair&& other) noexcept;
    NativeSurfacePair(const NativeSurfacePair&) = delete;
    NativeSurfacePair& operator=(const NativeSurfacePair&) = delete;
    ~NativeSurfacePair() = default;

    [[nodiscard]] bool empty() const { return publication == nullptr; }
    // The pair's publication id; 0 when empty.
    [[nodiscard]] std::uint64_t publication_id() const;
};

// The event of one role of a pair: its publication, identity, placement (with the
// publication id as the presentation's serial), the flag and a new reference on the
// alive flag. Kinds: 1 staged, 2 presented (flag: not mapped), 3 released, 5 failed.
[[nodiscard]] Linux::NativeSkinBackendEvent make_surface_event(std::uint32_t kind,
                                                               const NativeSurfacePair& pair,
                                                               std::uint32_t role, bool flag);

// What releasing a pair needs of the backend.
struct NativeReleaseTarget {
    NativeEventOutbox* outbox = nullptr;
    // The released identities the presentation keeps.
    std::vector<Linux::NativeSkinBackendEvent>* released = nullptr;
    // The connection the windows live on; null or disconnected: no X requests.
    NativeXcbConnection* connection = nullptr;
};

// Clears the alive flags, destroys the windows when a connection is usable, empties
// the pair, then reports each role that had a window (kind 3) and, when asked, the
// publication's token as withdrawn (kind 4). An empty pair reports nothing. X errors
// of the destruction pass out after the pair is cleared; the events are then not sent.
void release_pair(NativeSurfacePair& pair, bool report_generation,
                  const NativeReleaseTarget& target);

// A menu's outcome (kind 10) when `present`.
void emit_menu_outcome(NativeEventOutbox& outbox, std::uint64_t ticket, std::uint64_t outcome,
                       bool present);
// What a request that can no longer be served is answered with: a menu that closed
// without a choice (kind 10), and a panel event (kind 12) of `code` with value 0 for
// the panel `ticket` at `revision` (a failed copy or paste, or a closing).
[[nodiscard]] Linux::NativeSkinBackendEvent menu_closed_event(std::uint64_t ticket);
[[nodiscard]] Linux::NativeSkinBackendEvent panel_answer_event(std::uint32_t code,
                                                               std::uint64_t ticket,
                                                               std::uint64_t revision);
// A paste's result (kind 12, panel event code 10); success when the text is not empty.
void emit_paste_result(NativeEventOutbox& outbox, std::uint64_t ticket, std::uint64_t revision,
                       std::string text);

// The target of a pointer interaction on one role of a pair: the role's identity and
// placement, the hit kind and value, the frame's stamp, and a new random interaction
// id (zero when none could be made).
[[nodiscard]] Linux::StampedHostIntent make_surface_hit(
    const NativeSurfacePair& pair, std::uint32_t role, std::int32_t hit_kind, std::int32_t value,
    const Linux::RandomBytesSource& random = Linux::kernel_random_bytes());

}  // namespace Tesselink::X11
