#include "common/native_serial_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Tesselink::Ohos {
namespace {

using namespace std::chrono_literals;
constexpr auto kTimeout = 10s;

// What the tasks did, in order, with the thread each ran on.
class Journal {
public:
    // Notifies under the lock: the waiter may destroy the journal as soon as it wakes.
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
    }

    // Waits until `count` entries exist; returns them all.
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kTimeout, [&] { return entries_.size() >= count; });
        return entries_;
    }

    std::vector<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
    std::vector<std::thread::id> threads_;
};

std::string message_of(std::exception_ptr error) {
    if (!error) return "null";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Holds the worker inside a task until released.
struct Gate {
    std::latch open_latch{1};
    std::atomic<bool> opened{false};

    std::function<void()> task(Journal& journal) {
        return [this, &journal] {
            journal.add("gate");
            open_latch.wait();
        };
    }
    void open() {
        if (!opened.exchange(true)) open_latch.count_down();
    }
    // Declared after the worker, it opens the gate before the worker joins, so a
    // failed assertion ends the test instead of hanging it.
    struct OpenOnExit {
        Gate& gate;
        ~OpenOnExit() { gate.open(); }
    };
};

TEST(NativeSerialWorker, RunsTasksInOrderOnOneThread) {
    Journal journal;
    NativeSerialWorker worker;
    for (const char* name : {"A", "B", "C"}) {
        ASSERT_TRUE(worker.post([&journal, name] { journal.add(name); }));
    }
    EXPECT_EQ(journal.wait_for(3), (std::vector<std::string>{"A", "B", "C"}));
    const auto threads = journal.threads();
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_EQ(threads[1], threads[0]);
    EXPECT_EQ(threads[2], threads[0]);
}

TEST(NativeSerialWorker, RunsDueDelayedTasksBeforeQueuedOnes) {
    Journal journal;
    Gate gate;
    NativeSerialWorker worker;
    const Gate::OpenOnExit open_on_exit{gate};
    // Everything is posted while the gate holds the worker, so the order below is
    // the worker's choice alone, however late its thread starts.
    ASSERT_TRUE(worker.post(gate.task(journal)));
    ASSERT_EQ(journal.wait_for(1), std::vector<std::string>{"gate"}) << "the worker is held";
    ASSERT_TRUE(worker.post_after(60'000, [&] { journal.add("not due"); }));
    ASSERT_TRUE(worker.post([&] { journal.add("queued while held"); }));
    ASSERT_TRUE(worker.post_after(0, [&] { journal.add("delayed"); }));
    ASSERT_TRUE(worker.post([&] { journal.add("queued last"); }));
    gate.open();
    EXPECT_EQ(journal.wait_for(4),
              (std::vector<std::string>{"gate", "delayed", "queued while held", "queued last"}));
}

TEST(NativeSerialWorker, RunsDelayedTasksOfOneDueTimeInPostingOrder) {
    Journal journal;
    Gate gate;
    NativeSerialWorker worker;
    const Gate::OpenOnExit open_on_exit{gate};
    ASSERT_TRUE(worker.post(gate.task(journal)));
    ASSERT_EQ(journal.wait_for(1).size(), 1u);
    for (const char* name : {"first", "second", "third"}) {
        ASSERT_TRUE(worker.post_after(0, [&journal, name] { journal.add(name); }));
    }
    gate.open();
    EXPECT_EQ(journal.wait_for(4), (std::vector<std::string>{"gate", "first", "second", "third"}));
}

TEST(NativeSerialWorker, ReportsTheFirstErrorAfterEveryFailingTask) {
    Journal journal;
    NativeSerialWorker worker(
        [&](std::exception_ptr error) { journal.add("error: " + message_of(error)); });
    ASSERT_TRUE(worker.post([] { throw std::runtime_error("first"); }));
    ASSERT_TRUE(worker.post([&] { journal.add("still running"); }));
    ASSERT_TRUE(worker.post([] { throw std::invalid_argument("second"); }));
    ASSERT_TRUE(worker.post([] { throw 7; }));
    EXPECT_EQ(journal.wait_for(4), (std::vector<std::string>{"error: first", "still running",
                                                             "error: first", "error: first"}));
}

TEST(NativeSerialWorker, SwallowsWhatTheErrorCallbackThrows) {
    Journal journal;
    NativeSerialWorker worker([](std::exception_ptr) { throw std::runtime_error("callback"); });
    ASSERT_TRUE(worker.post([] { throw std::runtime_error("task"); }));
    ASSERT_TRUE(worker.post([&] { journal.add("after"); }));
    EXPECT_EQ(journal.wait_for(1), (std::vector<std::string>{"after"}));
}

TEST(NativeSerialWorker, RetireRunsQueuedTasksThenWorkThenCompletionOnAnotherThread) {
    Journal journal;
    Gate gate;
    NativeSerialWorker worker;
    const Gate::OpenOnExit open_on_exit{gate};
    ASSERT_TRUE(worker.post(gate.task(journal)));
    ASSERT_EQ(journal.wait_for(1), std::vector<std::string>{"gate"}) << "the worker is held";
    ASSERT_TRUE(worker.post([&] { journal.add("T1"); }));
    ASSERT_TRUE(worker.post([&] { journal.add("T2"); }));
    auto delayed_sentinel = std::make_shared<int>(0);
    ASSERT_TRUE(worker.post_after(0, [&, s = delayed_sentinel] { journal.add("delayed"); }));

    worker.retire([&] { journal.add("work"); },
                  [&](std::exception_ptr error) { journal.add("done: " + message_of(error)); });
    EXPECT_FALSE(worker.post([&] { journal.add("late"); }));
    EXPECT_FALSE(worker.post_after(0, [&] { journal.add("late delayed"); }));
    EXPECT_EQ(delayed_sentinel.use_count(), 1) << "pending delayed task kept after retire";

    gate.open();
    EXPECT_EQ(journal.wait_for(5),
              (std::vector<std::string>{"gate", "T1", "T2", "work", "done: null"}));
    const auto threads = journal.threads();
    EXPECT_EQ(threads[3], threads[0]);
    EXPECT_NE(threads[4], threads[0]);
    EXPECT_NE(threads[4], std::this_thread::get_id());
}

TEST(NativeSerialWorker, RetireHandsTheFirstTaskErrorToTheCompletion) {
    Journal journal;
    NativeSerialWorker worker;
    ASSERT_TRUE(worker.post([] { throw std::runtime_error("broken"); }));
    worker.retire({}, [&](std::exception_ptr error) { journal.add(message_of(error)); });
    EXPECT_EQ(journal.wait_for(1), (std::vector<std::string>{"broken"}));
}

TEST(NativeSerialWorker, SecondRetireIsIgnored) {
    Journal journal;
    NativeSerialWorker worker;
    worker.retire([&] { journal.add("work"); },
                  [&](std::exception_ptr) { journal.add("completion"); });
    auto sentinel = std::make_shared<int>(0);
    worker.retire([s = sentinel] {}, [s = sentinel](std::exception_ptr) {});
    EXPECT_EQ(sentinel.use_count(), 1) << "second retire kept its callbacks";
    EXPECT_EQ(journal.wait_for(2), (std::vector<std::string>{"work", "completion"}));
}

TEST(NativeSerialWorker, ThrowingCompletionLeavesTheProcessAndExecutorRunning) {
    Journal journal;
    {
        NativeSerialWorker worker;
        worker.retire([&] { journal.add("first work"); },
                      [](std::exception_ptr) { throw std::runtime_error("completion"); });
    }
    ASSERT_EQ(journal.wait_for(1), (std::vector<std::string>{"first work"}));
    NativeSerialWorker next;
    next.retire({}, [&](std::exception_ptr) { journal.add("next completion"); });
    EXPECT_EQ(journal.wait_for(2), (std::vector<std::string>{"first work", "next completion"}));
}

TEST(NativeSerialWorker, DestructorRunsQueuedTasksAndDropsDelayedOnes) {
    Journal journal;
    auto worker = std::make_unique<NativeSerialWorker>();
    NativeSerialWorker* raw = worker.get();
    // Holds the worker until the destructor has begun to stop it (post refused).
    ASSERT_TRUE(worker->post([&journal, raw] {
        journal.add("gate");
        while (raw->post([] {})) std::this_thread::yield();
    }));
    // A due delayed task runs before queued ones: post it only once the gate holds
    // the worker, or a worker thread that starts late would run it first.
    ASSERT_EQ(journal.wait_for(1), (std::vector<std::string>{"gate"}));
    ASSERT_TRUE(worker->post([&] { journal.add("T1"); }));
    ASSERT_TRUE(worker->post([&] { journal.add("T2"); }));
    auto sentinel = std::make_shared<int>(0);
    ASSERT_TRUE(worker->post_after(0, [&, s = sentinel] { journal.add("delayed"); }));
    worker.reset();
    EXPECT_EQ(journal.wait_for(3), (std::vector<std::string>{"gate", "T1", "T2"}));
    EXPECT_EQ(sentinel.use_count(), 1);
}

TEST(NativeSerialWorker, DestroyedFromItsOwnTaskWithoutDeadlock) {
    Journal journal;
    std::latch posted(1);
    auto worker = std::make_unique<NativeSerialWorker>();
    std::unique_ptr<NativeSerialWorker>* owner = &worker;
    // The task waits until post has returned: nobody may be inside the object it destroys.
    ASSERT_TRUE(worker->post([&journal, &posted, owner] {
        posted.wait();
        owner->reset();
        journal.add("destroyed");
    }));
    posted.count_down();
    EXPECT_EQ(journal.wait_for(1), (std::vector<std::string>{"destroyed"}));
}

// Whether both kinds of post were refused and their tasks destroyed unrun
// before the call returned.
bool refuses_tasks(NativeSerialWorker& worker, std::atomic<bool>& ran) {
    auto sentinel = std::make_shared<int>(0);
    const bool posted = worker.post([s = sentinel, &ran] { ran = true; });
    const bool delayed = worker.post_after(0, [s = sentinel, &ran] { ran = true; });
    return !posted && !delayed && sentinel.use_count() == 1;
}

TEST(NativeSerialWorker, RefusesTasksOnceStoppingWhereverTheyComeFrom) {
    std::atomic<bool> ran{false};
    {
        SCOPED_TRACE("from another thread while the queue still runs");
        Journal journal;
        Gate gate;
        NativeSerialWorker worker;
        const Gate::OpenOnExit open_on_exit{gate};
        ASSERT_TRUE(worker.post(gate.task(journal)));
        ASSERT_EQ(journal.wait_for(1).size(), 1u);
        worker.retire({}, [&](std::exception_ptr) { journal.add("done"); });
        EXPECT_TRUE(refuses_tasks(worker, ran));
        gate.open();
        EXPECT_EQ(journal.wait_for(2), (std::vector<std::string>{"gate", "done"}));
    }
    {
        SCOPED_TRACE("from its own queued task and from the retire work");
        Journal journal;
        NativeSerialWorker worker;
        Gate gate;
        const Gate::OpenOnExit open_on_exit{gate};
        ASSERT_TRUE(worker.post(gate.task(journal)));
        ASSERT_TRUE(worker.post(
            [&] { journal.add(refuses_tasks(worker, ran) ? "task refused" : "task accepted"); }));
        ASSERT_EQ(journal.wait_for(1).size(), 1u);
        worker.retire(
            [&] { journal.add(refuses_tasks(worker, ran) ? "work refused" : "work accepted"); },
            [&](std::exception_ptr) { journal.add("done"); });
        gate.open();
        EXPECT_EQ(journal.wait_for(4),
                  (std::vector<std::string>{"gate", "task refused", "work refused", "done"}));
    }
    {
        SCOPED_TRACE("after the retired worker has ended");
        Journal journal;
        NativeSerialWorker worker;
        worker.retire({}, [&](std::exception_ptr) { journal.add("done"); });
        ASSERT_EQ(journal.wait_for(1), std::vector<std::string>{"done"});
        EXPECT_TRUE(refuses_tasks(worker, ran));
    }
    EXPECT_FALSE(ran) << "a refused task ran";
}

// Registered before the background executor exists, so at exit it runs after
// the executor has stopped: the retire's hand-over is refused and the worker
// thread must finish the retirement itself.
void retire_after_the_executor_stopped() {
    std::mutex mutex;
    std::condition_variable changed;
    std::string journal;
    bool done = false;
    std::thread::id task_thread;
    {
        NativeSerialWorker worker;
        (void)worker.post([&] {
            std::lock_guard lock(mutex);
            task_thread = std::this_thread::get_id();
            journal += "task, ";
        });
        worker.retire(
            [&] {
                std::lock_guard lock(mutex);
                journal += "work, ";
            },
            [&](std::exception_ptr error) {
                std::lock_guard lock(mutex);
                journal += std::this_thread::get_id() == task_thread ? "completion on the worker: "
                                                                     : "completion elsewhere: ";
                journal += message_of(error);
                done = true;
                changed.notify_all();
            });
    }
    std::unique_lock lock(mutex);
    changed.wait_for(lock, kTimeout, [&] { return done; });
    std::fprintf(stderr, "%s\n", journal.c_str());
    std::fflush(stderr);
    // The worker thread was detached and may still be ending; leave at once.
    std::_Exit(done ? 0 : 1);
}

TEST(NativeSerialWorkerDeathTest, RetireAfterTheExecutorStoppedCompletesOnTheWorker) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(retire_after_the_executor_stopped);
            {
                NativeSerialWorker first;  // its retire creates the executor
                std::latch completed(1);
                first.retire({}, [&](std::exception_ptr) { completed.count_down(); });
                completed.wait();
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "task, work, completion on the worker: IME background executor stopped");
}

}  // namespace
}  // namespace Tesselink::Ohos
