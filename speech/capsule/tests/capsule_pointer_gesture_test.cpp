/*
 * Feeds scripted pointer events to a CapsulePointerGesture and compares the actions its callback
 * receives with an expected list. A gesture first gets a window, a stamp, three regions and two
 * flags for the space outside them through set_regions; presses and releases are then matched
 * against that state. A table covers the click rules, each row with a fresh gesture, and two
 * smaller tests cover a gesture that has had no set_regions call and the plain hit test.
 */
#include "speech/capsule/capsule_pointer_gesture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "speech/capsule/tests/capsule_fixture.h"

namespace Tesselink::Linux::Asr {
namespace {

using CapsuleTesting::CapsuleGesture;

constexpr std::uint32_t kWindow = 0x400001;
constexpr std::uint32_t kOther = 0x400002;
// The two stamps differ in their first number alone, which is enough for a left press made under
// one to be dropped when regions arrive under the other.
constexpr CapsuleStamp kStamp{7, 3};
constexpr CapsuleStamp kNewStamp{8, 3};

// The error panel with both buttons, as the frame lays them out.
const CapsulePointerGesture::Regions kButtons = {
    CapsuleRect{248, 52, 24, 24}, CapsuleRect{146, 120, 96, 26}, CapsuleRect{38, 120, 96, 26}};
// The second and third rectangles have zero size and so hold no point, but they keep their places
// in the order: region 1 is still the close mark.
const CapsulePointerGesture::Regions kCloseOnly = {CapsuleRect{248, 52, 24, 24}, {}, {}};

enum class Step { Press, Release, Frame, Disarm };

// One scripted call. Disarm uses the step alone, and Frame reads only `button`, as a switch
// between the two stamps; x, y and window matter to presses and releases.
struct Event {
    Step step;
    std::uint8_t button = 1;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t window = kWindow;
};

// One row of the table. `regions` and the two flags are set before the events run and set again by
// each Frame step, so a frame in the script can change the stamp but not the layout. `want` is in
// the order the actions arrive, and an empty list means that the callback must not run.
struct Case {
    const char* name;
    CapsulePointerGesture::Regions regions;
    bool outside_cancel;
    bool outside_press;
    std::vector<Event> events;
    std::vector<CapsuleGestureAction> want;
};

Event press(std::uint8_t button, std::int32_t x, std::int32_t y, std::uint32_t window = kWindow) {
    return {Step::Press, button, x, y, window};
}
Event release(std::uint8_t button, std::int32_t x, std::int32_t y, std::uint32_t window = kWindow) {
    return {Step::Release, button, x, y, window};
}
// The button keeps its default of 1 here, which the loop below reads as a frame with kNewStamp. A
// frame that keeps kStamp has to be spelled out with button 0.
Event frame() {
    return {Step::Frame};
}
Event disarm() {
    return {Step::Disarm};
}

// A left click counts when press and release fall in the same region, or both fall outside the
// regions while outside_press is set; outside_cancel then decides between cancel and the plain
// action. A right click cancels wherever it is pressed or released, even over a button. The action
// carries the stamp of the press: the right click held across a frame with kNewStamp still expects
// kStamp.
TEST_F(CapsuleGesture, EveryClickGivesTheActionOfWhereItHappened) {
    const CapsuleGestureAction plain{kStamp, false, false};
    const CapsuleGestureAction cancel{kStamp, true, false};
    const CapsuleGestureAction copy{kStamp, false, true};
    // Rows read: name, regions, outside_cancel, outside_press, events, wanted actions. For the
    // copy row, the copy button spans x 146 to 241 and y 120 to 145, so the press at (150, 125)
    // and the release at (200, 140) are both in region 2 and give one copy. In the right-edge row
    // the close mark starts at 248 and is 24 wide, so x = 272 is the first column outside it.
    const Case cases[] = {
        {"listening: left anywhere is the plain action",
         {},
         false,
         true,
         {press(1, 10, 10), release(1, 200, 90)},
         {plain}},
        {"listening: right click cancels",
         {},
         false,
         true,
         {press(3, 10, 10), release(3, 10, 10)},
         {cancel}},
        {"left on the close mark cancels",
         kButtons,
         false,
         false,
         {press(1, 250, 60), release(1, 260, 70)},
         {cancel}},
        {"left on the copy button copies",
         kButtons,
         false,
         false,
         {press(1, 150, 125), release(1, 200, 140)},
         {copy}},
        {"left on the restart button is the plain action",
         kButtons,
         false,
         false,
         {press(1, 40, 125), release(1, 100, 130)},
         {plain}},
        {"right click on a button still cancels",
         kButtons,
         false,
         false,
         {press(3, 150, 125), release(3, 0, 0)},
         {cancel}},
        {"error panel without buttons: a left click outside the close mark cancels",
         kCloseOnly,
         true,
         true,
         {press(1, 20, 100), release(1, 30, 100)},
         {cancel}},
        {"error panel with buttons: a left click on the empty panel does nothing",
         kButtons,
         false,
         false,
         {press(1, 20, 100), release(1, 20, 100)},
         {}},
        {"error panel with buttons: an empty-panel press drops the press before it",
         kButtons,
         false,
         false,
         {press(3, 150, 125), press(1, 20, 100), release(3, 150, 125)},
         {}},
        {"press on the copy button, release outside it",
         kButtons,
         false,
         false,
         {press(1, 150, 125), release(1, 20, 100)},
         {}},
        {"press on the copy button, release on the restart button",
         kButtons,
         false,
         false,
         {press(1, 150, 125), release(1, 40, 125)},
         {}},
        {"a frame with another stamp between press and release",
         kButtons,
         false,
         false,
         {press(1, 150, 125), frame(), release(1, 150, 125)},
         {}},
        {"a repaint with the same stamp in between does not matter",
         kButtons,
         false,
         false,
         {press(1, 150, 125), Event{Step::Frame, 0, 0, 0, 0}, release(1, 150, 125)},
         {copy}},
        {"a right click is kept across a frame with another stamp",
         {},
         false,
         true,
         {press(3, 10, 10), frame(), release(3, 10, 10)},
         {cancel}},
        {"press left, release right: nothing, and the press is gone",
         {},
         false,
         true,
         {press(1, 10, 10), release(3, 10, 10), release(1, 10, 10)},
         {}},
        {"a press outside the regions and a release on a button",
         kCloseOnly,
         true,
         true,
         {press(1, 20, 100), release(1, 250, 60)},
         {}},
        {"the middle button is ignored entirely",
         {},
         false,
         true,
         {press(2, 10, 10), release(2, 10, 10)},
         {}},
        {"a middle release leaves the pending press",
         {},
         false,
         true,
         {press(1, 10, 10), release(2, 10, 10), release(1, 10, 10)},
         {plain}},
        {"a release on another window leaves the pending press",
         {},
         false,
         true,
         {press(1, 10, 10), release(1, 10, 10, kOther), release(1, 10, 10)},
         {plain}},
        {"a press on another window is ignored",
         {},
         false,
         true,
         {press(1, 10, 10, kOther), release(1, 10, 10)},
         {}},
        {"disarming drops the press",
         {},
         false,
         true,
         {press(1, 10, 10), disarm(), release(1, 10, 10)},
         {}},
        {"a release without a press", {}, false, true, {release(1, 10, 10)}, {}},
        {"the right edge of a region is outside it",
         kButtons,
         false,
         false,
         {press(1, 272, 60), release(1, 272, 60)},
         {}},
        {"two clicks give two actions",
         {},
         false,
         true,
         {press(1, 1, 1), release(1, 1, 1), press(3, 1, 1), release(3, 1, 1)},
         {plain, cancel}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the gesture because the callback holds a reference to it; both are new
        // for each row, so a press left pending by one script can't complete in the next.
        std::vector<CapsuleGestureAction> got;
        CapsulePointerGesture gesture([&got](const CapsuleGestureAction& a) { got.push_back(a); });
        // Has to come before the events: a gesture that was given no regions yields no action, as
        // the next test shows.
        gesture.set_regions(kWindow, kStamp, c.regions, c.outside_cancel, c.outside_press);
        for (const Event& e : c.events) {
            switch (e.step) {
                case Step::Press:
                    gesture.press(e.window, e.button, e.x, e.y);
                    break;
                case Step::Release:
                    gesture.release(e.window, e.button, e.x, e.y);
                    break;
                case Step::Frame:
                    // A frame of the same stamp is written with button 0.
                    gesture.set_regions(kWindow, e.button == 0 ? kStamp : kNewStamp, c.regions,
                                        c.outside_cancel, c.outside_press);
                    break;
                case Step::Disarm:
                    gesture.disarm();
                    break;
            }
        }
        // Compares the number and order of the actions too, so an extra action fails the row just
        // as a missing one does.
        EXPECT_EQ(got, c.want);
    }
}

// Uses the right button, which needs no region to cancel, so the missing set_regions call is what
// keeps this click from giving an action. The press must not leave the gesture armed either.
TEST_F(CapsuleGesture, NothingBeforeTheFirstFrame) {
    std::vector<CapsuleGestureAction> got;
    CapsulePointerGesture gesture([&got](const CapsuleGestureAction& a) { got.push_back(a); });
    gesture.press(0, 3, 1, 1);
    gesture.release(0, 3, 1, 1);
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(gesture.armed());
}

TEST_F(CapsuleGesture, RegionsAreTestedInOrderAndEmptyOnesHoldNothing) {
    CapsulePointerGesture gesture(nullptr);
    // The first two rectangles share the square from (5, 5) to (9, 9), which shows which one wins.
    // The third has a height but no width, so it must not hold even its own corner.
    const CapsulePointerGesture::Regions overlapping = {
        CapsuleRect{0, 0, 10, 10}, CapsuleRect{5, 5, 10, 10}, CapsuleRect{20, 20, 0, 5}};
    gesture.set_regions(kWindow, kStamp, overlapping, false, true);
    struct Row {
        std::int32_t x, y, want;
    };
    // region_at counts from 1 and gives 0 for no region. (9, 9) lies in both of the first two
    // rectangles and goes to the earlier one; (10, 10) is past the first and goes to the second.
    // That one starts at 5 and is 10 wide, so 14 is its last column and 15 is outside.
    const Row rows[] = {{0, 0, 1},   {9, 9, 1},   {10, 10, 2}, {14, 14, 2},
                        {15, 15, 0}, {20, 20, 0}, {-1, 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.x) + "," + std::to_string(row.y));
        EXPECT_EQ(gesture.region_at(row.x, row.y), row.want);
    }
    // No callback: a click simply does nothing.
    gesture.press(kWindow, 1, 1, 1);
    // The press at (1, 1) was in region 1 and so is this release, so the click is complete and
    // reaches the point where an action would be handed to the callback.
    gesture.release(kWindow, 1, 1, 1);
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
