/*
 * Holds one steady timer with the callback and token of its latest arming. arm_after turns a delay
 * into a deadline and goes through arm_at; the completion runs the callback only if its own token
 * is still the stored one.
 */
#include "speech/role/one_shot_timer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>

namespace Tesselink::Linux::Asr {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct OneShotTimer::Impl {
    struct State {
        explicit State(asio::io_context& io) : timer(io) {}
        asio::steady_timer timer;
        std::uint64_t token = 0;  // of the latest arming; 0 after a cancel
        std::function<void()> callback;
    };
    explicit Impl(asio::io_context& io) : state(std::make_shared<State>(io)) {}
    std::shared_ptr<State> state;
    // Raised before use, so the first token is 1 and 0 stays free to mean not armed.
    std::uint64_t next_token = 0;
};

OneShotTimer::OneShotTimer(asio::io_context& io) : impl_(std::make_unique<Impl>(io)) {}

OneShotTimer::~OneShotTimer() {
    cancel();
}

void OneShotTimer::arm_at(Clock::time_point deadline, std::function<void()> callback) {
    auto& state = *impl_->state;
    state.timer.cancel();
    const std::uint64_t token = ++impl_->next_token;
    state.token = token;
    state.callback = std::move(callback);
    state.timer.expires_at(deadline);
    state.timer.async_wait([weak = std::weak_ptr<Impl::State>(impl_->state),
                            token](const boost::system::error_code& error) {
        if (error) return;
        const auto alive = weak.lock();
        if (!alive || alive->token != token) return;
        // Cleared before the callback runs, so armed() is false inside it and an arming it makes
        // is kept.
        alive->token = 0;
        auto run = std::move(alive->callback);
        alive->callback = nullptr;
        if (run) run();
    });
}

void OneShotTimer::arm_after(std::chrono::milliseconds delay, std::function<void()> callback) {
    arm_at(saturated_deadline(Clock::now(), delay), std::move(callback));
}

void OneShotTimer::cancel() {
    auto& state = *impl_->state;
    state.token = 0;
    state.callback = nullptr;
    state.timer.cancel();
}

bool OneShotTimer::armed() const {
    return impl_->state->token != 0;
}

Clock::time_point saturated_deadline(Clock::time_point now, std::chrono::milliseconds delay) {
    if (delay <= std::chrono::milliseconds::zero()) return now;
    const auto room = Clock::time_point::max() - now;
    // Compared in milliseconds, because adding a huge delay to the clock's finer unit could
    // overflow. milliseconds::max() therefore gives the clock's last time point.
    if (std::chrono::duration_cast<std::chrono::milliseconds>(room) <= delay) {
        return Clock::time_point::max();
    }
    return now + delay;
}

}  // namespace Tesselink::Linux::Asr
