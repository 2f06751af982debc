/*
 * Checks what the shell backend accepts from its callers before any link thread handles it. The
 * tests call the request methods, count wakes by reading wake_fd(), and look at the waiting work
 * with take_pending(), which also empties it for the next request. No test gets the backend
 * running, so nothing else takes work out in between. A last test checks the form of the session
 * id.
 */
#include "display/shell/native_shell_surfaces.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace Tesselink::Linux {
namespace {

// Makes a publication complete enough to be staged. The presentation pointer shares ownership of a
// plain int and is cast to the presentation type: it is not null, but there is no presentation
// behind it and it must not be dereferenced.
std::shared_ptr<const HostSkinPublication> publication(std::uint64_t generation) {
    auto owner = std::make_shared<int>(0);
    auto made = std::make_shared<HostSkinPublication>();
    made->generation = generation;
    made->token = generation + 100;
    made->presentation = std::shared_ptr<const NativeHostPresentation>(
        owner, reinterpret_cast<const NativeHostPresentation*>(owner.get()));
    return made;
}

NativeInputFrame frame(bool shown) {
    NativeInputFrame f;
    f.shown = shown;
    f.preedit = u"ni";
    return f;
}

// A live menu with the given number of default items; the count is what the tests vary.
NativeMenuFrame menu(std::size_t items) {
    NativeMenuFrame m;
    m.alive = make_shared_flag(true);
    m.request.items.resize(items);
    return m;
}

// The backend takes its publication store by reference, so store_ is declared first and outlives
// it. The event callback accepts everything, and the settings program is a path that subclasses
// can replace.
class ShellSlots : public ::testing::Test {
protected:
    explicit ShellSlots(std::filesystem::path settings = "/usr/bin/true")
        : backend_(
              store_, [](NativeSkinBackendEvent) { return true; },
              NativeShellSurfaces::Options{nullptr, std::move(settings), true}) {}

    // How many wakes the slots wrote since the last call.
    std::uint64_t wakes() {
        // One read returns the sum of the wakes and sets the counter back to zero. With none
        // waiting the read fails at once, which counts as 0.
        std::uint64_t value = 0;
        if (::read(backend_.wake_fd(), &value, sizeof value) != sizeof value) return 0;
        return value;
    }

