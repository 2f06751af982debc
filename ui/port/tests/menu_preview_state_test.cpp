// The menu preview worker: one job per menu, the newest request waiting in one slot,
// late and outdated results dropped, at most two functions running in the process,
// and the stop wait of the backends.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "ui/port/menu_preview_state.h"
#include "ui/port/menu_scroll.h"
#include "ui/port/tests/preview_source.h"

namespace Tesselink::UI {
namespace {

using Testing::call_of;
using Testing::eventually;
using Testing::PreviewSource;
using Outcome = PreviewSource::Outcome;

// Owns the gates that the tests' preview functions run through. A closed gate holds a function
// until open(), which lets a test act while a job is certainly running. Running jobs are counted
// for the whole process, so one left behind would occupy a slot in the next test.
class MenuPreviewWorker : public ::testing::Test {
protected:
    // No job of one test may run into the next.
    void TearDown() override {
        // The gates open before the wait, since a function held at a closed gate would use up the
        // ten seconds.
        for (PreviewSource* source : sources_) source->open();
        EXPECT_TRUE(wait_for_menu_preview_jobs(std::chrono::seconds(10)));
    }

    PreviewSource& source(bool open) {
        // Held by pointer, so the references given out stay valid when a second source makes the
        // vector grow.
        owned_.push_back(std::make_unique<PreviewSource>(open));
        sources_.push_back(owned_.back().get());
        return *owned_.back();
    }

    // Polls like a backend until the menu must be redrawn.
    static bool redraw_eventually(MenuScroll& menu) {
        // Collecting happens in take_preview_result itself: without these calls a finished job
        // would stay in the state and a waiting request would not start.
        return eventually([&] { return menu.take_preview_result(); });
    }

