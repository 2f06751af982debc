/*
 * Checks when an idle role asks to be stopped, on a clock and a timer moved by hand. Dismissing
 * the presentation, or ending a round with none shown, arms the timer for a whole idle period; a
 * new round voids it. When the period expires the role is stopped, unless it still holds the
 * clipboard: then its idle resources are released once, and the stop waits for a synchronize()
 * that finds the clipboard free. Timer tasks and release completions can arrive late, so the tests
 * keep copies and run them after a new round or a close.
 */
#include "speech/native_role_exit.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tesselink::Linux::Asr {
namespace {

// Far longer than the small steps used below, such as 1800 and 5000, so none of those reaches a
// deadline alone.
constexpr std::uint64_t kIdle = 300000;

// The role's clock and idle timer, moved by hand: advance() lets time pass and runs
// the timer's task when its deadline has come, as the event loop would.
class FakeRole {
public:
    // The ports capture this, so the role must stay in place and outlive the NativeRoleExit built
    // on them; each test declares it first.
    NativeRoleExit::Ports ports(bool with_release = true) {
        NativeRoleExit::Ports ports;
        ports.now = [this] { return now; };
        ports.arm = [this](std::uint64_t deadline, std::function<void()> task) {
            armed = deadline;
            timer = std::move(task);
            ++arms;
        };
        ports.cancel = [this] {
            armed.reset();
            timer = nullptr;
            ++cancels;
        };
        ports.holds_clipboard = [this] { return clipboard; };
        ports.stop = [this] { ++stops; };
        if (with_release) {
            ports.release_idle = [this](std::function<void(bool)> done) {
                // The completion is only stored. The test calls it later, with the outcome it
                // wants, as an asynchronous release would.
                ++releases;
                release_done = std::move(done);
            };
        }
        return ports;
    }

    void advance(std::uint64_t ms) {
        now += ms;
        // The deadline is inclusive: a timer armed for 301000 runs when now is 301000.
        if (armed && *armed <= now) {
            armed.reset();
            // Moved out and cleared before the call, because the task may arm the timer again and
            // would otherwise replace the function that is still running.
            auto task = std::move(timer);
            timer = nullptr;
            task();
        }
    }

    std::uint64_t now = 1000;
    std::optional<std::uint64_t> armed;
    std::function<void()> timer;
    std::function<void(bool)> release_done;
    bool clipboard = false;
    int arms = 0;
    int cancels = 0;
    int stops = 0;
    int releases = 0;
};

TEST(NativeRoleExit, NeedsItsFourRequiredPorts) {
    for (int missing = 0; missing < 4; ++missing) {
        SCOPED_TRACE(missing);
        FakeRole role;
        auto ports = role.ports();
        if (missing == 0) ports.now = nullptr;
        if (missing == 1) ports.arm = nullptr;
        if (missing == 2) ports.cancel = nullptr;
        if (missing == 3) ports.stop = nullptr;
        try {
            NativeRoleExit exit(std::move(ports), kIdle);
            ADD_FAILURE() << "constructed without a port";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "native ASR lifetime ports");
        }
    }
    // Without the clipboard and release ports the construction succeeds; these two are optional.
    FakeRole role;
    auto ports = role.ports(false);
    ports.holds_clipboard = nullptr;
    EXPECT_NO_THROW(NativeRoleExit(std::move(ports), kIdle));
}

TEST(NativeRoleExit, StopsAWholePeriodAfterStartUp) {
    FakeRole role;
    NativeRoleExit exit(role.ports(), kIdle);
    exit.presentation_dismissed();
    // The clock starts at 1000, so the deadline is 301000. The next step stops at 300999, one
    // short of it.
    EXPECT_EQ(role.armed, 1000 + kIdle);
    role.advance(kIdle - 1);
    EXPECT_EQ(role.stops, 0);
    role.advance(1);
    EXPECT_EQ(role.stops, 1);
    EXPECT_FALSE(role.armed);
    // Asked once only.
    exit.synchronize();
    exit.presentation_dismissed();
    EXPECT_FALSE(role.armed);
    EXPECT_EQ(role.stops, 1);
}

TEST(NativeRoleExit, ARoundVoidsThePeriodAndAFullOneFollowsItsEnd) {
    FakeRole role;
    NativeRoleExit exit(role.ports(), kIdle);
    exit.presentation_dismissed();
    // Now 300990, ten before the deadline of 301000. The 100 that pass after the round has started
    // go beyond it, which shows that the old deadline is really void.
    role.advance(kIdle - 10);
    exit.round_started();
    exit.presentation_shown();
    EXPECT_FALSE(role.armed);
    role.advance(100);
    EXPECT_EQ(role.stops, 0);

    // The round ends while its capsule is shown: no period yet.
    exit.round_ended();
    EXPECT_FALSE(role.armed);
    role.advance(1800);
    exit.presentation_dismissed();
    // 302890 on the fake clock, so the deadline becomes 602890. The second dismissal at 307890
    // must not move it, and the stop comes at 602890 exactly.
    const std::uint64_t dismissed = role.now;
    EXPECT_EQ(role.armed, dismissed + kIdle);
    // Dismissed again while idle: the deadline stays.
    role.advance(5000);
    exit.presentation_dismissed();
    EXPECT_EQ(role.armed, dismissed + kIdle);
    role.advance(kIdle - 5000 - 1);
    EXPECT_EQ(role.stops, 0);
    role.advance(1);
    EXPECT_EQ(role.stops, 1);
}

