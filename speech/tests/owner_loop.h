#pragma once

// The role's owner thread for tests: a real thread running posted tasks in order.
// The bounded queue can be told to refuse, and the loop can be held so that tasks
// pile up; run() executes a function on the loop and waits for it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "common/thread_signal_stack.h"

namespace Tesselink::Linux::Asr::Testing {

class OwnerLoop {
public:
    using Task = std::function<void()>;

    OwnerLoop() {
        thread_ = start_thread("tl-test-owner", [this] { loop(); });
    }
    ~OwnerLoop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            held_ = false;
        }
        changed_.notify_all();
        thread_.join();
    }
    OwnerLoop(const OwnerLoop&) = delete;
    OwnerLoop& operator=(const OwnerLoop&) = delete;

    // The bounded owner queue: false while refusing.
    bool post(Task task) {
        {
            const std::lock_guard lock(mutex_);
            ++posts_;
            if (refusing_) return false;
            tasks_.push_back(std::move(task));
        }
        changed_.notify_all();
        return true;
    }
    // The unbounded post; never refuses.
    void post_unbounded(Task task) {
        {
            const std::lock_guard lock(mutex_);
            ++unbounded_posts_;
            tasks_.push_back(std::move(task));
        }
        changed_.notify_all();
    }

    void refuse(bool on) {
        const std::lock_guard lock(mutex_);
        refusing_ = on;
    }
    // While held, queued tasks wait.
    void hold(bool on) {
        {
            const std::lock_guard lock(mutex_);
            held_ = on;
        }
        changed_.notify_all();
    }

    // Runs `body` on the loop after everything queued before it, and waits.
    void run(const Task& body) {
        std::mutex done_mutex;
        std::condition_variable done_changed;
        bool done = false;
        post_unbounded([&] {
            body();
            const std::lock_guard lock(done_mutex);
            done = true;
            done_changed.notify_all();
        });
        std::unique_lock lock(done_mutex);
        done_changed.wait(lock, [&] { return done; });
    }
    // Waits until everything queued so far has run.
    void settle() {
        run([] {});
    }

    [[nodiscard]] int posts() {
        const std::lock_guard lock(mutex_);
        return posts_;
    }
    [[nodiscard]] int unbounded_posts() {
        const std::lock_guard lock(mutex_);
        return unbounded_posts_;
    }
    [[nodiscard]] bool on_loop() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || (!held_ && !tasks_.empty()); });
            if (stopping_) return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Task> tasks_;
    bool refusing_ = false;
    bool held_ = false;
    bool stopping_ = false;
    int posts_ = 0;
    int unbounded_posts_ = 0;
    std::thread thread_;
};

}  // namespace Tesselink::Linux::Asr::Testing
