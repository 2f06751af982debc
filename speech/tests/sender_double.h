#pragma once

// A send function for report queues that records every text it is given and, when
// asked, holds the queue's thread inside the send until the test lets it go.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tesselink::Vemo::Testing {

class SenderDouble {
public:
    // From now on every send waits inside until release().
    void hold() {
        const std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            const std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }

    // The queue's send function; called on the queue's thread.
    void send(const std::string& text) {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        sent_.push_back(text);
        changed_.notify_all();
    }

    // True once `count` sends have begun (held or not); false after 10 s.
    [[nodiscard]] bool wait_entered(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_ >= count; });
    }
    // True once `count` texts were sent; false after 10 s.
    [[nodiscard]] bool wait_sent(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return sent_.size() >= count; });
    }
    [[nodiscard]] std::vector<std::string> sent() {
        const std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    std::size_t entered_ = 0;
    std::vector<std::string> sent_;
};

// enqueue refuses while the queue's own thread holds the lock for a moment; where a
// test needs the text queued and nothing else can refuse it, it asks again.
template <typename Queue>
[[nodiscard]] bool enqueue_eventually(Queue& queue, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (queue.enqueue(text)) return true;
        std::this_thread::yield();
    }
    return false;
}

}  // namespace Tesselink::Vemo::Testing
