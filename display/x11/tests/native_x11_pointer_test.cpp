// The pointer on the presented candidate window and toolbar of a real X server:
// xdotool moves and clicks, the client double forges events with chosen times.

#include <gtest/gtest.h>

#include <cstring>

#include <cstdio>
#include <string>

#include "common/utf8.h"
#include "display/x11/native_surface_drawing.h"
#include "display/x11/tests/x11_popup_fixture.h"
#include "display/x11/tests/x11_present_fixture.h"
#include "skin/candidate_frame_composition.h"
#include "skin/prepared_native_skin.h"
#include "skin/text_image.h"
#include "skin/toolbar_frame_composition.h"
#include "tests/peers/x_client_double.h"

namespace Tesselink::X11::PresentTesting {
namespace {

using PopupTesting::xdotool;

// Windows are looked up on the server by these titles, so they must match what the backend sets.
constexpr char kTooltipTitle[] = "Tesselink Native Tooltip";
constexpr char kMenuTitle[] = "Tesselink Native Menu";
// show_nihao() checks that both regions are available and share an edge; the tests rely on that
// without checking again.
constexpr std::size_t kFirstItem = 1;   // a clickable toolbar region of item kind 0
constexpr std::size_t kSecondItem = 2;  // the next one, of item kind 1, right beside it

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// Fixture that drives a presented toolbar and candidate window with real pointer input and reads
// the backend's answers from recorder_. A test calls show_nihao() first, which fills made_,
// regions_ and the window positions. It then notes seen(), acts, calls settle(), and inspects what
// of_kind() returns from that mark on. toolbar_ and candidate_ are snapshots, so they go stale
// whenever a window moves until look() or centre() refreshes them.
class X11Pointer : public X11Present {
protected:
    // Can be called again with a higher generation to replace the publication: the backend is
    // started on the first call and kept afterwards. A fatal assertion leaves just the helper it
    // is in, so callers wrap this in ASSERT_NO_FATAL_FAILURE.
    void show_nihao(std::uint64_t generation = 1) {
        if (!backend_) {
            ASSERT_NO_FATAL_FAILURE(begin());
        }
        made_ = publication_for(generation, 100 + generation, nihao_frame(10 + generation));
        ASSERT_NO_FATAL_FAILURE(stage(made_));
        ASSERT_NO_FATAL_FAILURE(swap_in(made_));
        ASSERT_NO_FATAL_FAILURE(look());
        // The same frame is composed here with nothing hovered, to learn the region rectangles
        // that the backend does not report. They are relative to the toolbar's top left corner.
        const auto image = Linux::compose_toolbar_frame(*made_->presentation, made_->frame, -1, -1,
                                                        false, Linux::toolbar_state_of({}));
        ASSERT_TRUE(image);
        regions_ = image->hits;
        ASSERT_GT(regions_.size(), kSecondItem);
        ASSERT_TRUE(regions_[kFirstItem].available && regions_[kSecondItem].available);
        ASSERT_EQ(regions_[kFirstItem].right, regions_[kSecondItem].left);
    }
    // Where the two windows are now.
    void look() {
        const auto toolbar = shown(kToolbarTitle);
        const auto candidate = shown(kCandidateTitle);
        ASSERT_TRUE(toolbar && candidate);
        toolbar_ = *toolbar;
        candidate_ = *candidate;
    }

