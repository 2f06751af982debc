// The corners of drawing and presenting on a real X server: frames the
// candidate window cannot show, another client destroying a window mid-swap,
// releases, stages out of turn, the settings program's focus and animation.

#include <gtest/gtest.h>

#include "display/x11/tests/x11_present_fixture.h"
#include "tests/peers/x_client_double.h"

namespace Tesselink::X11::PresentTesting {
namespace {

using Kind = NativeSkinBackendEvent::Kind;

// These tests drive a running backend through stage, swap and present, and judge it by the events
// it sends to a recorder and by the windows found on the X server. A test notes seen(), a position
// in the event log, before it acts and then searches from there, so an older event cannot satisfy
// a wait. The absence of an event cannot be waited for, so such tests send settle() as a barrier
// and then read surfaces() to see that nothing was reported. Most tests start from show_first(),
// which must begin, stage and swap in that order; those that need the state between stage and swap
// take the steps themselves.
class X11PresentEdges : public X11Present {
protected:
    // A started backend showing a "nihao" publication of generation 1.
    void show_first(Linux::NativeInputFrame frame = nihao_frame(1),
                    Fx::PresentedSkin which = Fx::PresentedSkin::builtin_light) {
        // A fatal assertion only returns from the function it stands in, so each helper call is
        // wrapped; without that the test would go on with a backend that never started.
        ASSERT_NO_FATAL_FAILURE(begin());
        first_ = publication_for(1, 11, frame, which);
        ASSERT_NO_FATAL_FAILURE(stage(first_));
        ASSERT_NO_FATAL_FAILURE(swap_in(first_));
    }
    // Every request before it has been served once a refused menu comes back.
    void settle() {
        // Each barrier gets a ticket of its own, the first being 1001, so neither an earlier
        // barrier's result nor the menus the tests open themselves (501, 502, 900) can end the
        // wait early.
        const std::uint64_t ticket = ++barrier_;
        const std::size_t from = seen();
        ASSERT_TRUE(backend_->show_menu(menu(ticket)));
        ASSERT_TRUE(wait_event(from, [&](const NativeSkinBackendEvent& e) {
            return e.kind == Kind::kMenuResult && e.menu_ticket == ticket;
        }));
    }
    // The surface events (kinds 1 to 5) after `from`, as (kind, role, hidden).
    std::vector<std::tuple<std::uint32_t, std::uint32_t, bool>> surfaces(std::size_t from) {
        std::vector<std::tuple<std::uint32_t, std::uint32_t, bool>> found;
        // The log is copied once, so events arriving during the loop are left out. A caller
        // wanting a full list must first wait for the last event it expects, or settle.
        const Events events = recorder_.events();
        for (std::size_t i = from; i < events.size(); ++i)
            if (events[i].kind >= Kind::kStaged && events[i].kind <= Kind::kFailed)
                found.emplace_back(events[i].kind, events[i].role, events[i].hidden);
        return found;
    }
    // The frame's own revision is passed along as the last argument, so a test orders its frames
    // by the number it gives nihao_frame().
    void present(const Linux::NativeInputFrame& frame, bool activated = true) {
        backend_->present(frame, activated, {}, frame.revision.value());
    }