    // Polls until no job is left and nothing waits.
    static bool settle(MenuScroll& menu) {
        // The answer is ignored because a dropped result asks for no redraw, so waiting for true
        // could go on until the time runs out. busy() covers both a running job and a waiting
        // request.
        return eventually([&] {
            (void)menu.take_preview_result();
            return !menu.preview_state.busy();
        });
    }

private:
    std::vector<std::unique_ptr<PreviewSource>> owned_;
    std::vector<PreviewSource*> sources_;
};

TEST_F(MenuPreviewWorker, AFinishedJobIsCollectedOnceAndAsksForARedraw) {
    PreviewSource& gate = source(true);
    MenuScroll menu;
    menu.preview_state.request(7, gate.source(120, 80));
    EXPECT_EQ(menu.preview_state.wanted, 7u);
    EXPECT_EQ(menu.preview_state.generation, 1u);
    // The job stays here even if its function has already finished, until take_preview_result
    // collects it.
    ASSERT_TRUE(menu.preview_state.job);

    ASSERT_TRUE(redraw_eventually(menu));
    EXPECT_FALSE(menu.preview_state.job);
    ASSERT_TRUE(menu.preview_state.result);
    EXPECT_EQ(menu.preview_state.result->width, 120);
    EXPECT_EQ(menu.preview_state.result->height, 80);
    EXPECT_FALSE(menu.take_preview_result());  // nothing more to collect
    EXPECT_EQ(gate.calls(), 1);
}

TEST_F(MenuPreviewWorker, ANewerRequestWaitsAndOnlyItsPictureIsKept) {
    PreviewSource& gate = source(false);
    MenuScroll menu;
    menu.preview_state.request(1, gate.source());  // child A
    // Makes sure A's function has been entered; otherwise the call count below could still be 0.
    ASSERT_TRUE(gate.wait_blocked(1));
    menu.preview_state.request(2, gate.source());  // child B while A runs
    EXPECT_TRUE(menu.preview_state.pending);
    EXPECT_EQ(gate.calls(), 1);

    gate.open();
    ASSERT_TRUE(redraw_eventually(menu));
    EXPECT_EQ(call_of(menu.preview_state.result), 2);  // B's, A's was discarded
    EXPECT_EQ(menu.preview_state.wanted, 2u);
    EXPECT_EQ(gate.calls(), 2);
}

// Keys 2 to 5 share one waiting slot, each replacing the one before. Five requests therefore cost
// two calls: key 1, which was already running, and key 5.
TEST_F(MenuPreviewWorker, OnlyTheLatestOfSeveralWaitingRequestsIsBuilt) {
    PreviewSource& gate = source(false);
    MenuScroll menu;
    menu.preview_state.request(1, gate.source());
    ASSERT_TRUE(gate.wait_blocked(1));
    for (std::uint64_t key = 2; key <= 5; ++key) menu.preview_state.request(key, gate.source());
    gate.open();
    ASSERT_TRUE(redraw_eventually(menu));
    EXPECT_EQ(menu.preview_state.wanted, 5u);
    EXPECT_EQ(gate.calls(), 2);  // the first and the last
}

// Both requests use key 1, so the key alone cannot tell the old job's picture from the wanted one.
// The generation can: request, withdrawal and second request raise it to 3, and the first job's
// result no longer matches.
TEST_F(MenuPreviewWorker, ComingBackToAnEntryBeforeItsJobEndsBuildsItAgain) {
    PreviewSource& gate = source(false);
    MenuScroll menu;
    menu.preview_state.request(1, gate.source());
    ASSERT_TRUE(gate.wait_blocked(1));
    menu.preview_state.withdraw();  // the pointer leaves the rows
    EXPECT_EQ(menu.preview_state.wanted, 0u);
    menu.preview_state.request(1, gate.source());  // and comes back
    EXPECT_EQ(menu.preview_state.generation, 3u);

    gate.open();
    ASSERT_TRUE(redraw_eventually(menu));
    EXPECT_EQ(call_of(menu.preview_state.result), 2);
    EXPECT_EQ(gate.calls(), 2);
}

// Makes repeating a request harmless: the generation stays at 1, so the running job's result is
// still accepted and its function is not called again.
TEST_F(MenuPreviewWorker, RequestingTheWantedEntryAgainChangesNothing) {
    PreviewSource& gate = source(false);
    MenuScroll menu;
    menu.preview_state.request(4, gate.source());
    ASSERT_TRUE(gate.wait_blocked(1));
    const auto job = menu.preview_state.job;
    menu.preview_state.request(4, gate.source());
    EXPECT_EQ(menu.preview_state.generation, 1u);
    EXPECT_FALSE(menu.preview_state.pending);
    EXPECT_EQ(menu.preview_state.job, job);
    gate.open();
    ASSERT_TRUE(redraw_eventually(menu));
    EXPECT_EQ(gate.calls(), 1);
}

TEST_F(MenuPreviewWorker, AFunctionThatThrowsOrReturnsNothingGivesNoPictureAndLaterRequestsWork) {
    for (Outcome outcome : {Outcome::kThrow, Outcome::kEmpty}) {
        SCOPED_TRACE(outcome == Outcome::kThrow ? "throws" : "empty");
        PreviewSource& gate = source(true);
        MenuScroll menu;
        menu.preview_state.request(1, gate.source(10, 10, 0xFF000000, outcome));
        // Waits on the job's own flag, because a failed job gives no redraw to wait for. The
        // pointer stays set meanwhile, as nothing calls take_preview_result yet.
        ASSERT_TRUE(eventually([&] { return menu.preview_state.job->done.load(); }));
        EXPECT_FALSE(menu.take_preview_result());
        EXPECT_FALSE(menu.preview_state.job);
        EXPECT_FALSE(menu.preview_state.result);

        // The failed job has been cleared away, so the next request starts normally in the same
        // menu.
        menu.preview_state.request(2, gate.source(30, 20));
        ASSERT_TRUE(redraw_eventually(menu));
        ASSERT_TRUE(menu.preview_state.result);
        EXPECT_EQ(menu.preview_state.result->width, 30);
    }
}

// Here a failed job does ask for a redraw, unlike in the test above: the picture on screen belongs
// to another entry and has to go.
TEST_F(MenuPreviewWorker, AStalePictureOnScreenAsksForARedrawWhenItsReplacementFails) {
    PreviewSource& gate = source(true);
    MenuScroll menu;
    // Both fields are set by hand, as if an earlier render had drawn a picture.
    menu.shown_preview = std::make_shared<MenuPreview>();
    menu.has_shown_preview = true;
    menu.preview_state.request(3, gate.source(10, 10, 0, Outcome::kEmpty));
    EXPECT_TRUE(redraw_eventually(menu));
    EXPECT_FALSE(menu.preview_state.result);
}

// After the withdrawal nothing is wanted, so the finished picture is thrown away and the menu is
// left with neither job nor result.
TEST_F(MenuPreviewWorker, AWithdrawnJobsLateResultIsDropped) {
    PreviewSource& gate = source(false);
    MenuScroll menu;
    menu.preview_state.request(1, gate.source());
    ASSERT_TRUE(gate.wait_blocked(1));
    menu.preview_state.withdraw();
    gate.open();
    ASSERT_TRUE(settle(menu));
    EXPECT_FALSE(menu.preview_state.result);
    EXPECT_EQ(menu.preview_state.wanted, 0u);
}

TEST_F(MenuPreviewWorker, DestroyingTheMenuWhileAJobRunsNeitherBlocksNorCrashes) {
    PreviewSource& gate = source(false);
    auto menu = std::make_unique<MenuScroll>();
    menu->preview_state.request(1, gate.source());
    ASSERT_TRUE(gate.wait_blocked(1));
    // Weak, so that the test does not keep the job alive itself.
    std::weak_ptr<MenuPreviewState::Job> job = menu->preview_state.job;
    menu.reset();
    EXPECT_FALSE(job.expired());  // the thread still holds its job
    gate.open();
    ASSERT_TRUE(wait_for_menu_preview_jobs(std::chrono::seconds(10)));
    // Polled, because the thread may let go of the job slightly after it stops counting as
    // running.
    EXPECT_TRUE(eventually([&] { return job.expired(); }));
}

// The limit of two holds across menus, not within one. The third menu keeps its request and starts
// it from its own polling once a slot is free.
TEST_F(MenuPreviewWorker, ThreeMenusNeverRunMoreThanTwoFunctionsAtOnce) {
    PreviewSource& gate = source(false);
    MenuScroll menus[3];
    // Keys start at 1, since 0 is the value of `wanted` when nothing is wanted.
    for (std::uint64_t i = 0; i < 3; ++i) menus[i].preview_state.request(i + 1, gate.source());
    ASSERT_TRUE(gate.wait_blocked(2));
    EXPECT_EQ(running_menu_preview_jobs(), 2u);
    EXPECT_TRUE(menus[0].preview_state.job);
    EXPECT_TRUE(menus[1].preview_state.job);
    // The third waits in its pending slot, and its own polling does not start it
    // while both slots are taken.
    EXPECT_FALSE(menus[2].preview_state.job);
    EXPECT_TRUE(menus[2].preview_state.busy());
    EXPECT_FALSE(menus[2].take_preview_result());
    EXPECT_FALSE(menus[2].preview_state.job);
    EXPECT_EQ(gate.calls(), 2);

    gate.open();
    bool redrawn[3] = {false, false, false};
    ASSERT_TRUE(eventually([&] {
        // Remembers an earlier true, because a menu reports its picture once. Every menu that has
        // not reported is polled in each round, which is also what starts the third job.
        for (int i = 0; i < 3; ++i) redrawn[i] = redrawn[i] || menus[i].take_preview_result();
        return redrawn[0] && redrawn[1] && redrawn[2];
    }));
    for (auto& menu : menus) EXPECT_TRUE(menu.preview_state.result);
    EXPECT_EQ(gate.calls(), 3);
    // The highest number seen at once over the whole test, so the third function did not overlap
    // with both others.
    EXPECT_EQ(gate.most_running(), 2);
}

TEST_F(MenuPreviewWorker, TheStopWaitReturnsWhenTheJobsEnd) {
    PreviewSource& gate = source(false);
    MenuScroll menus[2];
    for (std::uint64_t i = 0; i < 2; ++i) menus[i].preview_state.request(i + 1, gate.source());
    ASSERT_TRUE(gate.wait_blocked(2));
    // Opened from another thread because this one is inside the wait. If the gate opens first, the
    // wait just finds less to do, so the order does not matter.
    std::thread opener([&] { gate.open(); });
    EXPECT_TRUE(wait_for_menu_preview_jobs(std::chrono::seconds(10)));
    EXPECT_EQ(running_menu_preview_jobs(), 0u);
    opener.join();
}

// A hanging function cannot hold up a stop for longer than the bound. The wait then answers false
// and the job goes on counting as running.
TEST_F(MenuPreviewWorker, TheStopWaitGivesUpAtItsBoundWhenAJobHangs) {
    PreviewSource& gate = source(false);
    MenuScroll menu;
    menu.preview_state.request(1, gate.source());
    ASSERT_TRUE(gate.wait_blocked(1));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_for_menu_preview_jobs(std::chrono::milliseconds(50)));
    // Checks that the wait used its whole bound instead of giving up early.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));
    EXPECT_EQ(running_menu_preview_jobs(), 1u);
    EXPECT_FALSE(wait_for_menu_preview_jobs(std::chrono::milliseconds(-5)));  // no wait at all
    gate.open();
    EXPECT_TRUE(wait_for_menu_preview_jobs(std::chrono::seconds(10)));
}

TEST_F(MenuPreviewWorker, WithNothingRunningTheStopWaitReturnsAtOnce) {
    EXPECT_TRUE(wait_for_menu_preview_jobs(std::chrono::milliseconds(0)));
    // The longest possible bound: added to the current time it would overflow, so this covers that
    // end of the range as well as the immediate return.
    EXPECT_TRUE(wait_for_menu_preview_jobs(std::chrono::milliseconds::max()));
}

}  // namespace
}  // namespace Tesselink::UI
