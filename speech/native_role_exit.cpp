/*
 * Runs the idle countdown that ends the role. The event methods update the flags and the deadline,
 * then call State::synchronize, which arms, re-arms or cancels the one timer to match. The timer
 * task comes back through expired, which either stops the role or, while the clipboard is held,
 * goes to release_due and leaves the deadline in place. Because presentation_idle starts false, no
 * countdown begins before the first presentation_dismissed.
 */
#include "speech/native_role_exit.h"

#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

namespace Tesselink::Linux::Asr {

// Owner thread only, so no lock: timer tasks and release callbacks come back on the
// owner thread and check the generation they were made with.
struct NativeRoleExit::State : std::enable_shared_from_this<State> {
    State(Ports ports_in, std::uint64_t idle) : ports(std::move(ports_in)), idle_ms(idle) {}

    const Ports ports;
    const std::uint64_t idle_ms;
    bool presentation_idle = false;
    bool round_active = false;
    bool exit_requested = false;
    std::optional<std::uint64_t> deadline;  // set only while idle
    std::uint64_t generation = 0;
    bool closed = false;
    bool release_running = false;
    bool resources_released = false;
    std::optional<std::uint64_t> scheduled;  // the deadline the timer is armed for

    bool clipboard_held() const { return ports.holds_clipboard && ports.holds_clipboard(); }

    void start_period(std::uint64_t now) {
        // A running countdown is kept, so a second dismissal does not push the end back, and none
        // begins once stop has been requested. The sum saturates instead of wrapping: with idle_ms
        // 1000 and now 500 below the 64-bit maximum, the deadline is that maximum.
        if (deadline || exit_requested) return;
        deadline = now > std::numeric_limits<std::uint64_t>::max() - idle_ms
                       ? std::numeric_limits<std::uint64_t>::max()
                       : now + idle_ms;
    }

    void cancel_timer() {
        // The new generation disowns a timer task or release callback already on its way, which
        // would otherwise act on state it no longer fits.
        ++generation;
        scheduled.reset();
        ports.cancel();
    }

    // A round or a presentation begins: the idle stretch is over.
    void busy() {
        cancel_timer();
        // The answer of a pending release is now ignored, so its flag has to be cleared here or
        // release_due would keep returning early.
        release_running = false;
        resources_released = false;
        deadline.reset();
    }

    void synchronize() {
        if (closed) return;
        if (!deadline) {
            if (scheduled) cancel_timer();
            return;
        }
        const std::uint64_t due = *deadline;
        // A deadline already passed with the clipboard held needs no timer: arming would expire at
        // once and reach the same release.
        if (ports.now() >= due && clipboard_held()) {
            if (scheduled) cancel_timer();
            release_due();
            return;
        }
        if (scheduled == due) return;
        cancel_timer();
        scheduled = due;
        ports.arm(due, [weak = weak_from_this(), g = generation] {
            if (const auto state = weak.lock()) state->expired(g);
        });
    }

    void expired(std::uint64_t g) {
        if (closed || g != generation) return;
        scheduled.reset();
        if (clipboard_held()) {
            release_due();
            return;
        }
        const std::uint64_t now = ports.now();
        if (deadline && now >= *deadline) {
            deadline.reset();
            if (presentation_idle && !round_active && !exit_requested) {
                // Set before the call, so that neither a re-entrant nor a later event can start a
                // new countdown.
                exit_requested = true;
                ports.stop();
                return;
            }
        }
        synchronize();
    }

    void release_due() {
        if (resources_released || release_running) return;
        if (!ports.release_idle) {
            resources_released = true;
            return;
        }
        release_running = true;
        ports.release_idle([weak = weak_from_this(), g = generation](bool ok) {
            const auto state = weak.lock();
            if (!state || state->closed || state->generation != g) return;
            state->release_running = false;
            // A failed release leaves this false, so the next synchronize past the deadline tries
            // again if the clipboard is still held.
            state->resources_released = ok;
        });
    }
};

NativeRoleExit::NativeRoleExit(Ports ports, std::uint64_t idle_ms) {
    if (!ports.now || !ports.arm || !ports.cancel || !ports.stop)
        throw std::invalid_argument("native ASR lifetime ports");
    state_ = std::make_shared<State>(std::move(ports), idle_ms);
}

NativeRoleExit::~NativeRoleExit() {
    close();
}

void NativeRoleExit::round_started() {
    if (state_->closed) return;
    state_->busy();
    state_->round_active = true;
    state_->synchronize();
}

void NativeRoleExit::presentation_shown() {
    if (state_->closed) return;
    state_->busy();
    state_->presentation_idle = false;
    state_->synchronize();
}

void NativeRoleExit::round_ended() {
    if (state_->closed) return;
    const std::uint64_t now = state_->ports.now();
    state_->round_active = false;
    if (state_->presentation_idle) state_->start_period(now);
    state_->synchronize();
}

void NativeRoleExit::presentation_dismissed() {
    if (state_->closed) return;
    const std::uint64_t now = state_->ports.now();
    state_->presentation_idle = true;
    if (!state_->round_active) state_->start_period(now);
    state_->synchronize();
}

void NativeRoleExit::synchronize() {
    state_->synchronize();
}

void NativeRoleExit::close() {
    if (!state_ || state_->closed) return;
    state_->closed = true;
    state_->cancel_timer();
}

}  // namespace Tesselink::Linux::Asr
