#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/hex128.h"
#include "common/host_intent.h"
#include "common/native_input_frame.h"

namespace Tesselink::Linux {

// Ties the runtime's output to one input context of the front end: the bound session,
// the front end's input-method-active flag, the last published candidate snapshot and
// the intents already carried out against it, so that an intent acts only on the
// snapshot it was made from, and at most once. The receiving end of the protocol keeps
// one too, to adopt the snapshots it receives in revision order.
// Not thread-safe: one thread owns it (the host's main thread).
class NativeBridgeState {
public:
    // Intent ids accepted per snapshot.
    static constexpr std::size_t kMaxAcceptedStamps = 64;

    NativeBridgeState();
    ~NativeBridgeState();
    NativeBridgeState(NativeBridgeState&&) noexcept;
    NativeBridgeState& operator=(NativeBridgeState&&) noexcept;

    // Binds a new session (even for the same ids): the session counter grows, the
    // snapshot and the accepted stamps are dropped and a closed bridge opens again.
    // Does nothing when either id is zero.
    void begin_session(Id128 context_id, Id128 host_generation);
    // Unbinds and drops the snapshot; the ids and the counter stay.
    void end_session();
    // False, changing nothing, when closed or when the flag is already `active`.
    [[nodiscard]] bool set_active(bool active);

    // Whether the intent was made from the snapshot held now, in the bound session, and
    // carries an id.
    [[nodiscard]] bool matches(const Input::HostIntent& intent) const;
    // matches(), and its id not yet accepted against this snapshot (and fewer than 64
    // accepted); remembers the id.
    [[nodiscard]] bool accept_intent(const Input::HostIntent& intent);

    // Normalises the frame, stamps it with the session and the next revision (1 for
    // the first of a session) and stores it. Empty, storing nothing, when closed, not
    // bound, or when the revision cannot advance any more.
    [[nodiscard]] std::optional<NativeInputFrame> publish_snapshot(NativeInputFrame frame);
    // publish_snapshot() without the copy of what it stored: whether it stored.
    [[nodiscard]] bool store_snapshot(NativeInputFrame frame);
    // True when publishing the frame would store what the held snapshot already shows,
    // only under a new revision.
    [[nodiscard]] bool holds_same(NativeInputFrame frame) const;
    enum class Stored {
        stored,     // as store_snapshot() stores it, under the next revision
        unchanged,  // the held snapshot already shows it: it keeps its revision
        refused,    // closed, not bound, or the revision cannot advance
    };
    // store_snapshot() for a frame that may show nothing new: such a frame is not stored,
    // so the held revision and the intents accepted against it stay current.
    [[nodiscard]] Stored store_changed_snapshot(NativeInputFrame frame);

    // Receiving side: stores a received snapshot of the bound session unless an older
    // revision; a snapshot of the held revision is accepted only when identical.
    [[nodiscard]] bool adopt_snapshot(const NativeInputFrame& frame);
    // Receiving side: nothing matches, is published or adopted until the next
    // begin_session. The host never closes its bridge.
    void close();

    [[nodiscard]] const std::optional<NativeInputFrame>& snapshot() const;
    [[nodiscard]] Id128 context_id() const;
    [[nodiscard]] Id128 host_generation() const;
    [[nodiscard]] std::uint64_t session_counter() const;
    [[nodiscard]] bool closed() const;
    [[nodiscard]] bool bound() const;
    [[nodiscard]] bool active() const;
    [[nodiscard]] const std::vector<Id128>& accepted_stamps() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