    // The root point of toolbar region `index`'s centre, where the toolbar is now.
    Point centre(std::size_t index) {
        // The position is read afresh because earlier steps may have dragged the toolbar. A region
        // from 40 to 80 across and 4 to 36 down gives the toolbar's origin plus (60, 20).
        look();
        const Linux::ToolbarHit& r = regions_[index];
        return {toolbar_.x + (r.left + r.right) / 2, toolbar_.y + (r.top + r.bottom) / 2};
    }
    // Returns whether xdotool succeeded, so that steps can be chained with && and a failed one
    // stops those after it.
    static bool move(Point at) {
        return xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y)});
    }
    static bool down(int button) { return xdotool({"mousedown", std::to_string(button)}); }
    static bool up(int button) { return xdotool({"mouseup", std::to_string(button)}); }

    // Returns once the X thread has dispatched every event the server sent before:
    // each refused menu is answered in a turn of its own, before that turn's events.
    void settle() {
        // One round is not enough: its answer comes before the events of the same turn are
        // dispatched. The second answer belongs to a later turn, so by then the first turn's
        // events are done.
        for (int i = 0; i < 2; ++i) {
            // Incremented before use, so the first ticket is 1,000,001 and each barrier ticket
            // lies above kBarrierBase, where of_kind() filters it out.
            const std::uint64_t ticket = ++barrier_;
            // Marked before the menu is sent; otherwise the answer could arrive before the mark
            // and the wait would miss it.
            const std::size_t from = seen();
            ASSERT_TRUE(backend_->show_menu(LoopTesting::menu(ticket)));
            ASSERT_TRUE(wait_event(from, [ticket](const NativeSkinBackendEvent& e) {
                return e.kind == NativeSkinBackendEvent::kMenuResult && e.menu_ticket == ticket;
            }));
        }
    }
    // The events of `kind` taken since `from`, barrier answers left out.
    Events of_kind(std::size_t from, std::uint32_t kind) {
        // Works on one copy of the recorded events, so what arrives during the scan is not seen.
        // Call settle() first when the absence of an event matters.
        Events found;
        const Events all = recorder_.events();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].kind == kind &&
                !(kind == NativeSkinBackendEvent::kMenuResult && all[i].menu_ticket > kBarrierBase))
                found.push_back(all[i]);
        return found;
    }
    // The last kind-2 event of the current publication's `role`.
    NativeSkinBackendEvent applied(std::uint32_t role) {
        // Searched from the newest back, since a role may be applied more than once in a
        // generation, for example when a hover redraws the toolbar.
        const Events all = recorder_.events();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->kind == NativeSkinBackendEvent::kApplied && it->role == role &&
                it->generation == made_->generation)
                return *it;
        // ASSERT macros cannot be used in a function that returns a value, so this records a
        // failure and hands back an empty event.
        ADD_FAILURE() << "no kind 2 for role " << role;
        return {};
    }
    // Drags the toolbar by (dx, dy) from region kFirstItem, past the threshold on the
    // way, and releases it.
    void drag_toolbar(std::int32_t dx, std::int32_t dy) {
        // The detour of 30 pixels to the left starts the drag whatever dx and dy are. Without it a
        // drag by (0, -1) would stay within the threshold and count as a click. The detour does
        // not add up: the last move is again measured from the starting point.
        const Point from = centre(kFirstItem);
        ASSERT_TRUE(move(from) && down(1) && move({from.x - 30, from.y}));
        ASSERT_TRUE(move({from.x + dx, from.y + dy}) && up(1));
        settle();
        look();
    }

    // Started on first use, so tests that forge nothing run no extra process. A failed start is
    // recorded but does not stop the test here; the command that follows then has to fail.
    Peers::XClientDouble& client() {
        if (!client_) {
            client_ = std::make_unique<Peers::XClientDouble>();
            EXPECT_TRUE(client_->start(TESSELINK_X_CLIENT_DOUBLE));
        }
        return *client_;
    }
    // A pointer event forged on the toolbar window at toolbar point (x, y) with `time`.
    void forge(std::uint8_t type, std::uint8_t button, Point at, std::uint32_t time) {
        // `at` is a root point. The window coordinates are derived from it by subtracting the
        // toolbar's origin, so toolbar_ must be current; taking `at` from centre() ensures that.
        // The double expects window, type, button, window point, root point and time in this
        // order.
        const std::string line = "forge-pointer " + PopupTesting::hex_id(toolbar_.id) + " " +
                                 std::to_string(type) + " " + std::to_string(button) + " " +
                                 std::to_string(at.x - toolbar_.x) + " " +
                                 std::to_string(at.y - toolbar_.y) + " " + std::to_string(at.x) +
                                 " " + std::to_string(at.y) + " " + std::to_string(time);
        ASSERT_EQ(client().command(line), "ok");
    }

    // Divides the ticket numbers: settle() uses those above it, and a menu a test shows itself
    // must stay below, or of_kind() would hide its result.
    static constexpr std::uint64_t kBarrierBase = 1'000'000;
    std::uint64_t barrier_ = kBarrierBase;
    std::shared_ptr<Linux::HostSkinPublication> made_;
    ShownWindow toolbar_;
    ShownWindow candidate_;
    std::vector<Linux::ToolbarHit> regions_;
    std::unique_ptr<Peers::XClientDouble> client_;
};

// A menu with two labelled entries, wanted while its flag holds.
Linux::NativeMenuFrame labelled_menu(std::uint64_t ticket) {
    // The caller still has to fill in the intent and the position, which tie the menu to a
    // surface.
    Linux::NativeMenuFrame menu;
    menu.request.ticket = ticket;
    for (std::uint64_t i = 1; i <= 2; ++i) {
        UI::MenuItem item;
        item.label = L"菜单项 " + std::to_wstring(i);
        item.command = i;
        menu.request.items.push_back(std::move(item));
    }
    menu.alive = Linux::make_shared_flag(true);
    return menu;
}

// Checks the UUID layout: the version is the third hex group's first digit, and the variant is the
// top two bits of the lower half, binary 10. A high half ending in 4abc passes; a lower half may
// start with 8, 9, a or b, while c fails.
bool version4(const Linux::Id128& id) {
    return ((id.high >> 12) & 0xf) == 4 && (id.low >> 62) == 2;
}

