#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace Tesselink::Linux::Asr {

// Decides when the speech program ends itself: once neither a round runs nor a
// capsule presentation is on screen for the whole idle period, it asks the role to
// stop; while the capsule still owns the clipboard with copied text it only
// releases the idle resources and stays. No clock or timer of its own: everything
// comes through its ports. Owner thread only, ports included.
class NativeRoleExit {
public:
    using Task = std::function<void()>;

    struct Ports {
        // Monotonic milliseconds. Required.
        std::function<std::uint64_t()> now;
        // Sets the idle timer to the deadline (same clock; a past one expires at once)
        // and runs the task on the owner thread when it expires. Required.
        std::function<void(std::uint64_t deadline, Task)> arm;
        // Cancels the idle timer; its task then does not run. Required.
        std::function<void()> cancel;
        // Whether the capsule owns the clipboard with copied text; empty: never.
        std::function<bool()> holds_clipboard;
        // Stops the role. Required.
        std::function<void()> stop;
        // Releases the idle resources and reports on the owner thread whether it
        // did; empty: nothing to release.
        std::function<void(std::function<void(bool)>)> release_idle;
    };

    // Throws std::invalid_argument "native ASR lifetime ports" when `now`, `arm`,
    // `cancel` or `stop` is empty.
    NativeRoleExit(Ports ports, std::uint64_t idle_ms);
    ~NativeRoleExit();  // close()
    NativeRoleExit(const NativeRoleExit&) = delete;
    NativeRoleExit& operator=(const NativeRoleExit&) = delete;

    void round_started();
    void round_ended();
    void presentation_shown();
    void presentation_dismissed();
    // Re-evaluates after other changes: arms, moves or cancels the idle timer.
    void synchronize();
    // Ends everything; afterwards no port is called.
    void close();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Tesselink::Linux::Asr