    // Kept after the swap because the menu test needs the serial of the presentation on show.
    std::shared_ptr<Linux::HostSkinPublication> first_;
    std::uint64_t barrier_ = 1000;
};

TEST_F(X11PresentEdges, AFrameForAPublicationThatIsNotCurrentDrawsNothing) {
    ASSERT_NO_FATAL_FAILURE(show_first());
    // Generation 9 becomes current in the store but is never staged, so the window still belongs
    // to generation 1 when frame 3 arrives.
    store_.store(publication_for(9, 99, nihao_frame(2)));
    const std::size_t from = seen();
    present(nihao_frame(3));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_TRUE(surfaces(from).empty());
}

TEST_F(X11PresentEdges, CandidatesTheFrontEndShowsItselfLeaveTheWindowHidden) {
    ASSERT_NO_FATAL_FAILURE(show_first());
    Linux::NativeInputFrame screen = nihao_frame(2);
    screen.caret_anchor = {300, 400, 301, 420, 1.0, 1, 5, 1, 2};
    // Copied after the anchor is set, so both frames count as shown by the front end and differ
    // only in revision and page size.
    Linux::NativeInputFrame without_image = screen;
    without_image.revision = Linux::NativeRevision::from_value(3);
    without_image.page_size = 0;  // no page can be cut: nothing to draw
    for (const auto& frame : {screen, without_image}) {
        SCOPED_TRACE(frame.revision.value());
        const std::size_t from = seen();
        present(frame);
        // The toolbar (role 1) is reported after the candidate window (role 0), so once its event
        // is there the list compared below is complete.
        ASSERT_TRUE(wait_event(from, surface(Kind::kApplied, 1, 1)));
        // The candidate window counts as applied, though hidden, even for the frame with no page:
        // a hidden window needs no image, so the missing one is no failure here. The next test has
        // the same page size with a visible frame, and there it fails.
        EXPECT_EQ(surfaces(from), (std::vector<std::tuple<std::uint32_t, std::uint32_t, bool>>{
                                      {Kind::kApplied, 0, true}, {Kind::kApplied, 1, false}}));
        EXPECT_FALSE(shown(kCandidateTitle));
        EXPECT_TRUE(shown(kToolbarTitle));
    }
}

TEST_F(X11PresentEdges, AVisibleFrameWithoutAnImageLosesTheCandidateWindowOnly) {
    ASSERT_NO_FATAL_FAILURE(show_first());
    // Read before the failure, so that the replacement target can be checked as exactly one
    // further.
    const std::uint64_t serial = display().candidate_target.revision;
    Linux::NativeInputFrame broken = nihao_frame(2);
    broken.page_size = 0;
    const std::size_t from = seen();
    present(broken);
    ASSERT_TRUE(wait_event(from, surface(Kind::kApplied, 1, 1)));
    EXPECT_EQ(surfaces(from), (std::vector<std::tuple<std::uint32_t, std::uint32_t, bool>>{
                                  {Kind::kFailed, 0, true}, {Kind::kApplied, 1, false}}));
    // Searched from the same position as the surface events, so it does not matter whether the
    // display event comes before or after them.
    const auto announced = wait_event(from, is_display);
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->candidate_target.revision, serial + 1);
    EXPECT_TRUE(windows(kCandidateTitle).empty());
    EXPECT_TRUE(shown(kToolbarTitle));
}

TEST_F(X11PresentEdges, TheSettingsProgramsFocusKeepsAShownToolbar) {
    ASSERT_NO_FATAL_FAILURE(show_first());
    // The focused window has to belong to another X client than the backend, hence the separate
    // helper.
    Peers::XClientDouble client;
    ASSERT_TRUE(client.start(TESSELINK_X_CLIENT_DOUBLE));
    const auto answer = client.command("window 0 0 400 300");
    ASSERT_TRUE(answer && answer->rfind("window ", 0) == 0);
    // The answer reads "window " followed by the id; the prefix is seven characters long, so
    // substr(7) leaves the id as text for the later commands.
    const std::string settings = answer->substr(7);
    ASSERT_EQ(client.command("number " + settings + " _TESSELINK_SETTINGS_WINDOW CARDINAL 32 1"),
              "ok");
    struct Case {
        const char* name;
        const char* focus;
        bool stays;
    };
    // The order matters: the first case needs the toolbar still shown, and the second hides it.
    // The focus pointer borrows from settings, which must outlive the table.
    const Case cases[] = {{"settings focused", settings.c_str(), true},
                          {"another window focused", "0x1", false}};
    std::uint64_t revision = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stays) {
            ASSERT_EQ(client.command(std::string("focus ") + c.focus), "ok");
        } else {
            // The root window takes the focus here, so it has left the marked settings window.
            ASSERT_EQ(
                client.command(
                    "focus " +
                    std::to_string(xcb_setup_roots_iterator(xcb_get_setup(probe_)).data->root)),
                "ok");
        }
        const std::size_t from = seen();
        // Both frames are sent as not activated, so the focus is the only thing that differs
        // between the cases and decides whether the toolbar stays.
        present(nihao_frame(revision++), false);
        const auto toolbar = wait_event(from, surface(Kind::kApplied, 1, 1));
        ASSERT_TRUE(toolbar);
        EXPECT_EQ(toolbar->hidden, !c.stays);
        EXPECT_EQ(shown(kToolbarTitle).has_value(), c.stays);
    }
}

