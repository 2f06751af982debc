/*
 * Drives the real capsule against a test X server and looks at the result from outside, through
 * window searches and selection queries, as well as through its own diagnostics. Calls such as
 * present and dismiss only hand work to the display thread, so a test waits for a diagnostic to
 * change or for things to settle before it checks. The first presentation opens the connection,
 * and a lost or abandoned one is replaced only by a later presentation. The fixture's server can
 * be frozen, thawed or restarted to force those paths.
 */
#include "speech/capsule/native_speech_desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/monotonic_clock.h"
#include "speech/capsule/tests/capsule_fixture.h"

namespace Tesselink::Linux::Asr {
namespace {

using namespace CapsuleTesting;
using namespace std::chrono_literals;

using SpeechDesktop = CapsuleFixture;

TEST_F(SpeechDesktop, APresentationIsShownAsAWindowFoundByItsName) {
    make_desktop();
    show(presentation(1, 1));
    const auto diagnostics = desktop().diagnostics();
    EXPECT_NE(diagnostics.window, 0u);
    EXPECT_EQ(windows_named_capsule(), std::vector<std::uint32_t>{diagnostics.window});
    // A separate process asks the server, so the numbers don't rest on the capsule's own account.
    // With --shell each value stands on its own line, and the newline in the searches keeps 500
    // from matching 5000.
    const auto geometry = Peers::program_output(
        {"xdotool", "getwindowgeometry", "--shell", std::to_string(diagnostics.window)});
    ASSERT_TRUE(geometry);
    // 280 x 112, centred, 24 pixels above the bottom of the 1280 x 800 screen.
    EXPECT_NE(geometry->find("X=500\n"), std::string::npos) << *geometry;
    EXPECT_NE(geometry->find("Y=664\n"), std::string::npos) << *geometry;
    EXPECT_NE(geometry->find("WIDTH=280\n"), std::string::npos) << *geometry;
    EXPECT_NE(geometry->find("HEIGHT=112\n"), std::string::npos) << *geometry;

    ASSERT_TRUE(desktop().dismiss());
    // The dismiss has only been accepted at this point; the window goes later, on the display
    // thread.
    ASSERT_TRUE(wait_for([](const CapsuleDiagnostics& d) { return !d.shown; }));
    EXPECT_TRUE(windows_named_capsule().empty());
}

TEST_F(SpeechDesktop, PresentThenDismissBeforeTheThreadTakesThemShowsNothing) {
    make_desktop();
    block_in_connect();
    // Both wait while the display thread is held up by the sleeping server.
    ASSERT_TRUE(desktop().present(presentation(1, 2)));
    ASSERT_TRUE(desktop().dismiss());
    ASSERT_TRUE(server_.thaw());
    // The connection count shows that the thread got past the blocked connect. Without this wait,
    // zero frames would prove nothing, as the thread might not have reached the requests yet.
    ASSERT_TRUE(wait_for([](const CapsuleDiagnostics& d) { return d.connections == 1; }));
    settle();
    EXPECT_EQ(desktop().diagnostics().frames, 0u);
    EXPECT_TRUE(windows_named_capsule().empty());
}

TEST_F(SpeechDesktop, DismissThenPresentShowsThePresentation) {
    make_desktop();
    block_in_connect();
    // The same two calls in the opposite order: the later one decides, so an earlier dismiss must
    // not swallow the presentation.
    ASSERT_TRUE(desktop().dismiss());
    ASSERT_TRUE(desktop().present(presentation(1, 2)));
    ASSERT_TRUE(server_.thaw());
    ASSERT_TRUE(wait_for([](const CapsuleDiagnostics& d) { return d.shown; }));
    EXPECT_EQ(windows_named_capsule().size(), 1u);
}

TEST_F(SpeechDesktop, TheTimelineRestartsOnlyForANewRound) {
    make_desktop();
    // The first argument is the generation and the second the round id; only the second takes part
    // in the restart rule.
    show(presentation(1, 5, OfflinePhase::starting));
    const std::int64_t first = desktop().diagnostics().timeline_started_at;
    EXPECT_NE(first, 0);

    // Same round, a later generation and phase: the timer goes on.
    show(presentation(2, 5, OfflinePhase::listening));
    EXPECT_EQ(desktop().diagnostics().timeline_started_at, first);

    // A new round id starts over, even with the generation unchanged.
    show(presentation(2, 6, OfflinePhase::listening));
    const std::int64_t second = desktop().diagnostics().timeline_started_at;
    EXPECT_GT(second, first);

    // Shown again after a dismiss, the same round starts over too.
    ASSERT_TRUE(desktop().dismiss());
    ASSERT_TRUE(wait_for([](const CapsuleDiagnostics& d) { return !d.shown; }));
    show(presentation(3, 6, OfflinePhase::listening));
    EXPECT_GT(desktop().diagnostics().timeline_started_at, second);
}

TEST_F(SpeechDesktop, ARefreshWhileHiddenMapsNothing) {
    make_desktop();
    settle();
    settle();
    const auto diagnostics = desktop().diagnostics();
    EXPECT_EQ(diagnostics.window, 0u);
    // No connection at all, not merely no window: the server is first contacted when there is
    // something to show.
    EXPECT_EQ(diagnostics.connections, 0u);
    EXPECT_TRUE(windows_named_capsule().empty());
    // The next presentation renders as usual.
    show(presentation(1, 1));
    EXPECT_EQ(windows_named_capsule().size(), 1u);
}

TEST_F(SpeechDesktop, AHungServerIsAbandonedAtTheDeadlineAndTheNextPresentationReconnects) {
    make_desktop();
    show(presentation(1, 1));
    // Owning the clipboard gives the test a second thing that has to go when the connection is
    // abandoned.
    ASSERT_TRUE(desktop().copy(u"语音识别的文本"));
    ASSERT_TRUE(desktop().holds_clipboard());
    settle();
    // Asleep, the capsule has no request in progress.
    EXPECT_FALSE(desktop().io_deadline());

    ASSERT_TRUE(server_.freeze());
    // Taken before present so that the request's start lies between the two clock readings. With
    // 5000 before, a request begun at 5003 and 5010 after, the deadline 6003 falls within 6000 to
    // 6010.
    const std::int64_t before = static_cast<std::int64_t>(monotonic_ms());
    ASSERT_TRUE(desktop().present(presentation(2, 1, OfflinePhase::completed)));
    // The deadline of the request that now blocks: about one second after it began.
    std::optional<std::int64_t> deadline;
    ASSERT_TRUE(log().wait([&] {
        deadline = desktop().io_deadline();
        return deadline && *deadline >= before + 1000;
    }));
    const std::int64_t after = static_cast<std::int64_t>(monotonic_ms());
    EXPECT_LE(*deadline, after + 1000);

    // The test plays the watcher and passes the deadline itself, so it needn't wait out the
    // second.
    desktop().expire_io(*deadline);
    ASSERT_TRUE(wait_for([](const CapsuleDiagnostics& d) { return !d.shown && d.window == 0; }));
    EXPECT_FALSE(desktop().holds_clipboard());
    ASSERT_TRUE(log().wait([this] { return !desktop().io_deadline().has_value(); }));

    // The server must run again before the window search, which needs its answers.
    ASSERT_TRUE(server_.thaw());
    EXPECT_TRUE(windows_named_capsule().empty());
    show(presentation(3, 2));
    // The count is cumulative: one connection before the freeze and one for this presentation.
    EXPECT_EQ(desktop().diagnostics().connections, 2u);
    EXPECT_EQ(windows_named_capsule(), std::vector<std::uint32_t>{desktop().diagnostics().window});
}

TEST_F(SpeechDesktop, ALostServerLeavesTheCapsuleHiddenUntilTheNextPresentation) {
    make_desktop();
    show(presentation(1, 1));
    ASSERT_TRUE(desktop().copy(u"文本"));
    ASSERT_TRUE(server_.restart());
    // No dismiss was sent; the window id drops to 0 because the connection broke.
    ASSERT_TRUE(wait_for([](const CapsuleDiagnostics& d) { return d.window == 0; }));
    EXPECT_FALSE(desktop().holds_clipboard());
    EXPECT_TRUE(windows_named_capsule().empty());
    show(presentation(2, 2));
    EXPECT_EQ(desktop().diagnostics().connections, 2u);
    EXPECT_EQ(windows_named_capsule().size(), 1u);
}

TEST_F(SpeechDesktop, WithoutADisplayNothingIsShownAndCallsStillAnswer) {
    make_desktop();
    ::unsetenv("DISPLAY");
    // Accepted even though nothing can be drawn, since present only queues the work. copy, in
    // contrast, reports the failure.
    ASSERT_TRUE(desktop().present(presentation(1, 1)));
    settle();
    EXPECT_FALSE(desktop().copy(u"文本"));
    EXPECT_FALSE(desktop().holds_clipboard());
    const auto diagnostics = desktop().diagnostics();
    EXPECT_EQ(diagnostics.frames, 0u);
    EXPECT_EQ(diagnostics.connections, 0u);
    EXPECT_FALSE(desktop().io_deadline());
}

TEST_F(SpeechDesktop, AHiddenOrStillCapsuleSleeps) {
    make_desktop();
    struct Case {
        const char* name;
        bool shown;
    };
    // Hidden has to come first, because the second case leaves the capsule on screen.
    for (const Case c : {Case{"hidden", false}, Case{"shown and still", true}}) {
        SCOPED_TRACE(c.name);
        if (c.shown) show(presentation(1, 1));
        // Lets the passes owed to the presentation finish, so that any later change in the count
        // is a needless wake-up.
        settle();
        const std::uint64_t passes = desktop().diagnostics().passes;
        // The one test that has to let time pass: nothing may happen in it.
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(desktop().diagnostics().passes, passes);
    }
}

TEST_F(SpeechDesktop, ClosedOnDestructionAndEveryCallAnswersAfterwards) {
    make_desktop();
    show(presentation(1, 1));
    ASSERT_TRUE(desktop().copy(u"文本"));
    desktop_.reset();
    // The window and the selection went with the capsule's connection.
    EXPECT_TRUE(windows_named_capsule().empty());
    // A connection of its own, as the capsule's is gone. Owner 0 is X11's None: nobody holds the
    // clipboard.
    RawX x;
    ASSERT_TRUE(x.ok());
    EXPECT_EQ(x.selection_owner("CLIPBOARD"), 0u);
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
