// Menus and panels as shell surfaces: where a menu lands and how large it is drawn,
// navigation, withdrawal, owners that moved, panels held back while their surface
// awaits an answer, and redraws for a finished preview.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <latch>

#include "display/shell/tests/shell_link_fixture.h"
#include "skin/menu_preview.h"
#include "ui/port/menu_preview_state.h"

namespace Tesselink::Linux {
namespace {

using namespace ShellTest;

// Each test links a backend to an extension double, shows a candidate and toolbar pair, then asks
// for menus or panels anchored to the toolbar's presented event. Outcomes are read on two sides:
// the Stage, Present and Retire calls the double received, with their JSON descriptions, and the
// events the backend handed to `recorder_`. The backend works in turns of its own, so tests wait
// for calls or events to arrive and settle `gate_` before checking that nothing more came. Later
// fixtures build on this one to vary the menu scale, fill the surface budget, hold a turn, or
// clear an open flag.
class ShellMenus : public ShellLink {
protected:
    // Links with `hello_text`, shows a pair and returns the toolbar's presented event.
    std::optional<NativeSkinBackendEvent> link_and_show(ShellExtensionDouble& shell,
                                                        const std::string& hello_text = hello(),
                                                        ShellTestSeam seam = {}) {
        // The hello answer has to be in place before the backend starts, since linking reads it;
        // the turn hook likewise goes into the seam before the seam is moved away.
        shell.set_hello(Answer::reply, hello_text);
        // Replaces whatever turn hook the caller's seam held; its other members, such as a
        // composer, pass through untouched.
        seam.turn_hook = gate_.hook();
        start_backend({}, std::move(seam));
        // An empty result means the link never came up, so callers assert on the returned optional
        // before using the toolbar.
        if (!wait_linked()) return std::nullopt;
        show_pair(shell, 7, 1);
        return presented(1);
    }

    // Shows three more pairs whose predecessors are retired but never reported
    // retired: with the pair shown first, eight surfaces fill the books.
    void fill_books(ShellExtensionDouble& shell) {
        // Generations go on from the 7 that link_and_show shows, so each pair supersedes the one
        // before it.
        for (std::uint64_t generation = 8; generation <= 10; ++generation) {
            show_pair(shell, generation, 1, false);
        }
    }