TEST_F(X11PresentEdges, FramesOfOneSequenceStayWhereThePointerFirstWas) {
    Linux::NativeInputFrame frame = nihao_frame(1);
    frame.caret_anchor = {};  // no caret: the window opens at the pointer
    // With no source window and the root as destination, the coordinates are absolute: the pointer
    // goes to (500, 500). This comes before the first frame is made visible, since that frame
    // takes its place from the pointer.
    xcb_warp_pointer(probe_, XCB_NONE, xcb_setup_roots_iterator(xcb_get_setup(probe_)).data->root,
                     0, 0, 0, 0, 500, 500);
    xcb_flush(probe_);
    // A flush only sends the warp. Waiting for the reply to a later request on the same connection
    // proves the server has handled it before the backend, on its own connection, can ask for the
    // pointer. The reply is allocated by xcb and must be freed.
    std::free(xcb_get_input_focus_reply(probe_, xcb_get_input_focus(probe_), nullptr));
    ASSERT_NO_FATAL_FAILURE(show_first(frame));
    const std::size_t from = seen();
    present(frame);
    ASSERT_TRUE(wait_event(from, surface(Kind::kApplied, 1, 0)));
    const auto first = shown(kCandidateTitle);
    ASSERT_TRUE(first);
    xcb_warp_pointer(probe_, XCB_NONE, xcb_setup_roots_iterator(xcb_get_setup(probe_)).data->root,
                     0, 0, 0, 0, 900, 700);
    xcb_flush(probe_);
    std::free(xcb_get_input_focus_reply(probe_, xcb_get_input_focus(probe_), nullptr));
    const std::size_t again = seen();
    // The identical frame is presented again, so a move could only come from the pointer, which is
    // now 400 pixels further right.
    present(frame);
    ASSERT_TRUE(wait_event(again, surface(Kind::kApplied, 1, 0)));
    const auto second = shown(kCandidateTitle);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->x, first->x);
    EXPECT_EQ(second->y, first->y);
    // The window may be offset from the pointer, but by no more than 64 pixels: x must lie between
    // 436 and 564. This rules out a window that stayed put merely because it ignored the pointer
    // from the start.
    EXPECT_LE(std::abs(first->x - 500), 64);
}

TEST_F(X11PresentEdges, AGlidingHighlightAsksForStepsUntilAStillFrame) {
    ASSERT_NO_FATAL_FAILURE(begin());
    Linux::NativeInputFrame frame = nihao_frame(1);
    auto made = publication_for(1, 11, frame, Fx::PresentedSkin::glass);
    // Motion is switched on in a copy, which then replaces the publication's presentation. This
    // has to happen before stage() hands the publication to the backend.
    auto presentation = std::make_shared<Linux::NativeHostPresentation>(*made->presentation);
    presentation->configuration.preferences->glass_motion = true;
    made->presentation = presentation;
    ASSERT_NO_FATAL_FAILURE(stage(made));
    ASSERT_NO_FATAL_FAILURE(swap_in(made));
    // The same frame with the highlight one further: the glide starts.
    Linux::NativeInputFrame next = frame;
    next.highlight = 1;
    present(next);
    // Steps 16 ms apart follow, each one a new image on the window.
    ASSERT_TRUE(eventually([&] { return backend_->counters().animation_steps >= 1; }));
    // A new frame rests at once and asks for nothing more.
    present(nihao_frame(2));
    // The counters are copied at the end of a turn: the second barrier's turn
    // comes after the one that drew the still frame.
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_FALSE(backend_->counters().animating);
    const std::uint64_t steps = backend_->counters().animation_steps;
    // At 16 ms a step, 100 ms leaves room for about six more, so a glide still running would show
    // in the counter.
    std::this_thread::sleep_for(100ms);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(backend_->counters().animation_steps, steps);
}