TEST_F(X11Pointer, APressAndReleaseOnOneToolbarRegionIsOneClickCarryingThePresssHit) {
    ASSERT_NO_FATAL_FAILURE(show_nihao());
    const Point at = centre(kFirstItem);
    // Marked before the pointer moves, so that the hover event is counted as well as the press.
    std::size_t from = seen();
    ASSERT_TRUE(move(at) && down(1) && up(1));
    settle();
    const Events clicks = of_kind(from, NativeSkinBackendEvent::kIntent);
    ASSERT_EQ(clicks.size(), 1u);
    const NativeSkinBackendEvent& click = clicks[0];
    const NativeSkinBackendEvent toolbar = applied(1);
    EXPECT_EQ(click.intent.role, 1u);
    EXPECT_EQ(click.intent.ticket, toolbar.ticket);
    EXPECT_EQ(click.intent.anchor, toolbar.anchor);
    EXPECT_EQ(click.intent.intent.kind, 8u);  // item kind 0
    EXPECT_EQ(click.intent.intent.value, 0);
    EXPECT_TRUE(version4(click.intent.intent.id));
    // The click reports the root point of the pointer, not one relative to the toolbar.
    EXPECT_EQ(click.point, (Linux::NativePanelScreenPoint{at.x, at.y}));
    // The hover and the press of the item were told as they happened.
    const Events told = of_kind(from, NativeSkinBackendEvent::kMotion);
    // Exactly two: the release adds no notification of its own.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].motion_action, Linux::MotionAction::kToolHover);
    EXPECT_EQ(told[1].motion_action, Linux::MotionAction::kToolPress);
    for (const NativeSkinBackendEvent& e : told) {
        EXPECT_EQ(e.intent.intent.kind, 9u);
        // These notifications carry the region's index, whereas the click above carries the item's
        // own value, 0 for this same region.
        EXPECT_EQ(e.intent.intent.value, static_cast<std::int32_t>(kFirstItem));
    }

    // Pressed on the last pixel of one region and released on the first of the next.
    from = seen();
    // `right` is exclusive, so this column already belongs to the second region. The step from
    // edge - 1 to edge is one pixel, far below the drag threshold, which is why neither a click
    // nor a drag may result.
    const std::int32_t edge = toolbar_.x + regions_[kFirstItem].right;
    ASSERT_TRUE(move({edge - 1, at.y}) && down(1) && move({edge, at.y}) && up(1));
    settle();
    EXPECT_TRUE(of_kind(from, NativeSkinBackendEvent::kIntent).empty());
    EXPECT_TRUE(of_kind(from, NativeSkinBackendEvent::kSelectionMotion).empty());
}

TEST_F(X11Pointer, ADragStartsOnlyOnePixelBeyondTheThresholdAndGivesNoClick) {
    ASSERT_NO_FATAL_FAILURE(show_nihao());
    struct Case {
        const char* name;
        std::int32_t dx, dy;
        bool drags;
    };
    // The desktop's threshold is 10 pixels at 96 DPI.
    const Case cases[] = {
        {"exactly the threshold in both axes", 10, 10, false},
        {"one more across", 11, 0, true},
        {"one more down", 0, 11, true},
        {"one more to the left", -11, -10, true},
    };
    // Counts presses, not drags. The first case uses up number 1 without dragging, so the first
    // drag, in the second case, must carry 2.
    std::uint64_t interactions = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken again in each round, because the drag of the round before has left the toolbar
        // elsewhere.
        const Point at = centre(kFirstItem);
        const ShownWindow before = toolbar_;
        const std::size_t from = seen();
        ASSERT_TRUE(move(at) && down(1) && move({at.x + c.dx, at.y + c.dy}));
        settle();
        ++interactions;
        // Looked at while the button is still down: the drag must be announced when the threshold
        // is passed, not at the release.
        const Events started = of_kind(from, NativeSkinBackendEvent::kSelectionMotion);
        ASSERT_EQ(started.size(), c.drags ? 1u : 0u);
        if (c.drags) {
            EXPECT_EQ(started[0].selection_id, interactions);
            EXPECT_EQ(started[0].intent.role, 1u);
            EXPECT_EQ(started[0].intent.intent.kind, 9u);
            EXPECT_EQ(started[0].intent.intent.value, 0);
            look();
            // The window follows the whole distance, including the part within the threshold: 11
            // pixels of pointer movement shift it by 11, not by 1.
            EXPECT_EQ(toolbar_.x, before.x + c.dx);
            EXPECT_EQ(toolbar_.y, before.y + c.dy);
        }
        ASSERT_TRUE(up(1));
        settle();
        // Within the threshold the release is the press's click; a drag's is none.
        EXPECT_EQ(of_kind(from, NativeSkinBackendEvent::kIntent).size(), c.drags ? 0u : 1u);
    }
}

TEST_F(X11Pointer, ADraggedToolbarStaysInTheWorkAreaOfTheMonitorUnderThePointer) {
    // A narrow monitor on the right, narrower than the toolbar.
    ASSERT_EQ(
        Peers::run_program({"xrandr", "--setmonitor", "left", "1720/455x1080/286+0+0", "screen"}),
        0);
    ASSERT_EQ(
        Peers::run_program({"xrandr", "--setmonitor", "right", "200/53x1080/286+1720+0", "none"}),
        0);
    ASSERT_NO_FATAL_FAILURE(show_nihao());
    // Precondition of the case below: a toolbar that fitted into 200 pixels would not show which
    // edge wins when both cannot be kept.
    ASSERT_GT(toolbar_.width, 200);
    const Point at = centre(kFirstItem);
    ASSERT_TRUE(move(at) && down(1));
    // Past the right and bottom edges, onto the narrow monitor: at its left edge.
    ASSERT_TRUE(move({1900, 1079}));
    settle();
    look();
    EXPECT_EQ(toolbar_.x, 1720);
    EXPECT_EQ(toolbar_.y, 1080 - toolbar_.height);
    // Past the top left corner of the wide one.
    ASSERT_TRUE(move({5, 5}));
    settle();
    look();
    EXPECT_EQ(toolbar_.x, 0);
    EXPECT_EQ(toolbar_.y, 0);
    // The release must leave the toolbar at its clamped place and not apply the unclamped pointer
    // position.
    ASSERT_TRUE(up(1));
    settle();
    look();
    EXPECT_EQ(toolbar_.x, 0);
    EXPECT_EQ(toolbar_.y, 0);
}