    HostSkinPublicationStore store_;
    NativeShellSurfaces backend_;
};

// A stage that still waits blocks the next one, so the caller keeps the second publication and can
// offer it again later.
TEST_F(ShellSlots, KeepsTheFirstStageAndLeavesTheSecondWithItsCaller) {
    ASSERT_GE(backend_.wake_fd(), 0);
    EXPECT_TRUE(backend_.stage(publication(1), frame(true), true, {}));
    auto second = publication(2);
    EXPECT_FALSE(backend_.stage(second, frame(true), true, {}));
    // The test holds the sole reference: the refused call kept none.
    EXPECT_EQ(second.use_count(), 1);
    auto incomplete = std::make_shared<HostSkinPublication>();
    EXPECT_FALSE(backend_.stage(incomplete, frame(true), true, {}));
    EXPECT_FALSE(backend_.stage(nullptr, frame(true), true, {}));
    // One wake for four calls, because a refused stage does not wake the link thread.
    EXPECT_EQ(wakes(), 1u);
    const ShellPending taken = backend_.take_pending();
    ASSERT_TRUE(taken.stage);
    EXPECT_EQ(taken.stage_publication->generation, 1u);
    EXPECT_EQ(taken.stage->frame_revision, 0u);
    EXPECT_TRUE(taken.stage->toolbar_wanted);
}

// Unlike a stage, a newer present replaces the one that waits. Each of the first three presents
// leaves the candidate window hidden for a different reason and counts as a dismissal; the fourth
// shows it, so the count stays at 3.
TEST_F(ShellSlots, KeepsTheLastPresentAndCountsHiddenCandidateWindows) {
    NativeInputFrame shell_caret = frame(true);
    shell_caret.caret_anchor = {0, 0, 10, 10, 2.0, 1, 5, 1, 2};
    backend_.present(frame(false), true, {}, 1);  // not shown
    backend_.present(frame(true), false, {}, 2);  // toolbar not wanted
    backend_.present(shell_caret, true, {}, 3);   // the shell draws the caret's target
    EXPECT_EQ(backend_.dismissal_count(), 3u);
    backend_.present(frame(true), true, {}, 4);
    EXPECT_EQ(backend_.dismissal_count(), 3u);
    // Replaced presents have woken the thread too, though only revision 4 is left to take.
    EXPECT_EQ(wakes(), 4u);
    const ShellPending taken = backend_.take_pending();
    ASSERT_TRUE(taken.present);
    EXPECT_EQ(taken.present->frame_revision, 4u);
}

// Four places hold the updates in order of arrival, generations 1 to 4 at indexes 0 to 3. The
// fifth finds them taken but still wakes the thread.
TEST_F(ShellSlots, KeepsFourReleasesAndWakesForTheFifth) {
    for (std::uint64_t i = 1; i <= 5; ++i) {
        backend_.update_placement(PlacementUpdate{i, 0, RoleTicket{i, 1, 1, 0}});
    }
    EXPECT_EQ(wakes(), 5u);
    const ShellPending taken = backend_.take_pending();
    for (std::uint64_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(taken.handles[i]);
        EXPECT_EQ(taken.handles[i]->generation, i + 1);
    }
}

// The seventeenth step is refused until take_pending() has emptied the queue, after which steps
// are taken again.
TEST_F(ShellSlots, QueuesSixteenMenuStepsAtMost) {
    for (int i = 0; i < 16; ++i) {
        EXPECT_TRUE(backend_.navigate_menu(7, 9));
    }
    EXPECT_FALSE(backend_.navigate_menu(7, 1));
    EXPECT_EQ(backend_.take_pending().menu_steps.size(), 16u);
    EXPECT_TRUE(backend_.navigate_menu(7, 1));
}

// A menu has 1 to 16 items and a live flag. Copy and paste have one place each, so one of each can
// wait at the same time.
TEST_F(ShellSlots, BoundsMenusAndClipboardText) {
    EXPECT_TRUE(backend_.show_menu(menu(16)));
    EXPECT_FALSE(backend_.show_menu(menu(17)));
    EXPECT_FALSE(backend_.show_menu(menu(0)));
    NativeMenuFrame dead = menu(1);
    // The item count is fine here, so the refusal comes from the missing flag alone.
    dead.alive = nullptr;
    EXPECT_FALSE(backend_.show_menu(std::move(dead)));

    // One byte more than 256 KiB, or 262144. The refused string must keep its contents, as the
    // caller still owns it.
    std::string too_long(262145, 'a');
    EXPECT_FALSE(backend_.copy_text(too_long, 1, 1, false));
    EXPECT_EQ(too_long.size(), 262145u);
    EXPECT_TRUE(backend_.copy_text(std::string(262144, 'a'), 1, 1, true));
    EXPECT_FALSE(backend_.copy_text("", 1, 1, false));  // one copy waits already
    EXPECT_TRUE(backend_.request_paste(1, 2));
    EXPECT_FALSE(backend_.request_paste(1, 2));
    const ShellPending taken = backend_.take_pending();
    ASSERT_TRUE(taken.copy);
    EXPECT_EQ(taken.copy->text.size(), 262144u);
    EXPECT_TRUE(taken.copy->direct);
    ASSERT_TRUE(taken.paste);
    EXPECT_EQ(taken.paste->operation, 1);
    EXPECT_FALSE(taken.paste->direct);
    // The take above freed the place, so the call refused earlier now succeeds.
    EXPECT_TRUE(backend_.copy_text("", 1, 1, false));
}

// After stop() requests that would start something are refused, while those that take something
// back still get through, so surfaces and handles can be let go during shutdown.
TEST_F(ShellSlots, RefusesNewWorkOnceStoppedButStillTakesWithdrawals) {
    backend_.stop();
    (void)wakes();
    NativePanelFrame panel;
    panel.alive = make_shared_flag(true);
    panel.panel_generation = 3;
    EXPECT_FALSE(backend_.stage(publication(1), frame(true), true, {}));
    EXPECT_FALSE(backend_.show_menu(menu(1)));
    EXPECT_FALSE(backend_.show_panel(panel, {}));
    EXPECT_FALSE(backend_.copy_text("x", 1, 1, false));
    EXPECT_FALSE(backend_.request_paste(1, 1));
    EXPECT_FALSE(backend_.navigate_menu(1, 0));
    EXPECT_FALSE(backend_.start_selection_motion({}));
    EXPECT_FALSE(backend_.open_settings_page(1));
    EXPECT_FALSE(backend_.start_screenshot());
    // present() returns nothing, so its refusal shows only in the missing wake and the missing
    // entry below.
    backend_.present(frame(true), true, {}, 1);
    EXPECT_EQ(wakes(), 0u);
    backend_.retire(5, 0, 0, false);
    backend_.close_menu(6);
    backend_.close_panel(0);
    backend_.update_placement({});
    // One wake for each of the four withdrawals.
    EXPECT_EQ(wakes(), 4u);
    const ShellPending taken = backend_.take_pending();
    EXPECT_FALSE(taken.present);
    EXPECT_EQ(taken.retire, 5u);
    EXPECT_EQ(taken.menu_close, 6u);
    EXPECT_EQ(taken.panel_close, 0u);
    EXPECT_TRUE(taken.handles[0]);
    // Stopping is final: the same object cannot be started afterwards.
    EXPECT_FALSE(backend_.start());
}

// Each of the two has a single place, and a second request is refused instead of replacing the
// first.
TEST_F(ShellSlots, TakesOneSettingsPageAndOneScreenshot) {
    EXPECT_TRUE(backend_.open_settings_page(2));
    EXPECT_FALSE(backend_.open_settings_page(3));
    EXPECT_TRUE(backend_.start_screenshot());
    EXPECT_FALSE(backend_.start_screenshot());
    EXPECT_EQ(backend_.take_pending().settings_page, 2);
    // No surface exists and no call is in flight, so there is nothing to wake up for later.
    EXPECT_FALSE(backend_.next_deadline());
}

// The first refusal is for the missing flag, the second for ticket 0. The 100000-character title
// then passes, so this step does not judge a panel's texts.
TEST_F(ShellSlots, ChecksPanelsOnlyForLifeAndTicket) {
    NativePanelFrame panel;
    panel.panel_generation = 3;
    EXPECT_FALSE(backend_.show_panel(panel, {}));
    panel.alive = make_shared_flag(true);
    panel.panel_generation = 0;
    EXPECT_FALSE(backend_.show_panel(panel, {}));
    panel.panel_generation = 3;
    panel.title = std::string(100000, 'x');
    EXPECT_TRUE(backend_.show_panel(panel, {}));
}

class ShellSlotsWithoutSettings : public ShellSlots {
protected:
    ShellSlotsWithoutSettings() : ShellSlots("") {}
};

// The same two calls succeed in the plain fixture, so the settings path decides here; a refusal
// writes no wake.
TEST_F(ShellSlotsWithoutSettings, RefusesSettingsPagesAndScreenshots) {
    EXPECT_FALSE(backend_.open_settings_page(0));
    EXPECT_FALSE(backend_.start_screenshot());
    EXPECT_EQ(wakes(), 0u);
}

// The id is hexadecimal without dashes, so the version digit stands at index 12 and the variant
// digit, one of 8, 9, a or b, at index 16. A wholly random digit would fit the variant one time in
// four, so eight ids in a row would pass by chance once in 65536 runs.
TEST(ShellSessionId, IsAVersion4RandomId) {
    HostSkinPublicationStore store;
    for (int i = 0; i < 8; ++i) {
        NativeShellSurfaces backend(store, {}, {});
        const std::string& id = backend.session_id();
        ASSERT_TRUE(is_session_id(id)) << id;
        EXPECT_EQ(id[12], '4');
        EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
        EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
