#pragma once

// What the offline session's tests share: an owner thread built from the role's own
// loop parts (an asio io_context with the owner queue and the keyed timers), with
// recorders of what the session publishes; gates that hold a worker thread; a log that
// several threads write.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/thread_signal_stack.h"
#include "speech/offline_settings.h"
#include "speech/offline_snapshot.h"
#include "speech/role/keyed_timers.h"
#include "speech/role/owner_queue.h"
#include "tests/support/deadline_factor.h"

namespace Tesselink::Linux::Asr::OfflineTesting {

inline std::chrono::milliseconds deadline() {
    return Tesselink::Testing::scaled_deadline(std::chrono::seconds(10));
}

// Waits, yielding, until `done` holds; false only when the deadline passed.
template <typename Done>
bool wait_until(Done done) {
    const auto until = std::chrono::steady_clock::now() + deadline();
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// A job that holds its thread until the test opens the gate.
struct Gate {
    std::promise<void> entered;
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::future<void> entered_future = entered.get_future();

    std::function<void()> job() {
        return [this] {
            entered.set_value();
            opened.wait();
        };
    }
    [[nodiscard]] bool wait_entered() {
        return entered_future.wait_for(deadline()) == std::future_status::ready;
    }
};

// What ran, in order, from any thread.
class Log {
public:
    void add(std::string entry) {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(std::move(entry));
        }
        changed_.notify_all();
    }
    [[nodiscard]] bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline(), [&] { return entries_.size() >= count; });
    }
    [[nodiscard]] std::vector<std::string> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // The entries that begin with `prefix`, in order.
    [[nodiscard]] std::vector<std::string> starting_with(const std::string& prefix) {
        std::vector<std::string> found;
        for (std::string& entry : entries()) {
            if (entry.rfind(prefix, 0) == 0) found.push_back(std::move(entry));
        }
        return found;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};

// The owner thread. Everything the session calls on its owner runs here, and the
// recorders are touched only here: tests read them through run().
class OwnerLoop {
public:
    OwnerLoop() : guard_(boost::asio::make_work_guard(io_)) {
        std::promise<void> ready;
        thread_ = start_thread("test-owner", [this, &ready] {
            queue_ = std::make_unique<OwnerQueue>(io_);
            timers_ = std::make_unique<KeyedTimers>(io_);
            ready.set_value();
            io_.run();
        });
        ready.get_future().wait();
    }
    ~OwnerLoop() {
        run([this] {
            queue_->stop();
            timers_.reset();
            queue_.reset();
        });
        guard_.reset();
        io_.stop();
        thread_.join();
    }
    OwnerLoop(const OwnerLoop&) = delete;
    OwnerLoop& operator=(const OwnerLoop&) = delete;

    // Runs `task` on the owner thread and returns its result.
    template <typename Task>
    auto run(Task task) -> std::invoke_result_t<Task&> {
        using Result = std::invoke_result_t<Task&>;
        std::packaged_task<Result()> packaged(std::move(task));
        std::future<Result> result = packaged.get_future();
        boost::asio::post(io_, [&packaged] { packaged(); });
        return result.get();
    }
    // Starts `task` on the owner thread without waiting for it.
    std::future<void> start(std::function<void()> task) {
        auto packaged = std::make_shared<std::packaged_task<void()>>(std::move(task));
        std::future<void> done = packaged->get_future();
        boost::asio::post(io_, [packaged] { (*packaged)(); });
        return done;
    }
    // Waits until the tasks posted so far have run.
    void settle() {
        run([] {});
    }

    // The role's ports over this loop; `post` refused once the loop stops.
    OfflineSessionPorts ports() {
        OfflineSessionPorts ports;
        ports.post = [this](std::function<void()> task) { return queue_->post(std::move(task)); };
        ports.start_timer = [this](std::uint64_t round, Tesselink::Asr::InteractionTimer timer,
                                   int ms, std::function<void()> task) {
            timers_->start(round, timer, ms, std::move(task));
        };
        ports.cancel_timer = [this](std::uint64_t round, Tesselink::Asr::InteractionTimer timer) {
            timers_->cancel(round, timer);
        };
        ports.publish = [this](OfflineSnapshot snapshot) {
            published.push_back(std::move(snapshot));
        };
        ports.usage = [this](std::uint64_t round, std::int64_t value) {
            usage.emplace_back(round, value);
        };
        return ports;
    }

    // Owner thread only.
    std::vector<OfflineSnapshot> published;
    std::vector<std::pair<std::uint64_t, std::int64_t>> usage;

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::unique_ptr<OwnerQueue> queue_;
    std::unique_ptr<KeyedTimers> timers_;
    std::thread thread_;
};

}  // namespace Tesselink::Linux::Asr::OfflineTesting