TEST_F(X11PresentEdges, AToolbarDestroyedBeforeTheSwapFailsAloneAndGetsANewSerial) {
    ASSERT_NO_FATAL_FAILURE(begin());
    const auto made = publication_for(1, 11, nihao_frame(1));
    ASSERT_NO_FATAL_FAILURE(stage(made));
    const std::uint64_t serial = display().toolbar_target.revision;
    const auto toolbars = windows(kToolbarTitle);
    ASSERT_EQ(toolbars.size(), 1u);
    Peers::XClientDouble client;
    ASSERT_TRUE(client.start(TESSELINK_X_CLIENT_DOUBLE));
    // A refused event keeps the X thread asleep until the next wake, reading no X
    // event: the destruction reaches it only as the swap's error, not before.
    const int calls = recorder_.calls();
    recorder_.refuse(2);
    ASSERT_TRUE(backend_->show_menu(menu(900)));
    // Both refused calls are waited for before the window is destroyed; otherwise the X thread
    // might still be awake and read the destruction as an ordinary event.
    ASSERT_TRUE(eventually([&] { return recorder_.calls() == calls + 2; }));
    ASSERT_EQ(client.command("destroy " + std::to_string(toolbars[0].id)), "ok");
    const std::size_t from = seen();
    // Storing the staged publication makes it current, and the wake gets the sleeping thread to
    // swap it in. The other way round, the thread could wake and find nothing to swap.
    store_.store(made);
    backend_->wake();
    ASSERT_TRUE(wait_event(from, surface(Kind::kFailed, 1, 1)));
    // The two windows succeed or fail separately: the candidate window is applied although the
    // toolbar of the same swap is lost.
    EXPECT_EQ(surfaces(from), (std::vector<std::tuple<std::uint32_t, std::uint32_t, bool>>{
                                  {Kind::kApplied, 0, false}, {Kind::kFailed, 1, true}}));
    const auto announced = wait_event(from, is_display);
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->toolbar_target.revision, serial + 1);
    EXPECT_TRUE(shown(kCandidateTitle));
}

TEST_F(X11PresentEdges, ReleasesOfUnknownSurfacesAreAnsweredOnlyWhenTheirConnectionIsGone) {
    ASSERT_NO_FATAL_FAILURE(show_first());
    const std::uint64_t connection = backend_->counters().connection_number;
    struct Case {
        const char* name;
        std::uint64_t epoch;
        bool answered;
    };
    // Before any reset the last reset connection is 0.
    const Case cases[] = {{"of a reset connection", 0, true},
                          {"of the live connection", connection, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t from = seen();
        // No publication of generation 5 exists here, so the release matches nothing the backend
        // holds. Only the epoch differs between the cases: windows of a connection that is gone
        // went with it and can be reported released, while for the live connection nothing can be
        // said.
        backend_->update_placement({5, 0, {77, 3, c.epoch, 0}});
        ASSERT_NO_FATAL_FAILURE(settle());
        const auto found = surfaces(from);
        if (c.answered) {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0], std::make_tuple(std::uint32_t{Kind::kSurfaceReleased}, 0u, true));
        } else {
            EXPECT_TRUE(found.empty());
        }
    }
}