    // Hooked into the backend's turns: settle() lets pending work finish before a check for
    // absence, and close() with open() gathers several requests into one turn.
    TurnGate gate_;
};

// One area height and requested scale with the scale the menu must be drawn at: the height divided
// by 526, never above the requested scale and never below 0.5.
struct ScaleCase {
    const char* name;
    // 720 stands for the area hello() gives by default; the test then passes an empty object
    // instead of an explicit area.
    std::int32_t area_height;
    // The scale the menu frame asks for. It acts as an upper bound: a menu that would fit at a
    // larger scale is not enlarged past it.
    double frame_scale;
    double scale;
};

class ShellMenuScale : public ShellMenus, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(ShellMenuScale, FitsSixteenRowsIntoTheArea) {
    const ScaleCase& c = GetParam();
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    nlohmann::json area = nlohmann::json::object();
    if (c.area_height != 720)
        area = {{"x", 0}, {"y", 0}, {"width", 1280}, {"height", c.area_height}};
    const auto toolbar = link_and_show(shell, hello(area));
    ASSERT_TRUE(toolbar);
    // Sixteen rows of 32 plus 7 above and 7 below make 526 logical pixels, the height all the
    // expected scales are derived from.
    NativeMenuFrame menu = menu_frame(41, 16, *toolbar);
    menu.scale = c.frame_scale;
    ASSERT_TRUE(backend_->show_menu(std::move(menu)));
    ASSERT_TRUE(wait_for_calls_for(shell, "Stage", "menu", 1));
    const Call stage = calls_for(shell, "Stage", "menu")[0];
    const nlohmann::json doc = description_of(stage);
    EXPECT_DOUBLE_EQ(doc.at("scale").get<double>(), c.scale);
    // Sizes round up to whole pixels. At 400 / 526 the width is 202 * 0.7605 = 153.6, so 154 is
    // expected.
    const auto height = static_cast<std::int64_t>(std::ceil(526 * c.scale));
    const auto width = static_cast<std::int64_t>(std::ceil(202 * c.scale));
    EXPECT_EQ(doc.at("height"), height);
    EXPECT_EQ(doc.at("width"), width);
    // Four bytes per pixel and no padding between rows. At scale 0.5 the menu is 101 by 263, which
    // gives 101 * 4 * 263 = 106252 bytes.
    EXPECT_EQ(stage.pixels.size(), static_cast<std::size_t>(width * 4 * height));
}

// With an area 200 high the ratio is about 0.38, so the floor of 0.5 applies and the menu, 263
// pixels high, is taller than its area. In area_600_high and frame_scale_2 the requested 2.0 is
// cut down to what fits, about 1.14 and 1.37.
INSTANTIATE_TEST_SUITE_P(Areas, ShellMenuScale,
                         ::testing::Values(ScaleCase{"default_area", 720, 1.0, 1.0},
                                           ScaleCase{"area_600_high", 600, 2.0, 600.0 / 526},
                                           ScaleCase{"area_400_high", 400, 1.0, 400.0 / 526},
                                           ScaleCase{"never_below_half", 200, 1.0, 0.5},
                                           ScaleCase{"frame_scale_2", 720, 2.0, 720.0 / 526}),
                         [](const auto& info) { return std::string(info.param.name); });

// The menu's top left corner is clamped so that the whole menu stays in the area. For an area from
// (100, 50) to (1100, 650) and a menu of 202 by 110, x ends up in 100 to 898 and y in 50 to 540.
TEST_F(ShellMenus, KeepsTheMenuInsideTheArea) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    const auto toolbar =
        link_and_show(shell, hello({{"x", 100}, {"y", 50}, {"width", 1000}, {"height", 600}}));
    ASSERT_TRUE(toolbar);
    // 3 rows: 110 logical pixels high, 202 wide, at scale 1.
    struct Case {
        const char* name;
        std::int32_t x, y;
        // The expected corner. The last case asks for exactly the largest allowed one, 898 and
        // 540, which must come back unchanged.
        double want_x, want_y;
    } const cases[] = {
        {"inside", 300, 200, 300, 200},
        {"left_and_above", -500, -40000, 100, 50},
        {"right_and_below", 5000, 5000, 100 + 1000 - 202, 50 + 600 - 110},
        {"last_fitting_point", 898, 540, 898, 540},
    };
    std::uint64_t ticket = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativeMenuFrame menu = menu_frame(++ticket, 3, *toolbar);
        menu.request.x = c.x;
        menu.request.y = c.y;
        // The number of earlier menu Stages is also the index of the one this case causes, so each
        // case reads its own description.
        const std::size_t before = calls_for(shell, "Stage", "menu").size();
        ASSERT_TRUE(backend_->show_menu(std::move(menu)));
        ASSERT_TRUE(wait_for_calls_for(shell, "Stage", "menu", before + 1));
        const nlohmann::json doc = description_of(calls_for(shell, "Stage", "menu")[before]);
        // A menu's ticket travels as the description's `generation`, written as a decimal string.
        EXPECT_EQ(doc.at("generation"), std::to_string(ticket));
        EXPECT_DOUBLE_EQ(doc.at("x").get<double>(), c.want_x);
        EXPECT_DOUBLE_EQ(doc.at("y").get<double>(), c.want_y);
        EXPECT_EQ(doc.at("positioned"), true);
    }
    // Each newer menu retired the one before, without a menu-closed event.
    ASSERT_TRUE(wait_for_calls_for(shell, "Retire", "menu", 3));
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kMenuResult), 0u);
}

