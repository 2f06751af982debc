/*
 * Exercises the control and cleanup worker threads on their real queues: how many jobs they
 * accept, in which order jobs run, and what stopping leaves behind. The queue tests first park the
 * worker inside a Gate job, so whatever is posted next stays queued until the gate opens, and a
 * Log or a counter carries the outcome back. The order of steps matters: post the gate job, wait
 * until it is entered, post the jobs under test, open the gate, then wait or stop. The last test
 * replaces the poll function instead, to watch a thread that ends by itself.
 */
#include "speech/offline/offline_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/deadline_factor.h"

namespace Tesselink::Linux::Asr::OfflineThreads {
namespace {

// Only an upper bound on waiting, so a passing test does not spend it; a factor of 1.5 gives 15000
// ms.
std::chrono::milliseconds deadline() {
    return std::chrono::milliseconds(static_cast<long>(10000 * Testing::deadline_factor()));
}

// A job that holds its thread until the test opens the gate.
struct Gate {
    // A promise can be set once, so each Gate serves a single run of its job.
    std::promise<void> entered;
    std::promise<void> open;
    // Initialised from `open`, so it has to stay declared after it.
    std::shared_future<void> opened = open.get_future().share();
    // The job keeps a bare pointer to the gate, which must therefore outlive the job's run.
    std::function<void()> job() {
        return [this] {
            entered.set_value();
            opened.wait();
        };
    }
};

// What ran, in order, shared with the worker threads.
struct Log {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> entries;
    void add(std::string entry) {
        {
            std::lock_guard lock(mutex);
            entries.push_back(std::move(entry));
        }
        // Notified after the lock is released, so a woken waiter does not block on the mutex at
        // once.
        changed.notify_all();
    }
    // The predicate is tested under the lock before sleeping, so entries added earlier count too;
    // false means the deadline passed with fewer than `count`.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, deadline(), [&] { return entries.size() >= count; });
    }
    std::vector<std::string> copy() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

TEST(OfflineSession, ControlRefusesThe65thJobUntilTheBatchIsTaken) {
    Control control(std::make_shared<Signal>());
    ASSERT_GE(control.signal()->fd, 0);
    Log log;
    control.start([] {});
    Gate gate;
    ASSERT_TRUE(control.post(gate.job()));
    // Until the gate job is running it could still occupy a place in the queue, and the count of
    // accepted posts below would be off by one.
    ASSERT_EQ(gate.entered.get_future().wait_for(deadline()), std::future_status::ready);
    for (std::size_t i = 0; i < kMaxJobs; ++i) {
        ASSERT_TRUE(control.post([&log, i] { log.add("job " + std::to_string(i)); }));
    }
    bool ran = false;
    EXPECT_FALSE(control.post([&ran] { ran = true; }));
    gate.open.set_value();
    ASSERT_TRUE(log.wait_for(1));  // the second batch has been taken
    EXPECT_TRUE(control.post([&log] { log.add("after"); }));
    // All the jobs queued behind the gate, plus "after".
    ASSERT_TRUE(log.wait_for(kMaxJobs + 1));
    control.stop();
    EXPECT_FALSE(ran);
    const auto entries = log.copy();
    EXPECT_EQ(entries.front(), "job 0");
    EXPECT_EQ(entries.back(), "after");
}

TEST(OfflineSession, ControlRunsWakesWrittenDuringABatchAsOneMoreBatch) {
    Control control(std::make_shared<Signal>());
    std::atomic<int> batches{0};
    Log log;
    // This callback runs once after each batch, so the counter tells a job how many batches ended
    // before its own.
    control.start([&batches] { ++batches; });
    Gate gate;
    ASSERT_TRUE(control.post(gate.job()));
    ASSERT_EQ(gate.entered.get_future().wait_for(deadline()), std::future_status::ready);
    // Two posts and a notify while the first batch runs: three wakes, one read.
    ASSERT_TRUE(control.post([&] { log.add("a " + std::to_string(batches.load())); }));
    ASSERT_TRUE(control.post([&] { log.add("b " + std::to_string(batches.load())); }));
    // A wake without a job. If every wake ran its own batch, "c" would log a number above 2.
    control.signal()->notify();
    gate.open.set_value();
    ASSERT_TRUE(log.wait_for(2));
    // A job posted now sees how many batches ran before it: the first and the one of a, b.
    ASSERT_TRUE(control.post([&] { log.add("c " + std::to_string(batches.load())); }));
    ASSERT_TRUE(log.wait_for(3));
    control.stop();
    EXPECT_EQ(log.copy(), (std::vector<std::string>{"a 1", "b 1", "c 2"}));
    // Stopping adds at most one last, empty batch (none when it came during c's).
    EXPECT_GE(batches.load(), 3);
    EXPECT_LE(batches.load(), 4);
}

TEST(OfflineSession, StoppingRunsEveryQueuedJobOnceThenOneLastAfterBatch) {
    Log log;
    {
        // The two workers get separate gates, so control can be stopped completely while cleanup
        // is still held.
        Cleanup cleanup;
        Control control(std::make_shared<Signal>());
        control.start([&log] { log.add("pump"); });
        Gate gate;
        ASSERT_TRUE(control.post(gate.job()));
        ASSERT_EQ(gate.entered.get_future().wait_for(deadline()), std::future_status::ready);
        Gate cleanup_gate;
        ASSERT_TRUE(cleanup.post(cleanup_gate.job()));
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(control.post([&log, i] { log.add("control " + std::to_string(i)); }));
            ASSERT_TRUE(cleanup.post([&log, i] { log.add("cleanup " + std::to_string(i)); }));
        }
        ASSERT_TRUE(control.post([&log] { log.add("retire"); }));
        ASSERT_EQ(cleanup_gate.entered.get_future().wait_for(deadline()),
                  std::future_status::ready);
        // The gate opens before the stop, because the held worker has to get through its queue for
        // the stop to complete.
        gate.open.set_value();
        control.stop();
        EXPECT_FALSE(control.post([&log] { log.add("late control"); }));
        cleanup_gate.open.set_value();
        cleanup.stop();
        EXPECT_FALSE(cleanup.post([&log] { log.add("late cleanup"); }));
    }
    std::vector<std::string> control_entries;
    std::vector<std::string> cleanup_entries;
    // Both workers write to one log and their entries may interleave in any way, so only the order
    // within each worker is compared.
    for (const std::string& entry : log.copy()) {
        (entry.rfind("cleanup", 0) == 0 ? cleanup_entries : control_entries).push_back(entry);
    }
    // The first batch (the gate) ends with a pump; the queued jobs form the next one.
    // The stop's own wake may add one last, empty batch.
    const std::vector<std::string> want = {"pump",      "control 0", "control 1",
                                           "control 2", "retire",    "pump"};
    // The size is asserted first because std::equal below reads that many entries without a bound
    // of its own.
    ASSERT_GE(control_entries.size(), want.size());
    ASSERT_LE(control_entries.size(), want.size() + 1);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), control_entries.begin()));
    EXPECT_EQ(control_entries.back(), "pump");
    EXPECT_EQ(cleanup_entries, (std::vector<std::string>{"cleanup 0", "cleanup 1", "cleanup 2"}));
}