TEST_F(X11PresentEdges, ReleasingTheShownToolbarOfAnOlderPublicationReportsItReleased) {
    ASSERT_NO_FATAL_FAILURE(show_first());
    // Searched from the start of the log, because show_first() has already waited past this event;
    // its ticket is what names the toolbar in the release.
    const auto toolbar = recorder_.next(0, surface(Kind::kApplied, 1, 1));
    ASSERT_TRUE(toolbar);
    store_.store(publication_for(2, 22, nihao_frame(2)));  // current, not yet staged
    const std::size_t from = seen();
    backend_->update_placement({1, 1, toolbar->ticket});
    ASSERT_TRUE(wait_event(from, surface(Kind::kSurfaceReleased, 1, 1)));
    // The flag handed out with the applied event is cleared by the release, so whoever holds that
    // event can tell that its window is gone.
    EXPECT_FALSE(Linux::flag_set(toolbar->resource));
    EXPECT_TRUE(windows(kToolbarTitle).empty());
    // Asked again, it is still known as released.
    const std::size_t again = seen();
    backend_->update_placement({1, 1, toolbar->ticket});
    ASSERT_TRUE(wait_event(again, surface(Kind::kSurfaceReleased, 1, 1)));
}

TEST_F(X11PresentEdges, AStageWhileOneIsStagedFailsAndKeepsTheStagedPair) {
    ASSERT_NO_FATAL_FAILURE(begin());
    const auto made = publication_for(1, 11, nihao_frame(1));
    ASSERT_NO_FATAL_FAILURE(stage(made));
    const auto second = publication_for(2, 22, nihao_frame(2));
    const std::size_t from = seen();
    // The call itself is accepted and returns true; the refusal comes later, as an event.
    ASSERT_TRUE(backend_->stage(second, second->frame, true, {}));
    // The wait takes a failure of any generation or role, so a wrong one shows up in the checks
    // below and not as a mere timeout.
    const auto failed =
        wait_event(from, [](const NativeSkinBackendEvent& e) { return e.kind == Kind::kFailed; });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->token, 22u);
    EXPECT_EQ(failed->generation, 2u);
    EXPECT_EQ(failed->role, 0u);
    // A refused stage is reported once, for role 0, with no second event for the toolbar.
    EXPECT_EQ(surfaces(from).size(), 1u);
    // Nothing was torn down: the first stage still swaps in.
    EXPECT_EQ(backend_->counters().setups, 1u);
    ASSERT_NO_FATAL_FAILURE(swap_in(made));
}

TEST_F(X11PresentEdges, ANewerPresentedFrameWinsOverThePublicationsOwn) {
    ASSERT_NO_FATAL_FAILURE(show_first());
    const std::size_t shown_at = seen();
    present(nihao_frame(50));
    ASSERT_TRUE(wait_event(shown_at, surface(Kind::kApplied, 1, 0)));
    // The publication carries frame 20, older than the 50 already presented. The revision in the
    // applied anchor tells which of the two was drawn.
    const auto next = publication_for(2, 22, nihao_frame(20));
    ASSERT_NO_FATAL_FAILURE(stage(next));
    const std::size_t from = seen();
    ASSERT_NO_FATAL_FAILURE(swap_in(next));
    const auto applied = wait_event(from, surface(Kind::kApplied, 2, 0));
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->anchor.revision.value(), 50u);
}