TEST_F(ShellMenus, ActivateWithoutASelectedEntryOnlyRedraws) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    const auto toolbar = link_and_show(shell);
    ASSERT_TRUE(toolbar);
    // The first row only opens a submenu of two entries.
    NativeMenuFrame menu = menu_frame(41, 3, *toolbar);
    // With command 0 the row has no entry of its own to choose, so activating it can only open its
    // children.
    menu.request.items[0].command = 0;
    for (std::uint64_t command : {10, 11}) {
        UI::MenuItem child;
        child.label = L"子" + std::to_wstring(command);
        child.command = command;
        menu.request.items[0].children.push_back(std::move(child));
    }
    ASSERT_TRUE(backend_->show_menu(std::move(menu)));
    ASSERT_TRUE(wait_for_calls_for(shell, "Present", "menu", 1));
    // Kept to compare widths: the submenu is drawn into the same surface, which has to grow for
    // it.
    const auto closed = description_of(calls_for(shell, "Present", "menu")[0]);
    ASSERT_TRUE(backend_->navigate_menu(41, MenuNavigation::kActivate));
    ASSERT_TRUE(wait_for_calls_for(shell, "Present", "menu", 2));
    // The second Present alone does not show that no result follows; settling first gives a wrong
    // kMenuResult or Retire the chance to turn up.
    ASSERT_TRUE(gate_.settle(*backend_));
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kMenuResult), 0u);
    EXPECT_TRUE(calls_for(shell, "Retire", "menu").empty());
    // The submenu stands beside the menu now.
    EXPECT_GT(description_of(calls_for(shell, "Present", "menu")[1]).at("width").get<int>(),
              closed.at("width").get<int>());

    // Down to the second child, then activate it.
    const std::size_t before = recorder_.size();
    // Opening the submenu left the selection on its first child, command 10, so one step down
    // reaches 11, the command expected in the result.
    ASSERT_TRUE(backend_->navigate_menu(41, MenuNavigation::kNext));
    ASSERT_TRUE(backend_->navigate_menu(41, MenuNavigation::kActivate));
    const auto ended = recorder_.wait_for(NativeSkinBackendEvent::kMenuResult, before);
    ASSERT_TRUE(ended);
    const auto event = recorder_.events()[*ended];
    EXPECT_EQ(event.menu_ticket, 41u);
    EXPECT_EQ(event.menu_command, 11u);
    ASSERT_TRUE(wait_for_calls_for(shell, "Retire", "menu", 1));
    // A closed menu ends once: later steps for it do nothing.
    ASSERT_TRUE(backend_->navigate_menu(41, MenuNavigation::kActivate));
    // The late step is accepted by the call, yet the ticket has already ended, so the count of
    // results must still be one after settling.
    ASSERT_TRUE(gate_.settle(*backend_));
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kMenuResult), 1u);
}

// A menu names its owner by anchor and ticket. If either does not match the toolbar now in place,
// the menu is never staged, but its ticket is still answered, with command 0, so the controller
// does not wait for it forever.
TEST_F(ShellMenus, AMenuWhoseOwnerIsNotInPlaceEndsWithoutAnEntry) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    const auto toolbar = link_and_show(shell);
    ASSERT_TRUE(toolbar);
    // The toolbar moves on: a frame of another input target is presented.
    NativeInputFrame moved = shown_frame();
    // A different session counter makes this frame another input target, so the anchor saved in
    // `toolbar` no longer matches what is on screen.
    moved.session_counter = 2;
    const std::size_t before = recorder_.size();
    backend_->present(moved, true, {}, 3);
    ASSERT_TRUE(recorder_.wait_count(before + 2));

    // Each case starts from a menu built on the stale toolbar event and then applies `change`.
    struct Case {
        const char* name;
        std::function<void(NativeMenuFrame&)> change;
    } const cases[] = {
        {"owner_moved", [](NativeMenuFrame&) {}},
        {"owner_unknown", [](NativeMenuFrame& menu) { menu.intent.ticket.id = 99; }},
        {"owner_of_another_epoch",
         [&](NativeMenuFrame& menu) {
             // Takes the current anchor first, so that the wrong epoch is the only thing left to
             // refuse. The running link has epoch 1.
             menu.intent.anchor = presented(1)->anchor;
             menu.intent.ticket.epoch = 5;
         }},
    };
    std::uint64_t ticket = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativeMenuFrame menu = menu_frame(++ticket, 3, *toolbar);
        c.change(menu);
        // Results are searched from here on, so a case cannot be satisfied by the answer to the
        // menu before it.
        const std::size_t from = recorder_.size();
        ASSERT_TRUE(backend_->show_menu(std::move(menu)));
        const auto ended = recorder_.wait_for(NativeSkinBackendEvent::kMenuResult, from);
        ASSERT_TRUE(ended);
        EXPECT_EQ(recorder_.events()[*ended].menu_ticket, ticket);
        EXPECT_EQ(recorder_.events()[*ended].menu_command, 0u);
    }
    // The double saw none of the three menus; they were ended inside the backend.
    EXPECT_TRUE(calls_for(shell, "Stage", "menu").empty());

    // On the toolbar as it stands now, the menu is shown.
    ASSERT_TRUE(backend_->show_menu(menu_frame(50, 3, *presented(1))));
    ASSERT_TRUE(wait_for_calls_for(shell, "Stage", "menu", 1));
}

