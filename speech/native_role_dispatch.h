#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "speech/offline_snapshot.h"

namespace Tesselink::Linux::Asr {

// Carries the offline session's snapshots onto the role's owner thread and turns
// the capsule's actions, once there, into the matching role operation. Knows the
// role only through its ports; after reset it is inert for good.
class NativeRoleDispatch {
public:
    using Stamp = Tesselink::Asr::PresentationStamp;
    using Task = std::function<void()>;

    // Every port but `post` is called on the owner thread.
    struct Ports {
        // The role's current generation and round (0 when none).
        std::function<Stamp()> stamp;
        // Shows a snapshot of the current round.
        std::function<void(OfflineSnapshot, Stamp)> present;
        // The user's gesture on the capsule: cancel, or a plain end/restart.
        std::function<void(bool cancel)> gesture;
        // The bounded owner queue; called on the snapshot's thread. False when the
        // role is stopping or the queue is full.
        std::function<bool(Task)> post;
        // The stamp of the presentation held on screen; empty counts as none held.
        std::function<std::optional<Stamp>()> held_stamp;
        // Copies the held result again; empty makes a copy action do nothing.
        std::function<void()> retry_copy;
    };

    // Stores the ports without testing them.
    explicit NativeRoleDispatch(Ports ports);
    ~NativeRoleDispatch();
    NativeRoleDispatch(const NativeRoleDispatch&) = delete;
    NativeRoleDispatch& operator=(const NativeRoleDispatch&) = delete;

    // Any thread: posts a task that presents the snapshot when, on the owner
    // thread, it belongs to the current round. What `post` returned; false after
    // reset or without `post`.
    [[nodiscard]] bool snapshot(OfflineSnapshot snapshot);
    // Owner thread: the capsule's action, checked against the current stamp.
    void apply(const Tesselink::Asr::SpeechPresentationAction& action);
    // Owner thread: drops the ports; queued tasks then do nothing.
    void reset();

private:
    struct Holder;
    std::shared_ptr<Holder> holder_;
};

}  // namespace Tesselink::Linux::Asr