TEST_F(X11PresentEdges, AMainMenuOpensOnTheShownToolbarOnlyWhereItStands) {
    ASSERT_NO_FATAL_FAILURE(show_first());
    const auto toolbar = recorder_.next(0, surface(Kind::kApplied, 1, 1));
    ASSERT_TRUE(toolbar);
    // The menu's owner is put together from what the toolbar's applied event reported, plus the
    // serial of the publication on show. Each case then changes only the anchor's revision.
    Linux::StampedHostIntent owner;
    owner.role = 1;
    owner.ticket = toolbar->ticket;
    owner.anchor = toolbar->anchor;
    owner.anchor.serial = first_->presentation->serial;
    struct Case {
        const char* name;
        std::uint64_t revision;  // of the anchor the menu was asked for
        bool opens;
    };
    // The toolbar was drawn from frame 1, so an anchor of revision 1 matches it and 999 does not.
    const Case cases[] = {{"where the toolbar moved since", 999, false},
                          {"where it stands", 1, true}};
    std::uint64_t ticket = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Linux::NativeMenuFrame asked = menu(++ticket);
        asked.intent = owner;
        asked.intent.anchor.revision = Linux::NativeRevision::from_value(c.revision);
        asked.alive = Linux::make_shared_flag(true);
        for (std::size_t i = 0; i < asked.request.items.size(); ++i) {
            asked.request.items[i].label = L"菜单项";
            // Commands count from 1, which keeps 0 free to mean that nothing was chosen.
            asked.request.items[i].command = i + 1;
        }
        asked.request.x = 1700;
        asked.request.y = 1000;
        const std::size_t from = seen();
        ASSERT_TRUE(backend_->show_menu(std::move(asked)));
        // An opened menu stays until it is closed, so the test waits for its window to be mapped
        // and then closes it. The refused one must give its result without any close.
        if (c.opens) {
            ASSERT_TRUE(eventually([&] {
                return !windows("Tesselink Native Menu").empty() &&
                       windows("Tesselink Native Menu")[0].mapped;
            }));
            backend_->close_menu(ticket);
        }
        const auto outcome = wait_event(from, [&](const NativeSkinBackendEvent& e) {
            return e.kind == Kind::kMenuResult && e.menu_ticket == ticket;
        });
        ASSERT_TRUE(outcome);
        // Both cases end with command 0, so what tells them apart is the mapped window above, not
        // the result.
        EXPECT_EQ(outcome->menu_command, 0u);
    }
}

}  // namespace
}  // namespace Tesselink::X11::PresentTesting

namespace Tesselink::X11::PresentTesting {
namespace {

TEST_F(X11PresentEdges, TheWorkAreaIsReadAgainOnlyAfterItChanged) {
    ASSERT_NO_FATAL_FAILURE(show_first());
    const auto toolbar = shown(kToolbarTitle);
    ASSERT_TRUE(toolbar);
    // The toolbar starts 16 pixels above the bottom of a 1080 pixel high screen; one 40 pixels
    // high would stand at 1080 - 40 - 16 = 1024.
    EXPECT_EQ(toolbar->y, 1080 - toolbar->height - 16);
    // A panel along the bottom takes 120 pixels off the work area.
    ASSERT_NO_FATAL_FAILURE(set_root_cardinals("_NET_CURRENT_DESKTOP", "0"));
    // The property holds x, y, width and height for each desktop, and the current desktop, set
    // just before, says which four apply.
    ASSERT_NO_FATAL_FAILURE(set_root_cardinals("_NET_WORKAREA", "0, 0, 1920, 960"));
    ASSERT_NO_FATAL_FAILURE(settle());  // the backend has seen both changes
    std::uint64_t revision = 2;
    const auto type = [&] {
        const std::size_t from = seen();
        present(nihao_frame(revision++));
        ASSERT_TRUE(wait_event(from, surface(Kind::kApplied, 1, 1)));
    };
    // The first frame after the change pays for reading the work area again, so it is kept out of
    // the counting below.
    ASSERT_NO_FATAL_FAILURE(type());
    const auto moved = shown(kToolbarTitle);
    ASSERT_TRUE(moved);
    // The toolbar is moved up only until its lower edge meets the new limit, without the 16 pixel
    // gap: with a height of 40 it stands at 920.
    EXPECT_EQ(moved->y, 960 - moved->height);
    // Further keys read nothing of the desktop: one round trip each, the candidate's.
    // The counters are copied at the end of each turn, so a second barrier turn
    // finds those of the first.
    for (int key = 0; key < 3; ++key) {
        ASSERT_NO_FATAL_FAILURE(settle());
        ASSERT_NO_FATAL_FAILURE(settle());
        const std::uint64_t before = backend_->counters().round_trips;
        ASSERT_NO_FATAL_FAILURE(type());
        ASSERT_NO_FATAL_FAILURE(settle());
        ASSERT_NO_FATAL_FAILURE(settle());
        // The two barriers after type() fall inside the measured span, so a difference of exactly
        // one also requires that refused menus cost no round trip.
        EXPECT_EQ(backend_->counters().round_trips - before, 1u);
    }
}

}  // namespace
}  // namespace Tesselink::X11::PresentTesting