TEST_F(ShellMenus, AMenuWhileTheLinkIsDownEndsWithoutAnEntry) {
    // Held by pointer so that the test can destroy the double midway, which takes the link down.
    auto shell = std::make_unique<ShellExtensionDouble>(address_);
    ASSERT_TRUE(shell->ok());
    const auto toolbar = link_and_show(*shell);
    ASSERT_TRUE(toolbar);
    const std::size_t before = recorder_.size();
    shell.reset();
    ASSERT_TRUE(recorder_.wait_count(before + 2));  // both surfaces lost
    ASSERT_TRUE(backend_->show_menu(menu_frame(41, 3, *toolbar)));
    // The two losses also lie after `before`, but the wait looks for a menu result only and passes
    // over them. show_menu itself returned true: the refusal comes as an event, not as a return
    // value.
    const auto ended = recorder_.wait_for(NativeSkinBackendEvent::kMenuResult, before);
    ASSERT_TRUE(ended);
    EXPECT_EQ(recorder_.events()[*ended].menu_ticket, 41u);
    EXPECT_EQ(recorder_.events()[*ended].menu_command, 0u);
}

// The kinds of request that need a new surface and so can run into the budget.
enum class Ask { staging, menu, panel };

struct BudgetCase {
    const char* name;
    Ask ask;
};

// Runs the same budget scenario for each kind of request, hiding behind ask() how the request is
// made.
class ShellBudget : public ShellMenus, public ::testing::WithParamInterface<BudgetCase> {
protected:
    // Asks for a new surface of the case's kind: staging asks for two. `number` names
    // the publication, menu or panel.
    void ask(std::uint64_t number, const NativeSkinBackendEvent& toolbar) {
        // A fatal assertion in here only leaves this helper, which is why callers wrap ask() in
        // ASSERT_NO_FATAL_FAILURE.
        switch (GetParam().ask) {
            case Ask::staging: {
                auto made = publication(number, 1);
                store_.store(made);
                ASSERT_TRUE(backend_->stage(made, shown_frame(), true, {}));
                break;
            }
            case Ask::menu:
                ASSERT_TRUE(backend_->show_menu(menu_frame(number, 3, toolbar)));
                break;
            case Ask::panel:
                ASSERT_TRUE(backend_->show_panel(panel_frame(number, 1), toolbar.anchor));
                break;
        }
    }

    // The Stage calls made for `number`.
    std::vector<Call> stages_of(ShellExtensionDouble& shell, std::uint64_t number) {
        // Looks through calls of every role, since a publication is staged under other roles than
        // a menu or panel. A description without `generation` compares as an empty string and is
        // passed over.
        std::vector<Call> found;
        for (const Call& call : shell.calls()) {
            if (call.method == "Stage" &&
                description_of(call).value("generation", std::string{}) == std::to_string(number))
                found.push_back(call);
        }
        return found;
    }
};

