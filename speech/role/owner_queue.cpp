/*
 * Wraps asio::post with a stopping flag and a count of waiting tasks. Both live in a shared State
 * that queued handlers hold weakly, so a handler outliving the queue drops its task. The flag is
 * tested when a bounded task is posted and again when a task comes up.
 */
#include "speech/role/owner_queue.h"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace Tesselink::Linux::Asr {

namespace asio = boost::asio;

struct OwnerQueue::Impl {
    struct State {
        std::atomic<bool> stopping{false};
        std::atomic<std::int32_t> waiting{0};
    };
    explicit Impl(asio::io_context& context) : io(context) {}
    asio::io_context& io;
    std::shared_ptr<State> state = std::make_shared<State>();
};

OwnerQueue::OwnerQueue(asio::io_context& io) : impl_(std::make_unique<Impl>(io)) {}

OwnerQueue::~OwnerQueue() = default;

bool OwnerQueue::post(std::function<void()> task) {
    auto& state = *impl_->state;
    if (state.stopping.load()) return false;
    // Counting first and undoing on refusal keeps racing posters within the limit: with 128
    // waiting, fetch_add returns 128 and the post fails.
    if (state.waiting.fetch_add(1) >= kMaxWaitingPosts) {
        state.waiting.fetch_sub(1);
        return false;
    }
    asio::post(impl_->io,
               [weak = std::weak_ptr<Impl::State>(impl_->state), task = std::move(task)] {
                   const auto alive = weak.lock();
                   if (!alive) return;
                   // The place is given back before the task runs, so a task that posts again does
                   // not count against itself.
                   alive->waiting.fetch_sub(1);
                   if (!alive->stopping.load() && task) task();
               });
    return true;
}

void OwnerQueue::post_unbounded(std::function<void()> task) {
    asio::post(impl_->io,
               [weak = std::weak_ptr<Impl::State>(impl_->state), task = std::move(task)] {
                   const auto alive = weak.lock();
                   if (alive && !alive->stopping.load() && task) task();
               });
}

bool OwnerQueue::stop() {
    return !impl_->state->stopping.exchange(true);
}

bool OwnerQueue::stopping() const {
    return impl_->state->stopping.load();
}

std::int32_t OwnerQueue::waiting() const {
    return impl_->state->waiting.load();
}

}  // namespace Tesselink::Linux::Asr
