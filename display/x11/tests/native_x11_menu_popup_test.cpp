/*
 * Tests the pop-up menu in two layers: place_menu as plain arithmetic over a table of cases, and
 * NativeX11MenuPopup as a live window on the fixture's X server. The window tests build a frame
 * with menu_frame, open it, cause input through xdotool, a second client or a direct call, then
 * pass the arrived events to the popup with offer. An outcome pairs the frame's ticket with the
 * chosen command, where 0 means closed without a choice. Results are read from the popup and also
 * from outside with xwininfo, so a window left behind on the server is noticed.
 */
#include "display/x11/native_x11_menu_popup.h"

#include <gtest/gtest.h>

#include <string>

#include "display/x11/native_x11_window.h"
#include "display/x11/tests/x11_popup_fixture.h"
#include "ui/port/native_menu_frame.h"

namespace Tesselink::X11 {
namespace {

using PopupTesting::Geometry;
using PopupTesting::hex_id;
using PopupTesting::xdotool;
using PopupTesting::xwininfo;

// Roomy enough for the menus that the window tests open near (100, 100), so those tests can expect
// the requested position and scale unchanged.
constexpr UI::MenuRect kScreen{0, 0, 1280, 800};

Linux::NativeMenuFrame menu_frame(std::uint64_t ticket, std::size_t rows, double scale,
                                  std::int32_t x, std::int32_t y, bool attached = false) {
    Linux::NativeMenuFrame frame;
    frame.request.ticket = ticket;
    frame.request.x = x;
    frame.request.y = y;
    for (std::size_t i = 0; i < rows; ++i) {
        UI::MenuItem item;
        item.label = L"菜单项 " + std::to_wstring(i);
        // Commands start at 1 because 0 in an outcome stands for no choice. The third row
        // therefore has command 3, the value a click on it must return.
        item.command = i + 1;
        frame.request.items.push_back(std::move(item));
    }
    frame.scale = scale;
    frame.alive = Linux::make_shared_flag(true);
    // A non-zero value marks the menu as attached. Such a menu opens without the pointer grab and
    // closes by a timer after the pointer leaves, while the others hold the grab.
    frame.candidate_menu = attached ? 1 : 0;
    return frame;
}

// At scale 1 a menu of n rows is 202 wide and 32n + 14 high, so five rows give 174 and forty give
// 1294. A detached menu shrinks to fit the area, though not below 0.5, and is moved back inside.
// An attached one keeps its scale and may go to the other side of its anchor.
TEST(MenuPlacement, FitsScaleFlipsAndClampsIntoTheWorkArea) {
    // With this bit set, the low part of the anchor word is a horizontal edge to flip left of, not
    // a vertical one to flip above. For 1100 and a gap of 4, the menu starts at 1100 - 202 - 4 =
    // 894.
    constexpr std::uint64_t kSideways = std::uint64_t{1} << 32;
    struct Case {
        const char* name;
        std::size_t rows;
        double scale;
        bool attached;
        std::int32_t ax, ay;
        // The edge that a flipped menu must clear. At scale 1 the menu above 760 starts at 760 -
        // 174 - 4 = 582; at scale 2 the gap doubles too, so above 690 it starts at 690 - 156 - 8 =
        // 526.
        std::uint64_t anchor_word;
        UI::MenuRect area;
        NativeX11MenuPlacement want;
    };
    // Forty rows need 1294 pixels and the area has 1000, so the scale is about 0.773. The width
    // then comes to 156.1 and is expected as 157: a started pixel counts as a whole one.
    const double fitted = 1000.0 / 1294.0;
    const Case cases[] = {
        {"five rows at 1", 5, 1.0, false, 100, 100, 0, kScreen, {1.0, {100, 100, 202, 174}}},
        {"five rows at 1.5", 5, 1.5, false, 100, 100, 0, kScreen, {1.5, {100, 100, 303, 261}}},
        {"forty rows fit the height",
         40,
         1.0,
         false,
         0,
         0,
         0,
         {0, 0, 1920, 1000},
         {fitted, {0, 0, 157, 1000}}},
        {"a narrow area gives the least scale at its left edge",
         5,
         1.0,
         false,
         40,
         10,
         0,
         {0, 0, 80, 800},
         {0.5, {0, 10, 101, 87}}},
        {"an anchor near the bottom moves up",
         5,
         1.0,
         false,
         300,
         790,
         0,
         kScreen,
         {1.0, {300, 626, 202, 174}}},
        {"an anchor past the right edge moves left",
         5,
         1.0,
         false,
         1200,
         100,
         0,
         kScreen,
         {1.0, {1078, 100, 202, 174}}},
        {"an attached menu flips above the candidate window",
         5,
         1.0,
         true,
         300,
         790,
         760,
         kScreen,
         {1.0, {300, 582, 202, 174}}},
        {"an attached menu at 2 leaves a gap of 8",
         2,
         2.0,
         true,
         300,
         700,
         690,
         kScreen,
         {2.0, {300, 526, 404, 156}}},
        {"an attached menu of a vertical layout flips left",
         5,
         1.0,
         true,
         1200,
         300,
         kSideways | 1100,
         kScreen,
         {1.0, {894, 300, 202, 174}}},
        {"an attached menu keeps its scale and a margin",
         5,
         1.5,
         true,
         0,
         0,
         0,
         {0, 0, 80, 800},
         {1.5, {15, 15, 303, 261}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(place_menu(c.rows, c.scale, c.attached, c.ax, c.ay, c.anchor_word, c.area),
                  c.want);
    }
}

class MenuPopup : public PopupTesting::PopupFixture {
protected:
    // The frame is moved into the popup, so a test that wants to clear the alive flag later must
    // copy the flag before calling this.
    void open(NativeX11MenuPopup& popup, Linux::NativeMenuFrame frame,
              UI::MenuRect area = kScreen) {
        popup.open(on(), visual(), depth(), colormap(), std::move(frame), area);
    }
    // Offers every event that has arrived; the outcomes in order.
    std::vector<NativeX11MenuOutcome> offer(NativeX11MenuPopup& popup) {
        std::vector<NativeX11MenuOutcome> outcomes;
        // The loop goes on after an outcome, so a popup that reported its closing twice would show
        // up as an extra element.
        for (const auto& event : events())
            if (const auto outcome = popup.handle_event(*event)) outcomes.push_back(*outcome);
        return outcomes;
    }
};

TEST_F(MenuPopup, OpensAtItsSizeWithThePointerGrabbed) {
    struct Case {
        double scale;
        Geometry want;
    };
    // The size follows the scale, with 202 × 1.5 = 303 and 174 × 1.5 = 261, while the requested
    // position is taken as screen pixels and stays the same.
    for (const Case& c :
         {Case{1.0, {100, 120, 202, 174, true}}, Case{1.5, {100, 120, 303, 261, true}}}) {
        SCOPED_TRACE(c.scale);
        NativeX11MenuPopup popup;
        open(popup, menu_frame(7, 5, c.scale, 100, 120));
        ASSERT_TRUE(popup.is_open());
        EXPECT_EQ(xwininfo(popup.window().window), c.want);
        EXPECT_TRUE(popup.pointer_grabbed());
        EXPECT_EQ(popup.close(), (NativeX11MenuOutcome{7, 0}));
        EXPECT_FALSE(popup.is_open());
    }
}

TEST_F(MenuPopup, TheSameTicketUpdatesInPlace) {
    NativeX11MenuPopup popup;
    open(popup, menu_frame(7, 5, 1.0, 100, 100));
    const std::uint32_t window = popup.window().window;
    // The cost of one redraw is measured first, so that the update can be compared with it without
    // fixing how many requests a drawing takes.
    const std::uint64_t before_redraw = on().counters().requests;
    popup.redraw();
    const std::uint64_t redraw_requests = on().counters().requests - before_redraw;

    const std::uint64_t before_update = on().counters().requests;
    open(popup, menu_frame(7, 5, 1.0, 100, 100));
    // Only the new picture and the closing round trip went out: no second window,
    // map or grab.
    EXPECT_EQ(on().counters().requests - before_update, redraw_requests + 1);
    EXPECT_EQ(popup.window().window, window);
    EXPECT_TRUE(popup.pointer_grabbed());
    open(popup, menu_frame(7, 3, 1.0, 100, 100));
    // Fewer rows resize the existing window: 3 × 32 + 14 = 110.
    EXPECT_EQ(xwininfo(window), (Geometry{100, 100, 202, 110, true}));
    int maps = 0;
    for (const auto& event : events())
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) ++maps;
    EXPECT_EQ(maps, 1);

    // Another ticket replaces the menu with a new window.
    open(popup, menu_frame(8, 2, 1.0, 100, 100));
    EXPECT_NE(popup.window().window, window);
    EXPECT_EQ(popup.ticket(), 8u);
    EXPECT_FALSE(xwininfo(window).has_value());
    (void)popup.close();
}

TEST_F(MenuPopup, AClickOutsideTheRowsClosesWithoutAChoice) {
    NativeX11MenuPopup popup;
    open(popup, menu_frame(7, 5, 1.0, 100, 100));
    const std::uint32_t window = popup.window().window;
    // The menu covers x 100 to 302 and y 100 to 274, so this click lands outside it and reaches
    // the popup only through the pointer grab.
    ASSERT_TRUE(xdotool({"mousemove", "600", "600", "click", "1"}));
    EXPECT_EQ(offer(popup), (std::vector<NativeX11MenuOutcome>{{7, 0}}));
    EXPECT_FALSE(popup.is_open());
    EXPECT_FALSE(popup.pointer_grabbed());
    EXPECT_FALSE(xwininfo(window).has_value());
    // The grab went with the menu: another client can take the pointer now.
    const auto other = client().command("window 10 10 50 50");
    // The second client answers with "window " and an id. rfind at position 0 tests for that
    // beginning, and substr(7) takes the id after its seven characters.
    ASSERT_TRUE(other && other->rfind("window ", 0) == 0);
    EXPECT_EQ(client().command("grab-pointer " + other->substr(7)), "ok");
    EXPECT_EQ(client().command("ungrab-pointer"), "ok");
}

TEST_F(MenuPopup, PressAndReleaseOnOneRowChoosesItsEntry) {
    // The middle of the third row is 7 + 64 + 16 = 87 below the top at scale 1, so y is 187. At
    // 1.5 the offset 130.5 is cut to 130, so y is 230.
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        NativeX11MenuPopup popup;
        open(popup, menu_frame(9, 5, scale, 100, 100));
        // The middle of the third row.
        const int y = 100 + static_cast<int>((7 + 2 * 32 + 16) * scale);
        ASSERT_TRUE(xdotool({"mousemove", "150", std::to_string(y), "click", "1"}));
        EXPECT_EQ(offer(popup), (std::vector<NativeX11MenuOutcome>{{9, 3}}));
        EXPECT_FALSE(popup.is_open());
    }
}

TEST_F(MenuPopup, AnAttachedMenuClosesOnlyWhenThePointerStaysAway) {
    std::uint64_t now = 5'000'000'000;
    // The popup reads the time through this callback, and now is captured by reference, so the
    // test moves the clock by hand and never has to wait.
    NativeX11MenuPopup popup([&] { return now; });
    open(popup, menu_frame(11, 3, 1.0, 100, 100, true));
    EXPECT_FALSE(popup.pointer_grabbed());
    ASSERT_TRUE(xdotool({"mousemove", "150", "130"}));
    EXPECT_TRUE(offer(popup).empty());
    EXPECT_FALSE(popup.leave_deadline());

    ASSERT_TRUE(xdotool({"mousemove", "600", "600"}));
    EXPECT_TRUE(offer(popup).empty());
    ASSERT_EQ(popup.leave_deadline(), now + 220'000'000);
    // Coming back in time keeps it.
    now += 100'000'000;
    ASSERT_TRUE(xdotool({"mousemove", "150", "130"}));
    EXPECT_TRUE(offer(popup).empty());
    EXPECT_FALSE(popup.leave_deadline());
    // The return cancelled the deadline, so even a time far past the old one closes nothing.
    EXPECT_FALSE(popup.expire_leave_timer(now + 1'000'000'000));
    EXPECT_TRUE(popup.is_open());

    ASSERT_TRUE(xdotool({"mousemove", "600", "600"}));
    EXPECT_TRUE(offer(popup).empty());
    const std::uint64_t left_at = now;
    // One nanosecond short of 220 ms keeps the menu open, and exactly 220 ms closes it, so the
    // deadline itself already counts as expired.
    EXPECT_FALSE(popup.expire_leave_timer(left_at + 219'999'999));
    EXPECT_EQ(popup.expire_leave_timer(left_at + 220'000'000), (NativeX11MenuOutcome{11, 0}));
    EXPECT_FALSE(popup.is_open());
}

TEST_F(MenuPopup, TheApplicationLosingTheFocusClosesItAndItsSelectionIsRestored) {
    const std::uint32_t application = focused_client_window();
    ASSERT_NE(application, 0u);
    // X keeps one event mask per client and window, so the popup has to add its bits to this mask
    // and put the old value back when it closes.
    const std::uint32_t before = our_mask(application);
    NativeX11MenuPopup popup;
    open(popup, menu_frame(12, 4, 1.0, 100, 100));
    EXPECT_EQ(popup.focus_window(), application);
    EXPECT_EQ(our_mask(application),
              before | XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY);

    const auto other = client().command("window 10 10 50 50");
    ASSERT_TRUE(other && other->rfind("window ", 0) == 0);
    ASSERT_EQ(client().command("focus " + other->substr(7)), "ok");
    EXPECT_EQ(offer(popup), (std::vector<NativeX11MenuOutcome>{{12, 0}}));
    EXPECT_EQ(our_mask(application), before);
}

TEST_F(MenuPopup, TheApplicationWindowGoingAwayClosesIt) {
    const std::uint32_t application = focused_client_window();
    ASSERT_NE(application, 0u);
    NativeX11MenuPopup popup;
    open(popup, menu_frame(13, 4, 1.0, 100, 100));
    ASSERT_EQ(client().command("destroy " + hex_id(application)), "ok");
    // Restoring the selection on the vanished window is no failure.
    EXPECT_EQ(offer(popup), (std::vector<NativeX11MenuOutcome>{{13, 0}}));
    EXPECT_FALSE(popup.is_open());
}

TEST_F(MenuPopup, APointerHeldByAnotherClientFailsTheOpenAndLeavesNothing) {
    const auto other = client().command("window 10 10 50 50");
    ASSERT_TRUE(other && other->rfind("window ", 0) == 0);
    ASSERT_EQ(client().command("grab-pointer " + other->substr(7)), "ok");
    NativeX11MenuPopup popup;
    EXPECT_THROW(open(popup, menu_frame(14, 4, 1.0, 100, 100)), NativeXcbResourceFailed);
    EXPECT_FALSE(popup.is_open());
    // By the time the exception arrives, nothing may remain: an id of 0 means that the popup holds
    // no window.
    EXPECT_EQ(popup.window().window, 0u);
    EXPECT_EQ(client().command("ungrab-pointer"), "ok");
}

TEST_F(MenuPopup, ANavigationActivatesTheSelectedEntryAndADroppedFlagCloses) {
    NativeX11MenuPopup popup;
    open(popup, menu_frame(15, 4, 1.0, 100, 100));
    // Without activation the call returns nothing. The next call only activates, and returns the
    // entry that is selected by then.
    EXPECT_FALSE(popup.navigate(1, 1, false));
    const auto chosen = popup.navigate(std::nullopt, 0, true);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->ticket, 15u);
    EXPECT_NE(chosen->chosen, 0u);

    Linux::NativeMenuFrame frame = menu_frame(16, 4, 1.0, 100, 100);
    // Copied before the frame is moved away. Both handles share one flag, so clearing it through
    // this one reaches the open popup.
    const Linux::SharedFlag alive = frame.alive;
    open(popup, std::move(frame));
    alive->store(false);
    // The dropped flag is noticed at the next call, which closes the menu and reports no choice in
    // place of moving the selection.
    EXPECT_EQ(popup.navigate(1, 0, false), (NativeX11MenuOutcome{16, 0}));
}

TEST_F(MenuPopup, AFrameWithoutItsFlagShowsNothingAndALostConnectionOnlyResets) {
    NativeX11MenuPopup popup;
    Linux::NativeMenuFrame dropped = menu_frame(17, 4, 1.0, 100, 100);
    dropped.alive->store(false);
    open(popup, std::move(dropped));
    EXPECT_FALSE(popup.is_open());
    EXPECT_EQ(popup.window().window, 0u);

    open(popup, menu_frame(18, 4, 1.0, 100, 100));
    // Unlike close, reset reports nothing, and it leaves no open menu for the close below to
    // report.
    popup.reset();
    EXPECT_FALSE(popup.is_open());
    EXPECT_FALSE(popup.close());
}

}  // namespace
}  // namespace Tesselink::X11