// With the books full, one more request must be answered with its own kind of refusal while the
// link and the other surfaces stay as they are. Once two surfaces are reported retired, the same
// kind of request must succeed, which shows that the refusal left no lasting state behind.
TEST_P(ShellBudget, ANewSurfaceBeyondTheBudgetIsRefusedAloneAndTheLinkStaysUp) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    ASSERT_TRUE(link_and_show(shell));
    // Superseded pairs that are never reported retired fill the books.
    fill_books(shell);
    // Read again because fill_books put newer pairs on screen. A menu on an outdated owner also
    // ends with command 0, so an old event could pass for the budget's refusal.
    const auto toolbar = presented(1);
    ASSERT_TRUE(toolbar);

    const std::size_t before = recorder_.size();
    ASSERT_NO_FATAL_FAILURE(ask(41, *toolbar));
    // Accepts any of the three refusal kinds, so a refusal of the wrong kind fails the checks
    // below instead of running into the timeout.
    const auto refused = recorder_.wait_match(
        [](const NativeSkinBackendEvent& e) {
            return e.kind == NativeSkinBackendEvent::kFailed ||
                   e.kind == NativeSkinBackendEvent::kMenuResult ||
                   e.kind == NativeSkinBackendEvent::kPanel;
        },
        before);
    ASSERT_TRUE(refused);
    // Settled before the events are copied, so that any surplus event is in the copy and upsets
    // the exact count below.
    ASSERT_TRUE(gate_.settle(*backend_));
    auto events = recorder_.events();
    const NativeSkinBackendEvent& refusal = events[*refused];
    // Events the refusal may cause in all: one for a menu or panel, two for staging, where the
    // display announcement follows the failure.
    std::size_t expected = 1;
    switch (GetParam().ask) {
        case Ask::staging:
            EXPECT_EQ(refusal.kind, NativeSkinBackendEvent::kFailed);
            EXPECT_EQ(refusal.generation, 41u);
            EXPECT_EQ(refusal.token, 1041u);
            // Staging asks for two surfaces but fails once, reported for the candidate, role 0.
            EXPECT_EQ(refusal.role, 0u);
            // The displays are announced again, on the same link.
            ASSERT_GT(events.size(), *refused + 1);
            EXPECT_EQ(events[*refused + 1].kind, NativeSkinBackendEvent::kDisplay);
            // Still the first link's epoch; a new link would announce 2.
            EXPECT_EQ(events[*refused + 1].candidate_target.epoch, 1u);
            expected = 2;
            break;
        case Ask::menu:
            EXPECT_EQ(refusal.kind, NativeSkinBackendEvent::kMenuResult);
            EXPECT_EQ(refusal.menu_ticket, 41u);
            EXPECT_EQ(refusal.menu_command, 0u);
            break;
        case Ask::panel:
            EXPECT_EQ(refusal.kind, NativeSkinBackendEvent::kPanel);
            // A refused panel is reported as a request to close it, naming the generation and
            // revision that were asked for.
            EXPECT_EQ(refusal.panel.kind, NativePanelEvent::kCloseRequest);
            EXPECT_EQ(refusal.panel.panel_generation, 41u);
            EXPECT_EQ(refusal.panel.panel_revision, 1u);
            break;
    }
    // Nothing else happened: no surface was lost, no Stage went out.
    EXPECT_EQ(events.size(), before + expected);
    // The refusal is the very first event after the request, so nothing was lost or announced
    // ahead of it.
    EXPECT_EQ(*refused, before);
    EXPECT_TRUE(stages_of(shell, 41).empty());

    // The same link takes the first pair's "retired" reports, and the room they make
    // is used.
    if (GetParam().ask == Ask::staging) backend_->retire(1041, 0, 0, false);
    // Pairs are retired in the order they were superseded, so the first Retire of each role
    // belongs to the pair shown first.
    const std::vector<Call> first_pair = calls_for(shell, "Retire", "candidate");
    ASSERT_FALSE(first_pair.empty());
    for (const char* role : {"candidate", "toolbar"}) {
        shell.emit_report(calls_for(shell, "Retire", role)[0], "retired");
    }
    // Two surfaces released bring the eight down to six, just enough for the staging case, which
    // needs two.
    ASSERT_TRUE(recorder_.wait_count_of(NativeSkinBackendEvent::kSurfaceReleased, 2));
    ASSERT_NO_FATAL_FAILURE(ask(42, *toolbar));
    for (std::size_t tries = 0; stages_of(shell, 42).empty() && tries < 100; ++tries) {
        ASSERT_TRUE(shell.wait_for_calls(shell.calls().size() + 1, kWait));
    }
    const std::vector<Call> staged = stages_of(shell, 42);
    ASSERT_FALSE(staged.empty());
    EXPECT_EQ(description_of(staged[0]).at("epoch"), "1");
    // A single hello over the whole test shows that the link was never set up again.
    EXPECT_EQ(shell.hello_count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Surfaces, ShellBudget,
                         ::testing::Values(BudgetCase{"staging", Ask::staging},
                                           BudgetCase{"menu", Ask::menu},
                                           BudgetCase{"panel", Ask::panel}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two ways a turn can fail to serve what it took: no room for new surfaces, or an exception
// partway through.
struct HeldTurnCase {
    const char* name;
    bool at_budget;     // the books are full
    bool stage_throws;  // the turn also takes a stage whose composition throws
};

class ShellHeldTurn : public ShellMenus, public ::testing::WithParamInterface<HeldTurnCase> {};

// Requests already taken from the queue must not vanish when the turn goes wrong: the menu, the
// panel, the copy and the paste each get exactly one answer, whether the link survives or not.
TEST_P(ShellHeldTurn, AnswersEveryRequestItTookOnce) {
    const HeldTurnCase& c = GetParam();
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    ShellTestSeam seam;
    // Only generation 99 throws; the pair that link_and_show needs is composed as usual by the
    // captured tiny composer.
    seam.composer = [tiny = tiny_composer()](std::uint32_t role,
                                             const HostSkinPublication& publication,
                                             const ShellFrameRequest& request) {
        if (publication.generation == 99) throw std::runtime_error("injected");
        return tiny(role, publication, request);
    };
    ASSERT_TRUE(link_and_show(shell, hello(), std::move(seam)));
    if (c.at_budget) fill_books(shell);
    const auto toolbar = presented(1);
    ASSERT_TRUE(toolbar);

    // One turn takes them all.
    ASSERT_TRUE(gate_.close(*backend_));
    if (c.stage_throws) {
        ASSERT_TRUE(backend_->stage(publication(99, 1), shown_frame(), true, {}));
    }
    ASSERT_TRUE(backend_->show_menu(menu_frame(41, 3, *toolbar)));
    ASSERT_TRUE(backend_->show_panel(panel_frame(51, 1), toolbar->anchor));
    ASSERT_TRUE(backend_->copy_text("复制", 51, 1, false));
    ASSERT_TRUE(backend_->request_paste(51, 1));
    // Taken while the gate is still closed, so no answer can slip in ahead of this mark.
    const std::size_t before = recorder_.size();
    gate_.open();

    // Builds a predicate for one answer. A menu result is recognised by ticket 41 alone and `code`
    // is ignored; a panel event must match both its code and generation 51.
    const auto answers = [&](std::uint32_t kind, std::uint32_t code) {
        return [kind, code](const NativeSkinBackendEvent& e) {
            if (e.kind != kind) return false;
            if (kind == NativeSkinBackendEvent::kMenuResult) return e.menu_ticket == 41;
            return e.panel.kind == code && e.panel.panel_generation == 51;
        };
    };
    const std::function<bool(const NativeSkinBackendEvent&)> wanted[] = {
        answers(NativeSkinBackendEvent::kMenuResult, 0),
        answers(NativeSkinBackendEvent::kPanel, NativePanelEvent::kCloseRequest),
        answers(NativeSkinBackendEvent::kPanel, NativePanelEvent::kCopyFinished),
        answers(NativeSkinBackendEvent::kPanel, NativePanelEvent::kPasteFinished),
    };
    // Each wait searches from the same mark, so the four answers may come in any order.
    for (const auto& match : wanted) ASSERT_TRUE(recorder_.wait_match(match, before));
    // A turn that threw costs the link; the budget does not.
    if (c.stage_throws) {
        // The throwing turn ends the first link; the backend links again by itself and the new
        // link's epoch is 2.
        const auto relinked = wait_linked(before);
        ASSERT_TRUE(relinked);
        EXPECT_EQ(relinked->candidate_target.epoch, 2u);
    }
    ASSERT_TRUE(gate_.settle(*backend_));
    const auto events = recorder_.events();
    // The waits above prove at least one answer each; counting after the settle proves there is no
    // second one.
    for (std::size_t i = 0; i < std::size(wanted); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::count_if(events.begin() + static_cast<std::ptrdiff_t>(before), events.end(),
                                wanted[i]),
                  1);
    }
    for (std::size_t i = before; i < events.size(); ++i) {
        if (events[i].kind != NativeSkinBackendEvent::kPanel) continue;
        // Zero also sets this close request apart from a click on a panel's close button, which
        // carries the largest 64-bit value.
        EXPECT_EQ(events[i].panel.value, 0u);
    }
    EXPECT_EQ(shell.hello_count(), c.stage_throws ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Turns, ShellHeldTurn,
                         ::testing::Values(HeldTurnCase{"a_menu_and_a_panel_at_the_budget", true,
                                                        false},
                                           HeldTurnCase{"after_a_stage_that_throws", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WithdrawCase {
    const char* name;
    const char* role;
};

class ShellWithdrawal : public ShellMenus, public ::testing::WithParamInterface<WithdrawCase> {};

// Menu and panel are both on screen, and clearing the flag of one must retire that one and leave
// the other.
TEST_P(ShellWithdrawal, AClearedOpenFlagRetiresTheSurfaceAtTheNextTurn) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    const auto toolbar = link_and_show(shell);
    ASSERT_TRUE(toolbar);
    NativeMenuFrame menu = menu_frame(41, 3, *toolbar);
    NativePanelFrame panel = panel_frame(51, 1);
    // Copied out before the menu frame is moved into the backend. The copy shares its flag with
    // the frame, so clearing it later reaches the shown surface.
    const SharedFlag flag = std::string_view(GetParam().role) == "menu" ? menu.alive : panel.alive;
    ASSERT_TRUE(backend_->show_menu(std::move(menu)));
    ASSERT_TRUE(backend_->show_panel(panel, toolbar->anchor));
    ASSERT_TRUE(wait_for_calls_for(shell, "Present", "menu", 1));
    ASSERT_TRUE(wait_for_calls_for(shell, "Present", "panel", 1));
    const std::size_t before = recorder_.size();
    *flag = false;
    // Clearing the flag notifies nobody; the backend sees it only when it runs a turn, so one is
    // asked for.
    backend_->wake();
    ASSERT_TRUE(wait_for_calls_for(shell, "Retire", GetParam().role, 1));
    ASSERT_TRUE(gate_.settle(*backend_));
    const char* other = std::string_view(GetParam().role) == "menu" ? "panel" : "menu";
    EXPECT_TRUE(calls_for(shell, "Retire", other).empty());
    // The controller withdrew it itself: nothing answers.
    EXPECT_EQ(recorder_.size(), before);
}

INSTANTIATE_TEST_SUITE_P(Surfaces, ShellWithdrawal,
                         ::testing::Values(WithdrawCase{"menu", "menu"},
                                           WithdrawCase{"panel", "panel"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellMenus, AFinishedPreviewRedrawsTheMenu) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    const auto toolbar = link_and_show(shell);
    ASSERT_TRUE(toolbar);
    // Shared with the preview's lambda, so the latch lives as long as the job that waits on it.
    auto release = std::make_shared<std::latch>(1);
    NativeMenuFrame menu = menu_frame(41, 1, *toolbar);
    UI::MenuItem child;
    child.label = L"预览";
    child.command = 2;
    // The job blocks here while the submenu's Present and a settle go through, which is possible
    // only if it runs outside the backend's turns.
    child.preview = [release]() -> std::shared_ptr<const UI::MenuPreview> {
        release->wait();
        auto preview = std::make_shared<UI::MenuPreview>();
        preview->width = 40;
        preview->height = 30;
        preview->pixels.assign(40 * 30 * 4, 0xff);
        return preview;
    };
    menu.request.items[0].command = 0;
    menu.request.items[0].children.push_back(std::move(child));
    ASSERT_TRUE(backend_->show_menu(std::move(menu)));
    ASSERT_TRUE(wait_for_calls_for(shell, "Present", "menu", 1));
    // Activating the row opens its submenu on the first child, whose preview starts.
    ASSERT_TRUE(backend_->navigate_menu(41, MenuNavigation::kActivate));
    ASSERT_TRUE(wait_for_calls_for(shell, "Present", "menu", 2));
    ASSERT_TRUE(gate_.settle(*backend_));
    // No third Present may come while the preview is still held back; this makes the one after
    // count_down() attributable to the preview.
    EXPECT_EQ(calls_for(shell, "Present", "menu").size(), 2u);
    const auto without = description_of(calls_for(shell, "Present", "menu")[1]);

    release->count_down();
    ASSERT_TRUE(wait_for_calls_for(shell, "Present", "menu", 3));
    const auto with = description_of(calls_for(shell, "Present", "menu")[2]);
    // The finished preview needs room of its own, so the redrawn surface is wider than the submenu
    // without it.
    EXPECT_GT(with.at("width").get<int>(), without.at("width").get<int>());
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kMenuResult), 0u);
    // Waits for the preview jobs to end, so that none runs on past this test.
    ASSERT_TRUE(UI::wait_for_menu_preview_jobs(kWait));
}

TEST_F(ShellMenus, APanelWhileItsSurfaceAwaitsAnAnswerIsShownAfterItNewestOnly) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    const auto toolbar = link_and_show(shell);
    ASSERT_TRUE(toolbar);
    // From here on the double answers neither Stage nor Present by itself, so the panel's surface
    // stays waiting until the test emits the report.
    shell.set_auto_reports(false);
    ASSERT_TRUE(backend_->show_panel(panel_frame(51, 1), toolbar->anchor));
    ASSERT_TRUE(wait_for_calls_for(shell, "Stage", "panel", 1));
    // Settling after each revision makes separate turns take 2 and 3, so 3 really replaces a frame
    // that was already held back.
    for (std::uint64_t revision : {2, 3}) {
        ASSERT_TRUE(backend_->show_panel(panel_frame(51, revision), toolbar->anchor));
        ASSERT_TRUE(gate_.settle(*backend_));
    }
    EXPECT_EQ(shell.calls().size(), 5u);  // the pair's four calls and the Stage

    // The report frees the surface to present the frame it was staged for, revision 1, although
    // revision 3 is already waiting.
    shell.emit_report(calls_for(shell, "Stage", "panel")[0], "staged");
    ASSERT_TRUE(wait_for_calls_for(shell, "Present", "panel", 1));
    const Call first = calls_for(shell, "Present", "panel")[0];
    EXPECT_EQ(description_of(first).at("panel_revision"), "1");
    ASSERT_TRUE(gate_.settle(*backend_));
    EXPECT_EQ(calls_for(shell, "Present", "panel").size(), 1u);

    // "applied" must refer to the Present it answers, hence the saved call. It releases the held
    // frame: revision 3 goes out and 2 is never sent.
    shell.emit_report(first, "applied");
    ASSERT_TRUE(wait_for_calls_for(shell, "Present", "panel", 2));
    const auto second = description_of(calls_for(shell, "Present", "panel")[1]);
    EXPECT_EQ(second.at("panel_revision"), "3");
    EXPECT_EQ(second.at("ticket"), description_of(first).at("ticket"));
    ASSERT_TRUE(gate_.settle(*backend_));
    EXPECT_EQ(calls_for(shell, "Present", "panel").size(), 2u);
    EXPECT_EQ(calls_for(shell, "Stage", "panel").size(), 1u);
}

// A panel's surface belongs to its generation: 51 at revision 2 is presented again under the same
// ticket, while 52 is staged under a new one and 51 is retired.
TEST_F(ShellMenus, TheSamePanelAgainIsPresentedOnItsSurface) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    const auto toolbar = link_and_show(shell);
    ASSERT_TRUE(toolbar);
    ASSERT_TRUE(backend_->show_panel(panel_frame(51, 1), toolbar->anchor));
    ASSERT_TRUE(wait_for_calls_for(shell, "Present", "panel", 1));
    const auto shown = description_of(calls_for(shell, "Present", "panel")[0]);
    EXPECT_EQ(shown.at("title"), "符号");
    EXPECT_EQ(shown.at("x"), 40);
    EXPECT_EQ(shown.at("y"), 30);
    EXPECT_EQ(shown.at("width"), 200);
    EXPECT_EQ(shown.at("height"), 120);

    ASSERT_TRUE(backend_->show_panel(panel_frame(51, 2), toolbar->anchor));
    ASSERT_TRUE(wait_for_calls_for(shell, "Present", "panel", 2));
    const auto again = description_of(calls_for(shell, "Present", "panel")[1]);
    EXPECT_EQ(again.at("ticket"), shown.at("ticket"));
    EXPECT_EQ(again.at("panel_revision"), "2");

    // Another panel gets a surface of its own; the old one is retired.
    ASSERT_TRUE(backend_->show_panel(panel_frame(52, 1), toolbar->anchor));
    ASSERT_TRUE(wait_for_calls_for(shell, "Stage", "panel", 2));
    ASSERT_TRUE(wait_for_calls_for(shell, "Retire", "panel", 1));
    EXPECT_NE(description_of(calls_for(shell, "Stage", "panel")[1]).at("ticket"),
              shown.at("ticket"));
    EXPECT_EQ(description_of(calls_for(shell, "Retire", "panel")[0]).at("ticket"),
              shown.at("ticket"));
    // Replacing a panel is the controller's own doing, so no close request is sent back for 51.
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kPanel), 0u);
}