TEST(OfflineSession, CleanupRefusesThe65thJob) {
    Cleanup cleanup;
    Gate gate;
    ASSERT_TRUE(cleanup.post(gate.job()));
    ASSERT_EQ(gate.entered.get_future().wait_for(deadline()), std::future_status::ready);
    std::atomic<int> ran{0};
    for (std::size_t i = 0; i < kMaxJobs; ++i) ASSERT_TRUE(cleanup.post([&ran] { ++ran; }));
    // Adding 1000 makes a wrongly accepted job unmistakable in the final count.
    EXPECT_FALSE(cleanup.post([&ran] { ran += 1000; }));
    gate.open.set_value();
    cleanup.stop();
    EXPECT_EQ(ran.load(), static_cast<int>(kMaxJobs));
}

int failing_poll(pollfd*, nfds_t, int) {
    errno = EBADF;
    return -1;
}

// Calls one and two report EINTR, the third and later ones ENOMEM. The counter is static and never
// reset, so a repeated run in the same process fails from its first call.
int interrupted_then_failing_poll(pollfd*, nfds_t, int) {
    static std::atomic<int> calls{0};
    errno = ++calls < 3 ? EINTR : ENOMEM;
    return -1;
}

TEST(OfflineSession, AControlThreadWhosePollFailsRefusesLaterPosts) {
    struct Case {
        const char* name;
        Control::PollFunction poll;
    };
    const Case cases[] = {{"poll fails", &failing_poll},
                          {"poll interrupted, then fails", &interrupted_then_failing_poll}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Control control(std::make_shared<Signal>(), c.poll);
        control.start([] {});
        // The thread leaves at once and disarms the signal on its way out.
        const auto until = std::chrono::steady_clock::now() + deadline();
        // The flag offers nothing to wait on, so it is polled, with the deadline as the way out.
        while (control.signal()->armed.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        ASSERT_FALSE(control.signal()->armed.load());
        // The queue is empty: the refusal is the stopped thread's, not a full queue's.
        bool ran = false;
        EXPECT_FALSE(control.post([&ran] { ran = true; }));
        control.stop();
        EXPECT_FALSE(ran);
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Asr::OfflineThreads
