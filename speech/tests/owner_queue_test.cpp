/*
 * Checks that a queue on top of an io_context limits waiting tasks, skips them once it is stopped
 * or destroyed, and keeps each poster's order. In most tests nothing runs until the test thread
 * drives the io_context, so the state before running can be checked exactly. The last test gives
 * the loop its own thread and posts from several others.
 */
#include "speech/role/owner_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>
#include <vector>

namespace {

using namespace Tesselink::Linux::Asr;
namespace asio = boost::asio;

TEST(OwnerQueue, AtMost128TasksWait) {
    asio::io_context io;
    OwnerQueue queue(io);
    int ran = 0;
    for (int i = 0; i < kMaxWaitingPosts; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(queue.post([&] { ++ran; }));
    }
    EXPECT_EQ(queue.waiting(), 128);
    bool extra_ran = false;
    EXPECT_FALSE(queue.post([&] { extra_ran = true; }));
    EXPECT_EQ(queue.waiting(), 128);
    // Unbounded tasks do not count and are not refused.
    bool unbounded_ran = false;
    queue.post_unbounded([&] { unbounded_ran = true; });

    // Running one task frees one slot, so a single further post is accepted and the next refused,
    // giving 128 + 1 = 129 runs.
    ASSERT_EQ(io.run_one(), 1u);
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(queue.post([&] { ++ran; }));
    EXPECT_FALSE(queue.post([&] { ++ran; }));
    io.run();
    EXPECT_EQ(ran, 129);
    EXPECT_FALSE(extra_ran);
    EXPECT_TRUE(unbounded_ran);
    EXPECT_EQ(queue.waiting(), 0);
}

TEST(OwnerQueue, StoppingRefusesNewTasksAndSkipsQueuedOnes) {
    asio::io_context io;
    OwnerQueue queue(io);
    std::vector<const char*> ran;
    ASSERT_TRUE(queue.post([&] { ran.push_back("before"); }));
    queue.post_unbounded([&] { ran.push_back("unbounded before"); });
    EXPECT_TRUE(queue.stop());
    EXPECT_FALSE(queue.stop());
    EXPECT_TRUE(queue.stopping());
    EXPECT_FALSE(queue.post([&] { ran.push_back("after"); }));
    queue.post_unbounded([&] { ran.push_back("unbounded after"); });
    io.run();
    EXPECT_TRUE(ran.empty());
    // Skipped tasks must still give back their slots.
    EXPECT_EQ(queue.waiting(), 0);
}

TEST(OwnerQueue, ATaskThatStopsTheQueueSkipsTheRest) {
    asio::io_context io;
    OwnerQueue queue(io);
    std::vector<int> ran;
    ASSERT_TRUE(queue.post([&] { ran.push_back(1); }));
    ASSERT_TRUE(queue.post([&] {
        ran.push_back(2);
        queue.stop();
    }));
    // Accepted, because the stop happens only when the second task runs; this one has to be
    // skipped at its turn.
    ASSERT_TRUE(queue.post([&] { ran.push_back(3); }));
    io.run();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(OwnerQueue, QueuedTasksDoNothingOnceTheQueueIsGone) {
    asio::io_context io;
    int ran = 0;
    {
        OwnerQueue queue(io);
        ASSERT_TRUE(queue.post([&] { ++ran; }));
        queue.post_unbounded([&] { ++ran; });
    }
    // The handlers are still in the io_context, which outlives the queue, so they must not touch
    // the destroyed object.
    io.run();
    EXPECT_EQ(ran, 0);
}

TEST(OwnerQueue, TasksFromManyThreadsRunOnTheLoopThreadInTheirOrder) {
    asio::io_context io;
    // Keeps io.run() from returning while no task is queued.
    auto guard = asio::make_work_guard(io);
    OwnerQueue queue(io);
    std::thread::id loop_thread;
    std::atomic<int> off_loop{0};
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    // Needs no lock: tasks run on the loop thread, and the test reads it after the join.
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> accepted{0};
    std::atomic<int> done{0};
    std::jthread loop([&] {
        loop_thread = std::this_thread::get_id();
        io.run();
    });
    {
        // Leaving this scope joins the posters, so accepted tasks are queued ahead of the guard's
        // reset.
        std::vector<std::jthread> posters;
        for (int t = 0; t < kThreads; ++t) {
            posters.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    const bool ok = queue.post([&, t, i] {
                        if (std::this_thread::get_id() != loop_thread) ++off_loop;
                        seen[t].push_back(i);
                        ++done;
                    });
                    if (ok) ++accepted;
                }
            });
        }
    }
    // The last task ends the loop once everything accepted has run.
    queue.post_unbounded([&] { guard.reset(); });
    loop.join();
    EXPECT_EQ(done.load(), accepted.load());
    EXPECT_EQ(off_loop.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        // Posts over the limit may be refused, leaving gaps in the numbers, so only their order is
        // checked.
        EXPECT_TRUE(std::is_sorted(seen[t].begin(), seen[t].end()));
    }
    EXPECT_EQ(queue.waiting(), 0);
}

}  // namespace