// Unlike a menu on an outdated owner, such a panel is dropped without an answer, both for an
// anchor that does not match and for a toolbar that is no longer wanted.
TEST_F(ShellMenus, APanelLaidOutForAnotherFrameIsDropped) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    const auto toolbar = link_and_show(shell);
    ASSERT_TRUE(toolbar);
    FrameAnchor stale = toolbar->anchor;
    stale.session_counter += 1;
    ASSERT_TRUE(backend_->show_panel(panel_frame(51, 1), stale));
    ASSERT_TRUE(gate_.settle(*backend_));
    EXPECT_TRUE(calls_for(shell, "Stage", "panel").empty());
    // The toolbar was not wanted for the frame the host holds now.
    backend_->present(shown_frame(), false, {}, 4);
    // The hidden toolbar must have been presented before the next panel is asked for, or that
    // panel could still meet the visible one.
    ASSERT_TRUE(wait_for_calls_for(shell, "Present", "toolbar", 2));
    ASSERT_TRUE(backend_->show_panel(panel_frame(52, 1), toolbar->anchor));
    ASSERT_TRUE(gate_.settle(*backend_));
    EXPECT_TRUE(calls_for(shell, "Stage", "panel").empty());
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kPanel), 0u);
}

}  // namespace
}  // namespace Tesselink::Linux
