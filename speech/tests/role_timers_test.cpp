#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "speech/role/keyed_timers.h"
#include "speech/role/one_shot_timer.h"

namespace {

using namespace Tesselink::Linux::Asr;
using namespace std::chrono_literals;
namespace asio = boost::asio;

const int kOwnerA = 1;
const int kOwnerB = 2;

// Runs the loop until nothing is left to do within the next turn; timers of an
// hour stay pending.
void run_ready(asio::io_context& io) {
    io.restart();
    io.poll();
    io.restart();
    io.poll();
}

// Runs until `done` holds; only a failure reaches the generous limit.
template <typename Done>
bool run_until(asio::io_context& io, Done done) {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        io.restart();
        io.run_one_for(100ms);
    }
    return true;
}

TEST(KeyedTimers, StartStopAndReplaceByKey) {
    struct Step {
        enum Kind { start, stop } kind;
        const void* owner;
        std::int32_t id;
        std::int32_t delay_ms;
        const char* name;  // what the callback records
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> want;  // callbacks run, in order
        std::size_t left;               // entries still armed
    };
    const Case cases[] = {
        {"one", {{Step::start, &kOwnerA, 1, 0, "a"}}, {"a"}, 0},
        {"negative delay", {{Step::start, &kOwnerA, 1, -5, "a"}}, {"a"}, 0},
        {"replaced",
         {{Step::start, &kOwnerA, 1, 0, "a"}, {Step::start, &kOwnerA, 1, 0, "b"}},
         {"b"},
         0},
        {"replaced by a long one",
         {{Step::start, &kOwnerA, 1, 0, "a"}, {Step::start, &kOwnerA, 1, 3600000, "b"}},
         {},
         1},
        {"stopped", {{Step::start, &kOwnerA, 1, 0, "a"}, {Step::stop, &kOwnerA, 1, 0, ""}}, {}, 0},
        {"absent key stopped",
         {{Step::start, &kOwnerA, 1, 0, "a"},
          {Step::stop, &kOwnerA, 2, 0, ""},
          {Step::stop, &kOwnerB, 1, 0, ""}},
         {"a"},
         0},
        {"owners and ids apart",
         {{Step::start, &kOwnerA, 1, 0, "a1"},
          {Step::start, &kOwnerA, 2, 0, "a2"},
          {Step::start, &kOwnerB, 1, 0, "b1"}},
         {"a1", "a2", "b1"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        KeyedTimers timers(io);
        std::vector<std::string> ran;
        for (const auto& step : c.steps) {
            if (step.kind == Step::start) {
                timers.start(step.owner, step.id, step.delay_ms,
                             [&ran, name = std::string(step.name)] { ran.push_back(name); });
            } else {
                timers.stop(step.owner, step.id);
            }
        }
        EXPECT_TRUE(ran.empty()) << "a callback ran inside start";
        run_ready(io);
        std::sort(ran.begin(), ran.end());
        EXPECT_EQ(ran, c.want);
        EXPECT_EQ(timers.size(), c.left);
    }
}

TEST(KeyedTimers, TheEntryIsGoneWhenItsCallbackRunsAndStoppingItLaterDoesNothing) {
    asio::io_context io;
    KeyedTimers timers(io);
    bool armed_inside = true;
    int runs = 0;
    timers.start(&kOwnerA, 7, 0, [&] {
        armed_inside = timers.armed(&kOwnerA, 7);
        ++runs;
    });
    EXPECT_TRUE(timers.armed(&kOwnerA, 7));
    ASSERT_TRUE(run_until(io, [&] { return runs == 1; }));
    EXPECT_FALSE(armed_inside);
    timers.stop(&kOwnerA, 7);
    run_ready(io);
    EXPECT_EQ(runs, 1);
}

TEST(KeyedTimers, ACompletedWaitOfAReplacedTimerIsStale) {
    // Both waits have expired before the loop turns, so both completions are
    // queued together, the restarting one first: the replaced timer's completion
    // is already on its way when its key is started again.
    asio::io_context io;
    KeyedTimers timers(io);
    std::vector<std::string> ran;
    timers.start(&kOwnerB, 1, 0, [&] {
        ran.push_back("restart");
        timers.start(&kOwnerA, 1, 3600000, [&] { ran.push_back("new"); });
    });
    timers.start(&kOwnerA, 1, 0, [&] { ran.push_back("old"); });
    ASSERT_TRUE(run_until(io, [&] { return !ran.empty(); }));
    run_ready(io);
    EXPECT_EQ(ran, std::vector<std::string>{"restart"});
    EXPECT_TRUE(timers.armed(&kOwnerA, 1));
    // The same with a stop in place of the restart.
    ran.clear();
    timers.clear();
    timers.start(&kOwnerB, 1, 0, [&] {
        ran.push_back("stop");
        timers.stop(&kOwnerA, 1);
    });
    timers.start(&kOwnerA, 1, 0, [&] { ran.push_back("old"); });
    ASSERT_TRUE(run_until(io, [&] { return !ran.empty(); }));
    run_ready(io);
    EXPECT_EQ(ran, std::vector<std::string>{"stop"});
}

TEST(KeyedTimers, NothingRunsOnceTheTimersAreGone) {
    asio::io_context io;
    int runs = 0;
    {
        KeyedTimers timers(io);
        timers.start(&kOwnerA, 1, 0, [&] { ++runs; });
    }
    run_ready(io);
    EXPECT_EQ(runs, 0);
}

TEST(OneShotTimer, OnlyTheLatestArmingRuns) {
    struct Case {
        const char* name;
        std::vector<std::chrono::milliseconds> armings;  // each records its index
        bool cancel;
        std::vector<int> want;
    };
    const Case cases[] = {
        {"once", {0ms}, false, {0}},
        {"twice", {0ms, 0ms}, false, {1}},
        {"second far away", {0ms, 3600000ms}, false, {}},
        {"negative", {-10ms}, false, {0}},
        {"cancelled", {0ms}, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        OneShotTimer timer(io);
        std::vector<int> ran;
        for (std::size_t i = 0; i < c.armings.size(); ++i) {
            timer.arm_after(c.armings[i], [&ran, i] { ran.push_back(static_cast<int>(i)); });
        }
        EXPECT_TRUE(timer.armed());
        if (c.cancel) timer.cancel();
        EXPECT_TRUE(ran.empty());
        run_ready(io);
        EXPECT_EQ(ran, c.want);
        EXPECT_EQ(timer.armed(), !c.cancel && c.want.empty());
    }
}

TEST(OneShotTimer, ACompletedWaitOfAReArmedTimerIsStale) {
    asio::io_context io;
    OneShotTimer first(io);
    OneShotTimer idle(io);
    std::vector<std::string> ran;
    first.arm_after(0ms, [&] {
        ran.push_back("re-arm");
        idle.arm_after(3600000ms, [&] { ran.push_back("new"); });
    });
    idle.arm_after(0ms, [&] { ran.push_back("old"); });
    ASSERT_TRUE(run_until(io, [&] { return !ran.empty(); }));
    run_ready(io);
    EXPECT_EQ(ran, std::vector<std::string>{"re-arm"});
    EXPECT_TRUE(idle.armed());

    ran.clear();
    first.arm_after(0ms, [&] {
        ran.push_back("cancel");
        idle.cancel();
    });
    idle.arm_after(0ms, [&] { ran.push_back("old"); });
    ASSERT_TRUE(run_until(io, [&] { return !ran.empty(); }));
    run_ready(io);
    EXPECT_EQ(ran, std::vector<std::string>{"cancel"});
    EXPECT_FALSE(idle.armed());
}

TEST(OneShotTimer, ACallbackMayArmItsOwnTimerAgain) {
    asio::io_context io;
    OneShotTimer timer(io);
    int runs = 0;
    std::function<void()> again = [&] {
        if (++runs < 3) timer.arm_after(0ms, again);
    };
    timer.arm_after(0ms, again);
    ASSERT_TRUE(run_until(io, [&] { return runs == 3; }));
    EXPECT_FALSE(timer.armed());
}

TEST(OneShotTimer, DeadlinesSaturate) {
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(saturated_deadline(now, 0ms), now);
    EXPECT_EQ(saturated_deadline(now, -1ms), now);
    EXPECT_EQ(saturated_deadline(now, 250ms), now + 250ms);
    EXPECT_EQ(saturated_deadline(std::chrono::steady_clock::time_point::max() - 1ms, 5ms),
              std::chrono::steady_clock::time_point::max());
}

}  // namespace
