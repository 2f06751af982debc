// The host menu shows one menu at a time through the backend's operations, drives the
// main menu with Escape, Up, Down and Return, runs a result's action only for the menu
// still on screen, and withdraws menus that went stale.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/tests/menu_harness.h"

namespace Tesselink::Linux::Testing {
namespace {

using Operations = std::vector<std::string>;

// The constructor throws when a required port is empty. The optional ports may all be empty at
// once, and the menu can still be built and closed.
TEST(NativeHostMenu, RefusesEachMissingRequiredPortAndTakesEmptyOptionalOnes) {
    MenuHarness harness;
    struct Case {
        const char* name;
        // The lambdas in the table capture nothing, so they convert to plain function pointers.
        void (*drop)(NativeHostMenu::Ports&);
    };
    const Case required[] = {
        {"intent_current", [](NativeHostMenu::Ports& p) { p.intent_current = nullptr; }},
        {"show_menu", [](NativeHostMenu::Ports& p) { p.show_menu = nullptr; }},
        {"close_menu", [](NativeHostMenu::Ports& p) { p.close_menu = nullptr; }},
        {"navigate_menu", [](NativeHostMenu::Ports& p) { p.navigate_menu = nullptr; }},
        {"open_settings_page", [](NativeHostMenu::Ports& p) { p.open_settings_page = nullptr; }},
    };
    for (const Case& c : required) {
        SCOPED_TRACE(c.name);
        // A new set of ports for each case keeps an earlier drop from causing the throw of a later
        // one.
        NativeHostMenu::Ports ports = harness.ports({});
        c.drop(ports);
        EXPECT_THROW(NativeHostMenu menu(std::move(ports)), std::invalid_argument);
    }

    NativeHostMenu bare(harness.ports({.motion_state = false,
                                       .control_motion = false,
                                       .main_menu_entries = false,
                                       .shortcut_hint = false,
                                       .open_panel = false,
                                       .panel_available = false}));
    // Before its first menu the host holds an idle frame: ticket 0, a null alive flag and scale
    // 1.0. Closing in that state must not reach the backend, as there is no ticket to withdraw.
    EXPECT_FALSE(bare.shown());
    EXPECT_EQ(bare.frame().request.ticket, 0u);
    EXPECT_FALSE(bare.frame().alive);
    EXPECT_EQ(bare.frame().scale, 1.0);
    bare.close();
    EXPECT_TRUE(harness.backend.operations().empty());
}

TEST(NativeHostMenu, CandidateMenuRequestLeavesTheMainMenuOpen) {
    MenuHarness harness;
    harness.menu->open(stamped_intent(0, 1), 10, 20, 1.0, false);
    const std::uint64_t main_ticket = harness.ticket();
    ASSERT_NE(main_ticket, 0u);

    // The intent, scale and entries of this request are valid, so it is the open main menu that
    // makes it fail. The single show_menu and the unchanged ticket show that nothing was replaced,
    // and candidate_menu 0 marks the frame as still the main menu's.
    harness.open_context_menu(stamped_intent(0, 2));

    EXPECT_EQ(harness.backend.operations(), (Operations{"show_menu"}));
    EXPECT_EQ(harness.ticket(), main_ticket);
    EXPECT_EQ(harness.menu->frame().candidate_menu, 0u);
    EXPECT_TRUE(flag_set(harness.last_frame().alive));
}

TEST(NativeHostMenu, ValidCandidateMenuReplacesTheContextMenuShown) {
    MenuHarness harness;
    harness.open_context_menu(stamped_intent(0, 1), 5);
    const std::uint64_t first = harness.ticket();
    harness.open_context_menu(stamped_intent(0, 2), 6, 2.0);

    const auto calls = harness.backend.calls();
    // The old menu is withdrawn by its own ticket before the new one is shown, so the backend does
    // not hold two at once. This ASSERT also guards the indexing of calls and frames below.
    ASSERT_EQ(harness.backend.operations(), (Operations{"show_menu", "close_menu", "show_menu"}));
    EXPECT_EQ(calls[1].ticket, first);
    const auto frames = harness.shown_frames();
    // Both frames were recorded when shown, yet the first now reads as not alive: the flag is
    // shared with the host, not a value frozen at show time.
    EXPECT_FALSE(flag_set(frames[0].alive));
    const NativeMenuFrame& shown = frames[1];
    EXPECT_TRUE(flag_set(shown.alive));
    // Tickets grow from menu to menu, so a late result for the first one cannot match the second.
    EXPECT_GT(shown.request.ticket, first);
    EXPECT_EQ(shown.request.x, 30);
    EXPECT_EQ(shown.request.y, 40);
    EXPECT_EQ(shown.anchor, 6u);
    EXPECT_EQ(shown.scale, 2.0);
    EXPECT_EQ(shown.candidate_menu, 1u);
    EXPECT_EQ(shown.intent, stamped_intent(0, 2));
    EXPECT_TRUE(shown.shortcut_hints.empty());
    EXPECT_EQ(top_labels(shown.request.items),
              (std::vector<std::wstring>{L"固定首位", L"取消固定首位", L"搜索该词", L"删除该词"}));
}

// A request has to be judged before the present menu is touched. If the old menu were closed
// first, a bad scale, an empty list or a stale intent would cost the user a menu that was still
// valid.
TEST(NativeHostMenu, RefusedCandidateMenuRequestsChangeNothing) {
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double scale;
        bool no_entries;
        bool stale;
    };
    const Case cases[] = {
        {"scale 0.49", 0.49, false, false},
        {"scale 4.01", 4.01, false, false},
        {"scale NaN", std::nan(""), false, false},
        {"scale infinity", infinity, false, false},
        {"scale minus infinity", -infinity, false, false},
        {"no entries", 1.0, true, false},
        {"stale intent", 1.0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuHarness harness;
        harness.open_context_menu(stamped_intent(0, 1));
        const std::uint64_t ticket = harness.ticket();
        const StampedHostIntent request = stamped_intent(0, 2);
        // Just the new request's intent is marked stale. The intent of the menu on screen, stamped
        // 1, stays current, so that menu has no reason of its own to close.
        if (c.stale) harness.stale.push_back(request);
        if (c.no_entries) {
            harness.menu->open_candidate_menu(request, 1, 2, false, 3, c.scale, {});
        } else {
            harness.open_context_menu(request, 3, c.scale);
        }
        EXPECT_EQ(harness.backend.operations(), (Operations{"show_menu"}));
        EXPECT_EQ(harness.ticket(), ticket);
        EXPECT_TRUE(flag_set(harness.last_frame().alive));
        EXPECT_EQ(harness.menu->frame().intent, stamped_intent(0, 1));
    }
}

// The range is inclusive: 0.5 and 4.0 are accepted, while 0.49 and 4.01 are refused in the test
// above. The scale reaches the frame unchanged, without rounding or clamping.
TEST(NativeHostMenu, CandidateMenuScalesAtTheLimitsAreShown) {
    for (const double scale : {0.5, 4.0}) {
        SCOPED_TRACE(scale);
        MenuHarness harness;
        harness.open_context_menu(stamped_intent(0, 1), 3, scale);
        EXPECT_TRUE(harness.menu->shown());
        EXPECT_EQ(harness.last_frame().scale, scale);
    }
}

TEST(NativeHostMenu, EscapeClosesTheMainMenuAndBothItsEdgesAreConsumed) {
    MenuHarness harness;
    harness.menu->open(stamped_intent(0, 1), 0, 0, 1.0, false);
    const std::uint64_t ticket = harness.ticket();
    // Dropping the recorded show_menu lets the checks below list just what the key caused.
    harness.backend.clear_calls();

    EXPECT_TRUE(harness.menu->handle_key(key_event(kEscapeKey, true)));
    EXPECT_FALSE(harness.menu->shown());
    const auto calls = harness.backend.calls();
    ASSERT_EQ(harness.backend.operations(), (Operations{"close_menu"}));
    EXPECT_EQ(calls[0].ticket, ticket);

    // The key-up reaches a closed menu and is still swallowed, once.
    EXPECT_TRUE(harness.menu->handle_key(key_event(kEscapeKey, false)));
    // The first release used up the latch that the press had set, so a further release belongs to
    // nobody here and is passed on.
    EXPECT_FALSE(harness.menu->handle_key(key_event(kEscapeKey, false)));
    EXPECT_EQ(harness.backend.operations(), (Operations{"close_menu"}));
}

// Five events give four navigations: the press, two repeats and the second press each move the
// selection, while the release between them is consumed without a move.
TEST(NativeHostMenu, UpAndDownNavigateOnEveryKeyDownAndRepeat) {
    struct Case {
        const char* name;
        std::int32_t keysym;
        std::uint32_t navigation;
    };
    // The navigation codes are 0 for up and 1 for down; Return sends 2, as a later test checks.
    const Case cases[] = {{"Up", kUpKey, 0}, {"Down", kDownKey, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuHarness harness;
        harness.menu->open(stamped_intent(0, 1), 0, 0, 1.0, false);
        const std::uint64_t ticket = harness.ticket();
        harness.backend.clear_calls();

        EXPECT_TRUE(harness.menu->handle_key(key_event(c.keysym, true)));
        EXPECT_TRUE(harness.menu->handle_key(key_event(c.keysym, true, true)));
        EXPECT_TRUE(harness.menu->handle_key(key_event(c.keysym, true, true)));
        EXPECT_TRUE(harness.menu->handle_key(key_event(c.keysym, false)));
        // A new press after the release navigates again.
        EXPECT_TRUE(harness.menu->handle_key(key_event(c.keysym, true)));

        const auto calls = harness.backend.calls();
        ASSERT_EQ(calls.size(), 4u);
        for (const auto& call : calls) {
            EXPECT_EQ(call.operation, "navigate_menu");
            EXPECT_EQ(call.ticket, ticket);
            EXPECT_EQ(call.navigation, c.navigation);
        }
        EXPECT_TRUE(harness.menu->shown());
    }
}

// A second key-down that is not flagged as a repeat counts as a press of its own and navigates
// again. The latch is per key and not a count: two presses need one release, and the second
// release is passed on.
TEST(NativeHostMenu, PressWithoutReleaseBetweenIsANewPress) {
    MenuHarness harness;
    harness.menu->open(stamped_intent(0, 1), 0, 0, 1.0, false);
    harness.backend.clear_calls();
    EXPECT_TRUE(harness.menu->handle_key(key_event(kDownKey, true)));
    EXPECT_TRUE(harness.menu->handle_key(key_event(kDownKey, true)));
    EXPECT_EQ(harness.backend.operations(), (Operations{"navigate_menu", "navigate_menu"}));
    EXPECT_TRUE(harness.menu->handle_key(key_event(kDownKey, false)));
    EXPECT_FALSE(harness.menu->handle_key(key_event(kDownKey, false)));
}

// Up and Down act on repeats, but these two keys must act once per press, or a held Return would
// activate an entry several times. The Escape repeats arrive when the menu is already closed, so
// it is the latch that swallows them; for Return the menu is still open.
TEST(NativeHostMenu, RepeatedEscapeOrReturnIsSwallowedWithoutASecondEffect) {
    struct Case {
        const char* name;
        std::int32_t keysym;
        Operations first;
    };
    const Case cases[] = {
        {"Escape", kEscapeKey, {"close_menu"}},
        {"Return", kReturnKey, {"navigate_menu"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuHarness harness;
        harness.menu->open(stamped_intent(0, 1), 0, 0, 1.0, false);
        harness.backend.clear_calls();
        EXPECT_TRUE(harness.menu->handle_key(key_event(c.keysym, true)));
        EXPECT_EQ(harness.backend.operations(), c.first);
        EXPECT_TRUE(harness.menu->handle_key(key_event(c.keysym, true, true)));
        EXPECT_TRUE(harness.menu->handle_key(key_event(c.keysym, true, true)));
        EXPECT_EQ(harness.backend.operations(), c.first);
        EXPECT_TRUE(harness.menu->handle_key(key_event(c.keysym, false)));
        EXPECT_EQ(harness.backend.operations(), c.first);
    }
}

TEST(NativeHostMenu, ReturnAsksTheBackendToActivateTheSelectedEntry) {
    MenuHarness harness;
    harness.menu->open(stamped_intent(0, 1), 0, 0, 1.0, false);
    const std::uint64_t ticket = harness.ticket();
    harness.backend.clear_calls();
    EXPECT_TRUE(harness.menu->handle_key(key_event(kReturnKey, true)));
    const auto calls = harness.backend.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ticket, ticket);
    // Code 2 asks the backend to activate its selected entry. The host passes no command here,
    // because the selection is the backend's to know; the choice arrives through activate with a
    // ticket and a command.
    EXPECT_EQ(calls[0].navigation, 2u);
    // The choice comes back later as a result; nothing ran yet.
    EXPECT_TRUE(harness.menu->shown());
    EXPECT_TRUE(harness.ran.empty());
}

// Two keys are held when the menu goes away, so the latches have to outlive the menu and be kept
// apart by key. Otherwise the application would get a release for a press it had not seen.
TEST(NativeHostMenu, LatchedKeyUpIsSwallowedAfterTheMenuWentAway) {
    MenuHarness harness;
    harness.menu->open(stamped_intent(0, 1), 0, 0, 1.0, false);
    const std::uint64_t ticket = harness.ticket();
    EXPECT_TRUE(harness.menu->handle_key(key_event(kReturnKey, true)));
    EXPECT_TRUE(harness.menu->handle_key(key_event(kUpKey, true)));
    // The command is looked up by its label while the menu is still shown, since the frame is
    // reset as soon as the result is handled.
    harness.menu->activate(ticket, harness.command_of(L"简繁切换"));
    ASSERT_FALSE(harness.menu->shown());
    EXPECT_EQ(harness.ran, (std::vector<std::wstring>{L"简繁切换"}));

    // Neither release reaches the input method; a repeat of the held Up does nothing.
    EXPECT_TRUE(harness.menu->handle_key(key_event(kUpKey, true, true)));
    EXPECT_TRUE(harness.menu->handle_key(key_event(kUpKey, false)));
    EXPECT_TRUE(harness.menu->handle_key(key_event(kReturnKey, false)));
    // Both latches are spent by now, and no menu is open, so the same keys are passed on again.
    EXPECT_FALSE(harness.menu->handle_key(key_event(kReturnKey, false)));
    EXPECT_FALSE(harness.menu->handle_key(key_event(kUpKey, true)));
}

// A refusal from navigate_menu means the backend cannot serve this menu any more, so the host
// withdraws it by ticket rather than keep taking keys for it. The press has been consumed all the
// same, so its release must be swallowed too.
TEST(NativeHostMenu, RefusedNavigationClosesTheMenuAndStillConsumesTheKey) {
    MenuHarness harness;
    harness.menu->open(stamped_intent(0, 1), 0, 0, 1.0, false);
    const std::uint64_t ticket = harness.ticket();
    harness.backend.clear_calls();
    harness.backend.answer("navigate_menu", false);
    EXPECT_TRUE(harness.menu->handle_key(key_event(kDownKey, true)));
    EXPECT_FALSE(harness.menu->shown());
    const auto calls = harness.backend.calls();
    ASSERT_EQ(harness.backend.operations(), (Operations{"navigate_menu", "close_menu"}));
    EXPECT_EQ(calls[1].ticket, ticket);
    EXPECT_TRUE(harness.menu->handle_key(key_event(kDownKey, false)));
}

// Typing past the main menu closes it without losing the character. A release closes it as well,
// as the "letter up" case shows; a context menu stays open on a release.
TEST(NativeHostMenu, OtherKeysCloseTheMainMenuAndGoOnToTheInputMethod) {
    struct Case {
        const char* name;
        KeyTransaction key;
    };
    const Case cases[] = {
        {"letter down", key_event(kLetterA, true)},
        {"letter up", key_event(kLetterA, false)},
        {"space down", key_event(' ', true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuHarness harness;
        harness.menu->open(stamped_intent(0, 1), 0, 0, 1.0, false);
        harness.backend.clear_calls();
        EXPECT_FALSE(harness.menu->handle_key(c.key));
        EXPECT_FALSE(harness.menu->shown());
        EXPECT_EQ(harness.backend.operations(), (Operations{"close_menu"}));
    }
}

// A context menu takes no keys for itself: even Escape and the arrows close it and go on to the
// input method. Since the press is passed on, the release has to follow it, or the application
// would think the key was still down.
TEST(NativeHostMenu, AnyKeyDownClosesAContextMenuUnconsumed) {
    for (const std::int32_t keysym : {kEscapeKey, kUpKey, kDownKey, kReturnKey, kLetterA}) {
        SCOPED_TRACE(keysym);
        MenuHarness harness;
        harness.open_context_menu(stamped_intent(0, 1));
        harness.backend.clear_calls();
        // A release leaves it open.
        EXPECT_FALSE(harness.menu->handle_key(key_event(keysym, false)));
        EXPECT_TRUE(harness.menu->shown());
        EXPECT_FALSE(harness.menu->handle_key(key_event(keysym, true)));
        EXPECT_FALSE(harness.menu->shown());
        EXPECT_EQ(harness.backend.operations(), (Operations{"close_menu"}));
        // No latch was set: the release goes on as well.
        EXPECT_FALSE(harness.menu->handle_key(key_event(keysym, false)));
    }
}

// A press that is not consumed must leave no latch, so that its repeat and release are passed on
// too. Each key goes through press, repeat and release on the same harness, so a latch left by one
// event would show in the next.
TEST(NativeHostMenu, KeysWithoutAMenuAreNotConsumed) {
    MenuHarness harness;
    for (const std::int32_t keysym : {kEscapeKey, kUpKey, kReturnKey, kLetterA}) {
        SCOPED_TRACE(keysym);
        EXPECT_FALSE(harness.menu->handle_key(key_event(keysym, true)));
        EXPECT_FALSE(harness.menu->handle_key(key_event(keysym, true, true)));
        EXPECT_FALSE(harness.menu->handle_key(key_event(keysym, false)));
    }
    EXPECT_TRUE(harness.backend.operations().empty());
}

TEST(NativeHostMenu, KeyOnAStaleMenuClosesItAndIsNotConsumed) {
    MenuHarness harness;
    harness.menu->open(stamped_intent(0, 1), 0, 0, 1.0, false);
    harness.backend.clear_calls();
    // The intent goes stale with no refresh in between, so the key itself has to find that out.
    // The check comes before navigation: the backend sees close_menu and no navigate_menu, and as
    // no latch is set the release is passed on as well.
    harness.stale.push_back(stamped_intent(0, 1));
    EXPECT_FALSE(harness.menu->handle_key(key_event(kDownKey, true)));
    EXPECT_EQ(harness.backend.operations(), (Operations{"close_menu"}));
    EXPECT_FALSE(harness.menu->handle_key(key_event(kDownKey, false)));
}

TEST(NativeHostMenu, ActivateRunsTheChosenActionOnceForTheShownTicket) {
    MenuHarness harness;
    harness.open_context_menu(stamped_intent(0, 1));
    const std::uint64_t ticket = harness.ticket();
    const std::uint64_t command = harness.command_of(L"搜索该词");
    harness.backend.clear_calls();

    // A result for another ticket is ignored and leaves the shown menu alone, so a late answer for
    // one menu cannot act on a different one.
    harness.menu->activate(ticket + 1, command);
    EXPECT_TRUE(harness.menu->shown());
    EXPECT_TRUE(harness.ran.empty());

    harness.menu->activate(ticket, command);
    EXPECT_EQ(harness.ran, (std::vector<std::wstring>{L"搜索该词"}));
    EXPECT_FALSE(harness.menu->shown());
    EXPECT_FALSE(flag_set(harness.last_frame().alive));
    EXPECT_EQ(harness.menu->frame().request.ticket, 0u);
    // The backend took the menu down itself: no close_menu.
    EXPECT_TRUE(harness.backend.operations().empty());

    // After the first result the host's ticket is 0, so the same answer delivered twice no longer
    // matches and the action does not run again.
    harness.menu->activate(ticket, command);
    EXPECT_EQ(harness.ran.size(), 1u);
}

// The backend has already taken its menu down when a result arrives. The host therefore resets its
// own state and clears the alive flag without sending close_menu, even when the result is a
// dismissal (command 0) or comes too late to be run.
TEST(NativeHostMenu, DismissedOrStaleResultResetsWithoutRunningAnything) {
    struct Case {
        const char* name;
        bool context;
        void (*spoil)(MenuHarness&);
        bool command_zero;
    };
    const Case cases[] = {
        {"command 0", false, [](MenuHarness&) {}, true},
        {"command 0 on a context menu", true, [](MenuHarness&) {}, true},
        {"intent stale", true, [](MenuHarness& h) { h.stale.push_back(stamped_intent(0, 1)); },
         false},
        {"animation switched off", false, [](MenuHarness& h) { h.motion.enabled = false; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuHarness harness;
        if (c.context) {
            harness.open_context_menu(stamped_intent(0, 1));
        } else {
            harness.menu->open(stamped_intent(0, 1), 0, 0, 1.0, false);
        }
        const std::uint64_t ticket = harness.ticket();
        // The command is read before the menu is spoiled, so it is a real one from the open menu
        // and the refusal cannot be put down to an unknown command.
        const std::uint64_t command =
            c.command_zero ? 0 : harness.menu->frame().request.items[0].command;
        c.spoil(harness);
        harness.backend.clear_calls();
        harness.menu->activate(ticket, command);
        EXPECT_FALSE(harness.menu->shown());
        EXPECT_EQ(harness.menu->frame().request.ticket, 0u);
        EXPECT_FALSE(flag_set(harness.last_frame().alive));
        EXPECT_TRUE(harness.ran.empty());
        EXPECT_TRUE(harness.backend.operations().empty());
        EXPECT_TRUE(harness.panels.empty());
    }
}

TEST(NativeHostMenu, ActivateAfterRefreshFoundTheIntentStaleDoesNothing) {
    MenuHarness harness;
    harness.open_context_menu(stamped_intent(0, 1));
    const std::uint64_t ticket = harness.ticket();
    harness.stale.push_back(stamped_intent(0, 1));
    harness.menu->refresh();
    EXPECT_FALSE(harness.menu->shown());
    EXPECT_EQ(harness.backend.operations(), (Operations{"show_menu", "close_menu"}));

    // Making the intent current again leaves the ticket as the one thing that can reject the late
    // result. The refresh had already dropped that menu, so nothing runs and no second close_menu
    // is sent.
    harness.stale.clear();
    harness.menu->activate(ticket, 1);
    EXPECT_TRUE(harness.ran.empty());
    EXPECT_EQ(harness.backend.operations(), (Operations{"show_menu", "close_menu"}));
}

// A backend that refuses show_menu may have kept part of the frame, so the host still sends
// close_menu with the ticket of that frame and clears its alive flag. The host itself goes back to
// ticket 0.
TEST(NativeHostMenu, RefusedFrameIsClosedForTheTicketJustShown) {
    MenuHarness harness;
    harness.backend.answer("show_menu", false);
    harness.open_context_menu(stamped_intent(0, 1));
    EXPECT_FALSE(harness.menu->shown());
    const auto calls = harness.backend.calls();
    ASSERT_EQ(harness.backend.operations(), (Operations{"show_menu", "close_menu"}));
    ASSERT_TRUE(calls[0].menu);
    EXPECT_NE(calls[0].menu->request.ticket, 0u);
    EXPECT_EQ(calls[1].ticket, calls[0].menu->request.ticket);
    EXPECT_FALSE(flag_set(calls[0].menu->alive));
    EXPECT_EQ(harness.menu->frame().request.ticket, 0u);
}

TEST(NativeHostMenu, CloseTellsTheBackendsCopyThatItsMenuIsGone) {
    MenuHarness harness;
    harness.menu->open(stamped_intent(0, 1), 0, 0, 1.0, false);
    // This copy stands for the one a backend keeps. It shares the atomic alive flag with the
    // host's frame, so it sees the menu go without a further call, and the flag stays valid after
    // the host has let go of its frame.
    const NativeMenuFrame held = harness.last_frame();
    ASSERT_TRUE(flag_set(held.alive));
    harness.menu->close();
    ASSERT_TRUE(held.alive);
    EXPECT_FALSE(held.alive->load());
    EXPECT_EQ(harness.backend.operations(), (Operations{"show_menu", "close_menu"}));
    // A second close has nothing to withdraw.
    harness.menu->close();
    EXPECT_EQ(harness.backend.operations(), (Operations{"show_menu", "close_menu"}));
}

TEST(NativeHostMenu, DestructorClosesTheShownMenu) {
    MenuHarness harness;
    harness.open_context_menu(stamped_intent(0, 1));
    // The ticket is saved first because the menu is destroyed before the check. Destruction has to
    // do what close does: clear the shared flag and withdraw the menu by its ticket, or the
    // backend would go on showing a menu with no host behind it.
    const std::uint64_t ticket = harness.ticket();
    const NativeMenuFrame held = harness.last_frame();
    harness.menu.reset();
    EXPECT_FALSE(flag_set(held.alive));
    const auto calls = harness.backend.calls();
    ASSERT_EQ(harness.backend.operations(), (Operations{"show_menu", "close_menu"}));
    EXPECT_EQ(calls[1].ticket, ticket);
}

// The main menu remembers the animation state it was opened with and counts as stale when the
// enabled flag, the variant count or the known flag differs. With {true, 3, true} at opening,
// {true, 2, true} is enough to close it.
TEST(NativeHostMenu, MainMenuGoesStaleWhenTheAnimationStateChanges) {
    struct Case {
        const char* name;
        NativeHostMenu::MotionSnapshot now;
        bool stays;
    };
    const Case cases[] = {
        {"unchanged", {true, 3, true}, true},
        {"animation off", {false, 3, true}, false},
        {"another variant count", {true, 2, true}, false},
        {"state unknown", {true, 3, false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuHarness harness;
        harness.menu->open(stamped_intent(0, 1), 0, 0, 1.0, false);
        EXPECT_TRUE(harness.menu->still_current());
        harness.motion = c.now;
        // still_current gives the answer, and refresh acts on it with a single close_menu, or with
        // no backend call while the menu stays current.
        EXPECT_EQ(harness.menu->still_current(), c.stays);
        harness.menu->refresh();
        EXPECT_EQ(harness.menu->shown(), c.stays);
        EXPECT_EQ(harness.backend.operations(),
                  (c.stays ? Operations{"show_menu"} : Operations{"show_menu", "close_menu"}));
    }
}

// While the third field is false the other two carry no meaning and are not compared: going from
// {false, 0, false} to {true, 5, false} keeps the menu. Once the state becomes known, the menu is
// out of date.
TEST(NativeHostMenu, MainMenuOpenedWithTheStateUnknownStaysWhileItIsUnknown) {
    MenuHarness harness;
    harness.motion = {false, 0, false};
    harness.menu->open(stamped_intent(0, 1), 0, 0, 1.0, false);
    harness.motion = {true, 5, false};
    harness.menu->refresh();
    EXPECT_TRUE(harness.menu->shown());
    harness.motion = {true, 5, true};
    harness.menu->refresh();
    EXPECT_FALSE(harness.menu->shown());
}

TEST(NativeHostMenu, ContextMenuIgnoresTheAnimationState) {
    MenuHarness harness;
    harness.open_context_menu(stamped_intent(0, 1));
    // All three fields change from what the main menu would compare, yet the context menu stays,
    // and its entry still runs when chosen.
    harness.motion = {false, 1, false};
    harness.menu->refresh();
    EXPECT_TRUE(harness.menu->shown());
    harness.menu->activate(harness.ticket(), harness.command_of(L"删除该词"));
    EXPECT_EQ(harness.ran, (std::vector<std::wstring>{L"删除该词"}));
}

// Menus shown through the MenuView interface bring their own ticket and may have an empty
// callback. The result for ticket 7 must reset the host without calling it, and closing ticket 8
// must still reach the backend.
TEST(NativeHostMenu, MenuShownWithoutACallbackIsStillWithdrawn) {
    MenuHarness harness;
    UI::MenuView& view = *harness.menu;
    UI::MenuRequest request;
    request.ticket = 7;
    request.items.resize(1);
    view.show(std::move(request), {});
    EXPECT_TRUE(harness.menu->shown());
    harness.menu->activate(7, 1);
    EXPECT_FALSE(harness.menu->shown());
    view.show({.ticket = 8, .items = std::vector<UI::MenuItem>(1)}, {});
    view.close();
    const auto calls = harness.backend.calls();
    // There is one close_menu for two menus: the first ended by a result, which sends none, and
    // the second by close.
    ASSERT_EQ(harness.backend.operations(), (Operations{"show_menu", "show_menu", "close_menu"}));
    EXPECT_EQ(calls[2].ticket, 8u);
}

// The old menu has to be reset before its action runs. If the reset came afterwards, it would wipe
// out the menu that the action had just opened.
TEST(NativeHostMenu, ActionMayOpenTheNextMenu) {
    MenuHarness harness;
    harness.open_context_menu(stamped_intent(0, 1));
    const std::uint64_t first = harness.ticket();
    harness.controller_labels = {L"简繁切换"};
    // The controller's entry reopens a menu from inside its action.
    std::vector<UI::MenuEntry> entries(1);
    entries[0].label = L"删除该词";
    // The new menu differs from the old in role, stamp and the last argument, which arrives as
    // request.dark, so the checks below can tell which of the two is shown.
    entries[0].action = [&harness] { harness.menu->open(stamped_intent(1, 2), 5, 6, 1.0, true); };
    harness.menu->close();
    harness.menu->open_candidate_menu(stamped_intent(0, 1), 0, 0, false, 1, 1.0,
                                      std::move(entries));
    harness.backend.clear_calls();
    harness.menu->activate(harness.ticket(), 1);
    EXPECT_TRUE(harness.menu->shown());
    EXPECT_GT(harness.ticket(), first);
    EXPECT_EQ(harness.menu->frame().intent, stamped_intent(1, 2));
    EXPECT_TRUE(harness.menu->frame().request.dark);
    // No close_menu appears between the two menus, because the backend ended the first one itself
    // when it delivered the result.
    EXPECT_EQ(harness.backend.operations(), (Operations{"show_menu"}));
}

}  // namespace
}  // namespace Tesselink::Linux::Testing