TEST_F(X11Pointer, PointerEventsAnotherClientSendsAreIgnored) {
    // Sent straight to the toolbar (XSendEvent), whatever their stamps: a whole click,
    // and a release before its press. The user's own click after them counts once.
    ASSERT_NO_FATAL_FAILURE(show_nihao());
    const Point at = centre(kFirstItem);
    const std::size_t from = seen();
    ASSERT_NO_FATAL_FAILURE(forge(XCB_MOTION_NOTIFY, 0, at, 49'000));
    ASSERT_NO_FATAL_FAILURE(forge(XCB_BUTTON_PRESS, 1, at, 50'000));
    ASSERT_NO_FATAL_FAILURE(forge(XCB_BUTTON_RELEASE, 1, at, 49'999));
    ASSERT_NO_FATAL_FAILURE(forge(XCB_BUTTON_RELEASE, 1, at, 50'001));
    settle();
    EXPECT_TRUE(of_kind(from, NativeSkinBackendEvent::kIntent).empty());
    EXPECT_TRUE(of_kind(from, NativeSkinBackendEvent::kMotion).empty());
    ASSERT_TRUE(move(at) && down(1) && up(1));
    settle();
    // `from` still marks the point before the forged events, so a count of one covers them and the
    // real click together.
    const Events clicks = of_kind(from, NativeSkinBackendEvent::kIntent);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].intent.intent.kind, 8u);
}

TEST_F(X11Pointer, ARightPressAsksForTheContextMenuUnlessTheLeftButtonHoldsTheToolbar) {
    ASSERT_NO_FATAL_FAILURE(show_nihao());
    // Kept for the scales, which the menu request has to repeat for the surface that was pressed.
    const NativeSkinBackendEvent shown_display = display();
    struct Case {
        const char* name;
        std::uint32_t role;
        Point at;
        double scale;
    };
    const Case cases[] = {
        {"the toolbar", 1, centre(kFirstItem), shown_display.toolbar_target.scale},
        {"the candidate window",
         0,
         {candidate_.x + 20, candidate_.y + candidate_.height / 2},
         shown_display.candidate_target.scale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t from = seen();
        // xdotool's click is a press and a release, and the pair may ask for just one menu.
        ASSERT_TRUE(move(c.at) && xdotool({"click", "3"}));
        settle();
        const Events menus = of_kind(from, NativeSkinBackendEvent::kMainMenu);
        ASSERT_EQ(menus.size(), 1u);
        EXPECT_EQ(menus[0].intent.role, c.role);
        EXPECT_EQ(menus[0].intent.ticket, applied(c.role).ticket);
        EXPECT_EQ(menus[0].intent.intent.kind, 9u);
        EXPECT_EQ(menus[0].intent.intent.value, 0);
        // The request carries the root point, so it can be used as a menu position without knowing
        // the window.
        EXPECT_EQ(menus[0].menu_x, c.at.x);
        EXPECT_EQ(menus[0].menu_y, c.at.y);
        EXPECT_EQ(menus[0].menu_scale, c.scale);
    }
    // Button 1 holds the toolbar: the right press only ends that, and no click follows.
    const std::size_t from = seen();
    // The order is the point: left down, right down and up, left up. The last release comes when
    // the hold is already over, so it must not complete a click.
    ASSERT_TRUE(move(centre(kFirstItem)) && down(1) && xdotool({"click", "3"}) && up(1));
    settle();
    EXPECT_TRUE(of_kind(from, NativeSkinBackendEvent::kMainMenu).empty());
    EXPECT_TRUE(of_kind(from, NativeSkinBackendEvent::kIntent).empty());
}

TEST_F(X11Pointer, ADragEndedByANewPublicationSwallowsTheReleaseOfItsButton) {
    ASSERT_NO_FATAL_FAILURE(show_nihao());
    const Point at = centre(kFirstItem);
    std::size_t from = seen();
    ASSERT_TRUE(move(at) && down(1) && move({at.x - 40, at.y - 30}));
    settle();
    ASSERT_EQ(of_kind(from, NativeSkinBackendEvent::kSelectionMotion).size(), 1u);
    // Replaces the publication while button 1 is still down. The release then reaches a toolbar
    // that never saw the press.
    ASSERT_NO_FATAL_FAILURE(show_nihao(2));
    from = seen();
    ASSERT_TRUE(up(1));
    settle();
    EXPECT_TRUE(of_kind(from, NativeSkinBackendEvent::kIntent).empty());
    // Only that one release: the next click counts.
    ASSERT_TRUE(move(centre(kFirstItem)) && down(1) && up(1));
    settle();
    EXPECT_EQ(of_kind(from, NativeSkinBackendEvent::kIntent).size(), 1u);
}

TEST_F(X11Pointer, NothingIsPressedOnTheToolbarWhileAMenuOfItsOwnIsOpen) {
    ASSERT_NO_FATAL_FAILURE(show_nihao());
    const NativeSkinBackendEvent toolbar = applied(1);
    // Ticket 77 is below kBarrierBase, so a result for this menu would show up in of_kind().
    Linux::NativeMenuFrame menu = labelled_menu(77);
    menu.intent.role = 1;
    // Ticket and anchor are copied from the toolbar's latest applied event, which makes the menu
    // belong to the placement now on screen.
    menu.intent.ticket = toolbar.ticket;
    menu.intent.anchor = toolbar.anchor;
    menu.request.x = 800;
    menu.request.y = 500;
    ASSERT_TRUE(backend_->show_menu(std::move(menu)));
    // The menu must be visible before anything is forged, or the events could be handled while no
    // menu is open yet.
    ASSERT_TRUE(eventually([&] { return shown(kMenuTitle).has_value(); }));
    // The menu grabs the pointer: nothing the user does reaches the toolbar, and what
    // another client sends straight to it is not the user's.
    const Point at = centre(kFirstItem);
    const std::size_t from = seen();
    ASSERT_NO_FATAL_FAILURE(forge(XCB_BUTTON_PRESS, 1, at, 10));
    ASSERT_NO_FATAL_FAILURE(forge(XCB_BUTTON_RELEASE, 1, at, 12));
    settle();
    EXPECT_TRUE(of_kind(from, NativeSkinBackendEvent::kIntent).empty());
    EXPECT_TRUE(of_kind(from, NativeSkinBackendEvent::kMotion).empty());
    EXPECT_TRUE(of_kind(from, NativeSkinBackendEvent::kSelectionMotion).empty());
    // settle() asks for further menus in the meantime, but their answers are filtered out. An
    // empty list therefore says that menu 77 itself has not ended.
    EXPECT_TRUE(of_kind(from, NativeSkinBackendEvent::kMenuResult).empty());
    EXPECT_TRUE(shown(kMenuTitle).has_value());
}

TEST_F(X11Pointer, ASelectionMotionJoinsOnlyItsOwnDragAndOnlyItsCancelFlagIsWritten) {
    ASSERT_NO_FATAL_FAILURE(show_nihao());
    const Point at = centre(kFirstItem);
    std::size_t from = seen();
    ASSERT_TRUE(move(at) && down(1) && move({at.x - 60, at.y - 50}));
    settle();
    const Events started = of_kind(from, NativeSkinBackendEvent::kSelectionMotion);
    ASSERT_EQ(started.size(), 1u);
    // Each call makes fresh flags, both set, so a flag found cleared later was written by the
    // backend for that very motion.
    const auto motion_for = [&](std::uint64_t id) {
        Linux::NativeSelectionMotion motion;
        motion.id = id;
        motion.intent = started[0].intent;
        motion.handle = Linux::make_shared_flag(true);
        motion.cancel = Linux::make_shared_flag(true);
        return motion;
    };
    // Another drag's number, and one for another placement of the toolbar.
    Linux::NativeSelectionMotion other = motion_for(started[0].selection_id + 1);
    Linux::NativeSelectionMotion elsewhere = motion_for(started[0].selection_id);
    elsewhere.intent.anchor.revision = Linux::NativeRevision::from_value(999);
    Linux::NativeSelectionMotion own = motion_for(started[0].selection_id);
    // The flags are copied out first because the motions are moved into the backend below; the
    // shared copies are what the test can still read.
    const std::vector<std::pair<Linux::SharedFlag, Linux::SharedFlag>> refused = {
        {other.handle, other.cancel}, {elsewhere.handle, elsewhere.cancel}};
    const Linux::SharedFlag own_handle = own.handle;
    const Linux::SharedFlag own_cancel = own.cancel;
    for (Linux::NativeSelectionMotion* motion : {&other, &elsewhere}) {
        // True even for a motion that will not join: the call reports that the request was taken,
        // and the refusal appears later as a cleared cancel flag.
        ASSERT_TRUE(backend_->start_selection_motion(std::move(*motion)));
        settle();
    }
    for (const auto& [handle, cancel] : refused) {
        EXPECT_TRUE(handle->load());
        EXPECT_FALSE(cancel->load());
    }
    ASSERT_TRUE(backend_->start_selection_motion(std::move(own)));
    settle();
    // While the drag goes on the flag stays set; clearing it is how the backend tells that a
    // motion is over.
    EXPECT_TRUE(own_cancel->load());
    // The joined motion follows the drag and ends with its release.
    ASSERT_TRUE(move({at.x - 80, at.y - 70}));
    settle();
    look();
    EXPECT_TRUE(own_cancel->load());
    ASSERT_TRUE(up(1));
    settle();
    EXPECT_FALSE(own_cancel->load());
    EXPECT_TRUE(own_handle->load());

    // A motion that comes after the release joins, moves the toolbar and ends at once.
    const Point again = centre(kFirstItem);
    // Moved forward so that the second drag's event is found alone, without the first one's.
    from = seen();
    // The release is sent before any motion is offered, and the settle() below makes sure it has
    // been handled by then.
    ASSERT_TRUE(move(again) && down(1) && move({again.x + 30, again.y - 30}) && up(1));
    settle();
    const Events second = of_kind(from, NativeSkinBackendEvent::kSelectionMotion);
    ASSERT_EQ(second.size(), 1u);
    Linux::NativeSelectionMotion late;
    // Number and intent are taken from the drag's own event, which is what lets the late motion
    // match it.
    late.id = second[0].selection_id;
    late.intent = second[0].intent;
    late.handle = Linux::make_shared_flag(true);
    late.cancel = Linux::make_shared_flag(true);
    const Linux::SharedFlag late_cancel = late.cancel;
    const Linux::SharedFlag late_handle = late.handle;
    ASSERT_TRUE(backend_->start_selection_motion(std::move(late)));
    settle();
    EXPECT_FALSE(late_cancel->load());
    EXPECT_TRUE(late_handle->load());
}

TEST_F(X11Pointer, TheTooltipGoesAboveTheToolbarWhenItFitsAndIsMadeAgainAfterADrag) {
    ASSERT_NO_FATAL_FAILURE(show_nihao());
    // A reference into regions_, which drag_toolbar() leaves alone; calling show_nihao() again
    // here would make it dangle.
    const std::u16string& tip = regions_[kFirstItem].tooltip;
    // Rendered separately at scale 1 to learn the height the tooltip should have, since the
    // position rules below depend on it.
    const auto text = Linux::render_text_image(tip.size(), tip.data(), nullptr, 1.0);
    ASSERT_TRUE(text);
    const std::int32_t height = text->height;
    // The lambda returns the window, so it uses EXPECT and not ASSERT. It also refreshes toolbar_,
    // which the expected positions are computed from.
    const auto hover = [&] {
        // Off the item and back on, so that its tooltip is asked for again.
        const Point at = centre(kFirstItem);
        EXPECT_TRUE(move({at.x, at.y - 100}) && move(at));
        settle();
        look();
        return shown(kTooltipTitle);
    };

    // At the bottom of the screen: above.
    auto first = hover();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->x, toolbar_.x + regions_[kFirstItem].left);
    // The tooltip's bottom edge ends 4 pixels above the toolbar: with a height of 20 and a toolbar
    // at 1000 it starts at 976.
    EXPECT_EQ(first->y, toolbar_.y - height - 4);
    EXPECT_EQ(first->height, height);
    // Besides the title it is found by, the window carries the tip itself in _NET_WM_NAME, as
    // UTF-8.
    EXPECT_EQ(Peers::program_output(
                  {"xprop", "-id", PopupTesting::hex_id(first->id), "-notype", "_NET_WM_NAME"}),
              "_NET_WM_NAME = \"" + Storage::encode_utf8(tip) + "\"\n");

    // At the top of the work area: 4 pixels below.
    ASSERT_NO_FATAL_FAILURE(drag_toolbar(0, -2000));
    ASSERT_EQ(toolbar_.y, 0);
    auto below = hover();
    ASSERT_TRUE(below);
    // A different window id shows that the tooltip was created anew after the drag, not moved.
    EXPECT_NE(below->id, first->id);
    EXPECT_EQ(below->y, toolbar_.height + 4);

    // Exactly the tooltip's height and 4 pixels of room above: above again.
    ASSERT_NO_FATAL_FAILURE(drag_toolbar(0, height + 4));
    ASSERT_EQ(toolbar_.y, height + 4);
    auto above = hover();
    ASSERT_TRUE(above);
    EXPECT_EQ(above->y, 0);
    // One pixel less: below.
    ASSERT_NO_FATAL_FAILURE(drag_toolbar(0, -1));
    auto under = hover();
    ASSERT_TRUE(under);
    EXPECT_EQ(under->y, toolbar_.y + toolbar_.height + 4);
    // Gone once the pointer leaves the toolbar.
    ASSERT_TRUE(move({toolbar_.x - 50, toolbar_.y + 300}));
    settle();
    EXPECT_FALSE(shown(kTooltipTitle).has_value());
}

TEST_F(X11Pointer, TheHoveredRegionIsDrawnAsItsStatusBarWidget) {
    ASSERT_NO_FATAL_FAILURE(show_nihao());
    // A region whose widget code is not its index, as the toolbar draws them.
    std::optional<std::size_t> chosen;
    // The index and the widget code must differ, or a toolbar drawn with the wrong one of the two
    // would look the same and the test would prove nothing.
    for (std::size_t i = 1; i < regions_.size() && !chosen; ++i)
        if (regions_[i].available && regions_[i].widget >= 0 &&
            regions_[i].widget != static_cast<std::int32_t>(i))
            chosen = i;
    ASSERT_TRUE(chosen);
    const Linux::ToolbarHit& region = regions_[*chosen];
    const auto compose = [&](std::int32_t hovered) {
        return Linux::compose_toolbar_frame(*made_->presentation, made_->frame, hovered, -1, false,
                                            Linux::toolbar_state_of({}));
    };
    // Three pictures to tell apart: the right widget highlighted, the widget that the bare index
    // would highlight, and none.
    const auto want = compose(region.widget);
    const auto by_index = compose(static_cast<std::int32_t>(*chosen));
    const auto resting = compose(-1);
    ASSERT_TRUE(want && by_index && resting);
    // A pixel of the region where the widget's highlight shows and the others' not.
    const auto rgb = [](const Linux::NativeToolbarImage& image, std::int32_t x, std::int32_t y) {
        std::uint32_t pixel = 0;
        // Stride counts bytes and a pixel takes 4: with a stride of 400, (3, 10) starts at byte
        // 4012. Copying avoids reading an integer through a byte pointer, and the mask drops the
        // top byte, which the screen dump has no use for.
        std::memcpy(&pixel,
                    image.pixels->data() + std::size_t(y) * image.stride + 4 * std::size_t(x), 4);
        return pixel & 0xffffff;
    };
    // The chosen pixel has to differ from both wrong pictures; matching it on screen then rules
    // out a missing highlight and one picked by index.
    std::optional<std::pair<std::int32_t, std::int32_t>> telling;
    for (std::int32_t y = region.top; y < region.bottom && !telling; ++y)
        for (std::int32_t x = region.left; x < region.right && !telling; ++x)
            if (rgb(*want, x, y) != rgb(*resting, x, y) && rgb(*want, x, y) != rgb(*by_index, x, y))
                telling = std::pair{x, y};
    ASSERT_TRUE(telling);
    const std::size_t from = seen();
    const Point at = centre(*chosen);
    ASSERT_TRUE(move({at.x, at.y - 100}) && move(at));
    // The hover makes the toolbar draw again, and its new applied event marks that. Reading the
    // screen sooner could still find the resting picture.
    ASSERT_TRUE(wait_event(from, [&](const NativeSkinBackendEvent& e) {
        return e.kind == NativeSkinBackendEvent::kApplied && e.role == 1;
    }));
    settle();
    look();
    const auto screen = Peers::dump_root();
    ASSERT_TRUE(screen);
    // The region's pixel is toolbar-relative, so the window's current origin is added to find it
    // in the dump of the whole root.
    EXPECT_EQ(screen->rgb(toolbar_.x + telling->first, toolbar_.y + telling->second),
              rgb(*want, telling->first, telling->second));
}

TEST_F(X11Pointer, TheTooltipGoesWithItsToolbar) {
    struct Case {
        const char* name;
        std::function<void()> end;  // what ends the shown toolbar
    };
    const Case cases[] = {
        {"another client destroys it",
         [&] { ASSERT_EQ(client().command("destroy " + std::to_string(toolbar_.id)), "ok"); }},
        {"the controller releases it",
         [&] {
             // Read before the store changes, because the release below must name the ticket of
             // the toolbar that is on screen.
             const NativeSkinBackendEvent shown_toolbar = applied(1);
             // A newer publication is current: the shown one's toolbar is released.
             store_.store(publication_for(made_->generation + 10, 999, nihao_frame(99)));
             // made_ still holds the older generation here, the one being released, while the
             // store already holds a newer one.
             backend_->update_placement({made_->generation, 1, shown_toolbar.ticket});
         }},
    };
    // Raised for each case, so that every round presents a new publication and gets a toolbar
    // again after the previous one was ended.
    std::uint64_t generation = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(show_nihao(++generation));
        const Point at = centre(kFirstItem);
        ASSERT_TRUE(move({at.x, at.y - 100}) && move(at));
        settle();
        // Without a visible tooltip the check at the end would pass for the wrong reason.
        ASSERT_TRUE(shown(kTooltipTitle));
        // The actions may contain ASSERTs, which leave only the lambda, so the failure has to be
        // passed on here.
        ASSERT_NO_FATAL_FAILURE(c.end());
        ASSERT_TRUE(eventually([&] { return windows(kToolbarTitle).empty(); }));
        settle();
        EXPECT_TRUE(windows(kTooltipTitle).empty());
        // Takes the pointer off the place, so that the next round begins without a hover already
        // in progress.
        ASSERT_TRUE(move({at.x, at.y - 100}));
    }
}

TEST_F(X11Pointer, AnItemNotificationTheControllerRefusesIsLostNotQueued) {
    ASSERT_NO_FATAL_FAILURE(show_nihao());
    const Point at = centre(kSecondItem);
    const std::size_t from = seen();
    // Nothing else reaches the controller before the hover is told.
    recorder_.refuse(1);
    ASSERT_TRUE(move(at));
    // Waits for the refusal to be used up first; only then can settle() count on its own answers
    // being recorded.
    ASSERT_TRUE(eventually([&] { return !recorder_.refused().empty(); }));
    settle();
    const Events refused = recorder_.refused();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].kind, NativeSkinBackendEvent::kMotion);
    EXPECT_EQ(refused[0].motion_action, Linux::MotionAction::kToolHover);
    EXPECT_EQ(refused[0].intent.intent.value, static_cast<std::int32_t>(kSecondItem));
    // Checked after settle(), when further turns have passed: a queued notification would have
    // been delivered by now.
    EXPECT_TRUE(of_kind(from, NativeSkinBackendEvent::kMotion).empty());
}

TEST_F(X11Pointer, AHoverMenuStaysOnItsCandidateAndClosesFirstWhenThePointerMovesOn) {
    ASSERT_NO_FATAL_FAILURE(show_nihao());
    Linux::NativeHighlightGlide glide;
    // Composed for its layout, which gives the candidates' rectangles relative to the candidate
    // window.
    const auto image =
        Linux::compose_candidate_frame(*made_->presentation, made_->frame, 0, 0, &glide);
    ASSERT_TRUE(image);
    const UI::CandidateLayout& layout = image->layout;
    ASSERT_GE(layout.candidate_rects.size(), 2u);
    // dx shifts the point sideways from the candidate's centre, for moves that must stay on the
    // same candidate.
    const auto inside = [&](std::size_t index, std::int32_t dx) {
        const UI::PixelRect& r = layout.candidate_rects[index];
        return Point{candidate_.x + (r.left + r.right) / 2 + dx,
                     candidate_.y + (r.top + r.bottom) / 2};
    };

    std::size_t from = seen();
    ASSERT_TRUE(move(inside(0, 0)));
    const auto asked = wait_event(from, [](const NativeSkinBackendEvent& e) {
        return e.kind == NativeSkinBackendEvent::kCandidateMenu;
    });
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->intent.role, 0u);
    EXPECT_EQ(asked->intent.intent.kind, 0u);
    // The value counts through the whole candidate list, not within the page, so the first one
    // shown has first_index.
    EXPECT_EQ(asked->intent.intent.value, layout.first_index);
    // Below the horizontal window, at the candidate's left edge.
    EXPECT_EQ(asked->menu_x, candidate_.x + layout.candidate_rects[0].left);
    EXPECT_EQ(asked->menu_y, candidate_.y + candidate_.height + 4);
    EXPECT_EQ(asked->candidate_anchor.flag, 0);

    Linux::NativeMenuFrame menu = labelled_menu(51);
    // Sending back the intent and anchor from the request is what ties this menu to the hovered
    // candidate.
    menu.intent = asked->intent;
    menu.candidate_menu = 1;
    menu.anchor = asked->candidate_anchor.menu_value();
    menu.request.x = asked->menu_x;
    menu.request.y = asked->menu_y;
    ASSERT_TRUE(backend_->show_menu(std::move(menu)));
    ASSERT_TRUE(eventually([&] { return shown(kMenuTitle).has_value(); }));

    // Resting on the same candidate keeps it.
    from = seen();
    // Six pixels apart around the centre, so real motion events arrive without leaving the
    // candidate.
    ASSERT_TRUE(move(inside(0, 3)) && move(inside(0, -3)));
    settle();
    EXPECT_TRUE(of_kind(from, NativeSkinBackendEvent::kMenuResult).empty());
    EXPECT_TRUE(of_kind(from, NativeSkinBackendEvent::kCandidateMenu).empty());
    EXPECT_TRUE(shown(kMenuTitle).has_value());

    // Another candidate: the menu's outcome, then the next hover request.
    from = seen();
    ASSERT_TRUE(move(inside(1, 0)));
    settle();
    // The full event list is used here because the order between two kinds matters, which
    // of_kind() cannot show. Testing for ticket 51 leaves out the answers to settle().
    const Events after = recorder_.events();
    std::vector<std::uint32_t> kinds;
    for (std::size_t i = from; i < after.size(); ++i)
        if (after[i].kind == NativeSkinBackendEvent::kCandidateMenu ||
            (after[i].kind == NativeSkinBackendEvent::kMenuResult && after[i].menu_ticket == 51))
            kinds.push_back(after[i].kind);
    EXPECT_EQ(kinds, (std::vector<std::uint32_t>{NativeSkinBackendEvent::kMenuResult,
                                                 NativeSkinBackendEvent::kCandidateMenu}));
    EXPECT_FALSE(shown(kMenuTitle).has_value());

    // A click on that candidate chooses it.
    from = seen();
    // The pointer still rests on the second candidate from the move above, so press and release
    // need no new position.
    ASSERT_TRUE(down(1) && up(1));
    settle();
    const Events clicks = of_kind(from, NativeSkinBackendEvent::kIntent);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].intent.role, 0u);
    EXPECT_EQ(clicks[0].intent.intent.kind, 0u);
    EXPECT_EQ(clicks[0].intent.intent.value, layout.first_index + 1);
    // Unlike a toolbar click, a candidate click reports no screen point.
    EXPECT_FALSE(clicks[0].point.has_value());
}

}  // namespace
}  // namespace Tesselink::X11::PresentTesting
