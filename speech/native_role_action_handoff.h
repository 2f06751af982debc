#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "speech/offline_snapshot.h"

namespace Tesselink::Linux::Asr {

// Gets the capsule's actions from its display thread onto the role's owner thread.
// Each action goes in a task of its own; when the bounded owner queue refuses it,
// the action waits in one of eight slots, merged with a waiting action of the same
// presentation, and one unbounded drain task delivers the slots in order. A ninth
// presentation while the queue still refuses drops everything waiting, and the
// drain reports `unavailable` once instead.
class NativeRoleActionHandoff {
public:
    using Action = Tesselink::Asr::SpeechPresentationAction;
    using Task = std::function<void()>;

    static constexpr std::size_t kSlots = 8;

    struct Ports {
        // The bounded owner queue; called on the submitting thread.
        std::function<bool(Task)> post;
        // Owner thread: hands the action to the role (its dispatch's apply).
        std::function<void(const Action&)> deliver;
        // Posts on the owner's loop without a bound; cannot refuse. Called on the
        // submitting thread.
        std::function<void(Task)> post_unbounded;
        // Owner thread: the waiting actions were lost.
        std::function<void()> unavailable;
    };

    // Throws std::invalid_argument "native ASR action handoff ports" when a port is
    // empty.
    explicit NativeRoleActionHandoff(Ports ports);
    ~NativeRoleActionHandoff();  // close()
    NativeRoleActionHandoff(const NativeRoleActionHandoff&) = delete;
    NativeRoleActionHandoff& operator=(const NativeRoleActionHandoff&) = delete;

    // Any thread; waits for nothing but the hand-off's own lock.
    void submit(const Action& action);
    // Owner thread: drops what waits and voids every task already posted.
    void close();

    // The slots as they are now, for tests and the fuzzer.
    [[nodiscard]] std::array<std::optional<Action>, kSlots> pending() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Tesselink::Linux::Asr
