#pragma once

// A one-shot timer on the role's event loop whose every arming carries its own
// token. Re-arming or cancelling a wait that has already completed, but whose
// completion has not run yet, cannot be undone by the loop; the token makes that
// stale completion do nothing instead of running the old callback.

#include <chrono>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace Tesselink::Linux::Asr {

// Owner thread only: the thread running the io_context.
class OneShotTimer {
public:
    explicit OneShotTimer(boost::asio::io_context& io);
    // Cancels; a completion still queued in the loop then finds nothing to run.
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // Replaces any earlier arming. The callback runs on a later turn of the loop,
    // never inside this call, and only for the latest arming.
    void arm_at(std::chrono::steady_clock::time_point deadline, std::function<void()> callback);
    // A delay of 0 or less expires at once; the sum saturates at the clock's end.
    void arm_after(std::chrono::milliseconds delay, std::function<void()> callback);
    void cancel();
    [[nodiscard]] bool armed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// now + delay, never before now and never past the clock's largest value.
[[nodiscard]] std::chrono::steady_clock::time_point saturated_deadline(
    std::chrono::steady_clock::time_point now, std::chrono::milliseconds delay);

}  // namespace Tesselink::Linux::Asr
