#pragma once

// The role's owner queue: how other threads hand tasks to the role's event loop
// thread. At most 128 tasks wait at any time, so a stuck loop cannot be flooded;
// once stopping, new tasks are refused and queued ones are skipped. The count and
// the flag are atomics: posting takes no lock of its own.

#include <cstdint>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace Tesselink::Linux::Asr {

inline constexpr std::int32_t kMaxWaitingPosts = 128;

class OwnerQueue {
public:
    explicit OwnerQueue(boost::asio::io_context& io);
    // Tasks still queued in the loop then do nothing when they come up.
    ~OwnerQueue();
    OwnerQueue(const OwnerQueue&) = delete;
    OwnerQueue& operator=(const OwnerQueue&) = delete;

    // Any thread. Queues the task for the loop's thread; false, and the task is
    // dropped unrun, when stopping or when kMaxWaitingPosts tasks already wait.
    [[nodiscard]] bool post(std::function<void()> task);
    // Any thread. Queued whatever the count and the flag say; runs only if the
    // queue still exists and is not stopping by then.
    void post_unbounded(std::function<void()> task);

    // Any thread. Refuses new tasks and skips queued ones; true only for the call
    // that stopped it.
    bool stop();
    [[nodiscard]] bool stopping() const;
    // Bounded tasks queued and not yet come up.
    [[nodiscard]] std::int32_t waiting() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux::Asr
