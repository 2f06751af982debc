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

using Tesselink::Asr::InteractionTimer;
constexpr std::uint64_t kRoundA = 1;
constexpr std::uint64_t kRoundB = 2;
constexpr InteractionTimer kFinal = InteractionTimer::final_result;
constexpr InteractionTimer kBeat = InteractionTimer::heartbeat;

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
        enum Kind { start, cancel } kind;
        std::uint64_t round;
        InteractionTimer timer;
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
        {"one", {{Step::start, kRoundA, kFinal, 0, "a"}}, {"a"}, 0},
        {"negative delay", {{Step::start, kRoundA, kFinal, -5, "a"}}, {"a"}, 0},
        {"replaced",
         {{Step::start, kRoundA, kFinal, 0, "a"}, {Step::start, kRoundA, kFinal, 0, "b"}},
         {"b"},
         0},
        {"replaced by a long one",
         {{Step::start, kRoundA, kFinal, 0, "a"}, {Step::start, kRoundA, kFinal, 3600000, "b"}},
         {},
         1},
        {"cancelled",
         {{Step::start, kRoundA, kFinal, 0, "a"}, {Step::cancel, kRoundA, kFinal, 0, ""}},
         {},
         0},
        {"absent key cancelled",
         {{Step::start, kRoundA, kFinal, 0, "a"},
          {Step::cancel, kRoundA, kBeat, 0, ""},
          {Step::cancel, kRoundB, kFinal, 0, ""}},
         {"a"},
         0},
        {"owners and ids apart",
         {{Step::start, kRoundA, kFinal, 0, "a1"},
          {Step::start, kRoundA, kBeat, 0, "a2"},
          {Step::start, kRoundB, kFinal, 0, "b1"}},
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
                timers.start(step.round, step.timer, step.delay_ms,
                             [&ran, name = std::string(step.name)] { ran.push_back(name); });
            } else {
                timers.cancel(step.round, step.timer);
            }
        }
        EXPECT_TRUE(ran.empty()) << "a callback ran inside start";
        run_ready(io);
        std::sort(ran.begin(), ran.end());
        EXPECT_EQ(ran, c.want);
        EXPECT_EQ(timers.size(), c.left);
    }
}

TEST(KeyedTimers, TheEntryIsGoneWhenItsCallbackRunsAndCancellingItLaterDoesNothing) {
    asio::io_context io;
    KeyedTimers timers(io);
    bool armed_inside = true;
    int runs = 0;
    timers.start(kRoundA, kBeat, 0, [&] {
        armed_inside = timers.armed(kRoundA, kBeat);
        ++runs;
    });
    EXPECT_TRUE(timers.armed(kRoundA, kBeat));
    ASSERT_TRUE(run_until(io, [&] { return runs == 1; }));
    EXPECT_FALSE(armed_inside);
    timers.cancel(kRoundA, kBeat);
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
    timers.start(kRoundB, kFinal, 0, [&] {
        ran.push_back("restart");
        timers.start(kRoundA, kFinal, 3600000, [&] { ran.push_back("new"); });
    });
    timers.start(kRoundA, kFinal, 0, [&] { ran.push_back("old"); });
    ASSERT_TRUE(run_until(io, [&] { return !ran.empty(); }));
    run_ready(io);
    EXPECT_EQ(ran, std::vector<std::string>{"restart"});
    EXPECT_TRUE(timers.armed(kRoundA, kFinal));
    // The same with a cancel in place of the restart.
    ran.clear();
    timers.clear();
    timers.start(kRoundB, kFinal, 0, [&] {
        ran.push_back("cancel");
        timers.cancel(kRoundA, kFinal);
    });
    timers.start(kRoundA, kFinal, 0, [&] { ran.push_back("old"); });
    ASSERT_TRUE(run_until(io, [&] { return !ran.empty(); }));
    run_ready(io);
    EXPECT_EQ(ran, std::vector<std::string>{"cancel"});
}

TEST(KeyedTimers, NothingRunsOnceTheTimersAreGone) {
    asio::io_context io;
    int runs = 0;
    {
        KeyedTimers timers(io);
        timers.start(kRoundA, kFinal, 0, [&] { ++runs; });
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
