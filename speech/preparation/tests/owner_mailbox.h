#pragma once

// The owner side of the preparation tests: tasks posted from any thread wait in a
// queue until the test thread, the owner, runs them. It can refuse posts, and tells
// how many posts were tried, so tests wait for the worker's events themselves.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/support/deadline_factor.h"

namespace Tesselink::Linux::Asr::Testing {

class OwnerMailbox {
public:
    // Any thread.
    bool post(std::function<void()> task) {
        std::unique_lock lock(mutex_);
        ++attempts_;
        if (refusing_) {
            lock.unlock();
            changed_.notify_all();
            return false;
        }
        tasks_.push_back(std::move(task));
        lock.unlock();
        changed_.notify_all();
        return true;
    }
    [[nodiscard]] std::function<bool(std::function<void()>)> port() {
        return [this](std::function<void()> task) { return post(std::move(task)); };
    }

    void refuse(bool refusing) {
        std::lock_guard lock(mutex_);
        refusing_ = refusing;
    }
    [[nodiscard]] std::size_t queued() {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }

    // Waits until `predicate` (called under the mailbox lock with the queued count
    // and the posts tried) holds; false at the deadline.
    bool wait(const std::function<bool(std::size_t queued, std::size_t attempts)>& predicate,
              std::chrono::milliseconds base = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, Tesselink::Testing::scaled_deadline(base),
                                 [&] { return predicate(tasks_.size(), attempts_); });
    }
    bool wait_queued(std::size_t count) {
        return wait([count](std::size_t queued, std::size_t) { return queued >= count; });
    }
    bool wait_attempts(std::size_t count) {
        return wait([count](std::size_t, std::size_t attempts) { return attempts >= count; });
    }

    // Owner thread: runs the oldest task; false when none is queued.
    bool run_one() {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) return false;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        return true;
    }
    // Runs what is queued, as it arrives, until `done` holds; false at the deadline.
    bool run_until(const std::function<bool()>& done,
                   std::chrono::milliseconds base = std::chrono::seconds(10)) {
        const auto deadline =
            std::chrono::steady_clock::now() + Tesselink::Testing::scaled_deadline(base);
        while (!done()) {
            if (run_one()) continue;
            std::unique_lock lock(mutex_);
            if (!changed_.wait_until(lock, deadline, [this] { return !tasks_.empty(); }))
                return done();
        }
        return true;
    }
    // Runs every queued task, and those they post.
    void drain() {
        while (run_one()) {
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    std::size_t attempts_ = 0;
    bool refusing_ = false;
};

// Waits, checking now and then, until `predicate` holds; for values another thread
// changes without posting anything.
inline bool eventually(const std::function<bool()>& predicate,
                       std::chrono::milliseconds base = std::chrono::seconds(10)) {
    const auto deadline =
        std::chrono::steady_clock::now() + Tesselink::Testing::scaled_deadline(base);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace Tesselink::Linux::Asr::Testing