// The release happens once per idle stretch, and the stop never comes while the clipboard is held,
// since another program may still want to paste from it.
TEST(NativeRoleExit, WithTheClipboardHeldReleasesOnceAndStaysUntilItIsFree) {
    FakeRole role;
    NativeRoleExit exit(role.ports(), kIdle);
    role.clipboard = true;
    exit.presentation_dismissed();
    role.advance(kIdle);
    EXPECT_EQ(role.releases, 1);
    EXPECT_EQ(role.stops, 0);
    ASSERT_TRUE(role.release_done);
    role.release_done(true);
    // Past the deadline with the clipboard still held: nothing more to release.
    exit.synchronize();
    exit.synchronize();
    EXPECT_EQ(role.releases, 1);
    EXPECT_FALSE(role.armed);
    EXPECT_EQ(role.stops, 0);

    role.clipboard = false;
    exit.synchronize();
    // Armed for the deadline that has passed, so it expires at once.
    ASSERT_TRUE(role.armed);
    EXPECT_LE(*role.armed, role.now);
    // No time needs to pass. synchronize() only arms the timer, so the stop still comes from the
    // timer's task.
    role.advance(0);
    EXPECT_EQ(role.stops, 1);
}

TEST(NativeRoleExit, AFailedReleaseIsAskedForAgain) {
    FakeRole role;
    NativeRoleExit exit(role.ports(), kIdle);
    role.clipboard = true;
    exit.presentation_dismissed();
    role.advance(kIdle);
    ASSERT_EQ(role.releases, 1);
    role.release_done(false);
    // Two requests in all: a completion with false leaves the resources unreleased, so the same
    // idle stretch asks again.
    exit.synchronize();
    EXPECT_EQ(role.releases, 2);
}

// With no port to ask, expiry goes straight to waiting for the clipboard; the missing port must
// neither block the stop nor hasten it.
TEST(NativeRoleExit, WithoutAReleasePortCountsTheResourcesReleased) {
    FakeRole role;
    NativeRoleExit exit(role.ports(false), kIdle);
    role.clipboard = true;
    exit.presentation_dismissed();
    role.advance(kIdle);
    exit.synchronize();
    EXPECT_EQ(role.stops, 0);
    role.clipboard = false;
    exit.synchronize();
    role.advance(0);
    EXPECT_EQ(role.stops, 1);
}

TEST(NativeRoleExit, AReleaseCompletingAfterANewRoundDoesNotCount) {
    FakeRole role;
    NativeRoleExit exit(role.ports(), kIdle);
    role.clipboard = true;
    exit.presentation_dismissed();
    role.advance(kIdle);
    ASSERT_EQ(role.releases, 1);
    // Taken out of the role, because the second request will overwrite release_done.
    auto late = std::move(role.release_done);
    exit.round_started();
    // Reports success for the stretch that the new round has ended. If it counted, the next expiry
    // would find the resources already released and releases would stay at 1.
    late(true);
    exit.round_ended();
    role.advance(kIdle);
    // Not counted: the next idle stretch asks for a release of its own.
    EXPECT_EQ(role.releases, 2);
    EXPECT_EQ(role.stops, 0);
}

TEST(NativeRoleExit, LateTimerTasksDoNothing) {
    FakeRole role;
    NativeRoleExit exit(role.ports(), kIdle);
    exit.presentation_dismissed();
    // A copy, since round_started() cancels and clears the role's own timer. An event loop may
    // already have taken the task out by then.
    auto stale = role.timer;
    exit.round_started();
    // Set directly instead of through advance(), so only the stale copy can run. The clock stands
    // at the old deadline, so the time alone cannot tell the task that it is void.
    role.now += kIdle;
    stale();
    EXPECT_EQ(role.stops, 0);
}

TEST(NativeRoleExit, NothingAfterClose) {
    FakeRole role;
    NativeRoleExit exit(role.ports(), kIdle);
    exit.presentation_dismissed();
    auto stale = role.timer;
    exit.close();
    EXPECT_FALSE(role.armed);
    // Counted after the close, whose own cancel is therefore left out; the second close() must not
    // cancel again.
    const int arms = role.arms;
    const int cancels = role.cancels;
    exit.round_started();
    exit.round_ended();
    exit.presentation_shown();
    exit.presentation_dismissed();
    exit.synchronize();
    exit.close();
    role.now += kIdle;
    stale();
    EXPECT_EQ(role.arms, arms);
    EXPECT_EQ(role.cancels, cancels);
    EXPECT_EQ(role.stops, 0);
}

TEST(NativeRoleExit, ADeadlineBeyondTheClockSaturates) {
    FakeRole role;
    // A plain sum would wrap round to 299989, a deadline long past, and the idle role would be
    // stopped at once.
    role.now = std::numeric_limits<std::uint64_t>::max() - 10;
    NativeRoleExit exit(role.ports(), kIdle);
    exit.presentation_dismissed();
    EXPECT_EQ(role.armed, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
