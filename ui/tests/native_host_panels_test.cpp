/*
 * Drives a NativeHostPanels object against scripted doubles of the runtime, the panel model and
 * the controller, and checks what it asks of them. The doubles write their calls as text lines
 * into one shared log, so most checks compare the exact order of calls across the doubles. A test
 * typically opens a panel, queues the model's answers, sends an event, key or tick, and compares
 * the log, whose g and r numbers are the panel generation and revision. Events carry the
 * generation and revision of the model's frame at the moment they are built, so building one
 * before or after a change decides which frame it is aimed at.
 */
#include "ui/native_host_panels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/keysyms.h"
#include "ui/tests/panel_harness.h"

namespace Tesselink::Linux::Testing {
namespace {

// Must not be zero, since a panel is refused for source 0.
constexpr std::uint64_t kSource = 7;
constexpr std::int32_t kControl = Keys::kControlMask;

// Sets the type and the text; tests that need a key, a page, a panel or the copy flag fill those
// fields in afterwards.
NativePanelAction action(std::uint32_t type, std::string text = {}) {
    NativePanelAction made;
    made.type = type;
    made.text = std::move(text);
    return made;
}

// Members are destroyed in reverse order of declaration, so panels goes first. Its destructor
// still closes the panel at the model and clears the runtime's listener, so the doubles must
// outlive it and panels has to stay the last member.
class HostPanels : public ::testing::Test {
public:
    void SetUp() override { build({}); }

    void build(const PanelWiring& wiring) {
        // The old object has to be gone before the next one is constructed. With the assignment
        // alone, the old destructor would run after the new constructor, and it clears the commit
        // listener on the same runtime.
        panels.reset();
        panels = std::make_unique<NativeHostPanels>(runtime,
                                                    panel_ports(model, controller, log, wiring));
    }

    // The fixed origin (10, 20) is what the placement cases expect when a panel opens at its
    // origin.
    bool open(NativePanelKind kind, double scale = 1.0, std::uint64_t source = kSource) {
        return panels->open(kind, source, 10, 20, false, scale, KeyboardLayout::kFull);
    }

    // Opens a panel with an empty field and forgets what that logged.
    void open_quietly(NativePanelKind kind) {
        // The model's frame outlives a panel, so text left by an earlier case would otherwise be
        // in the next panel's field. A failed ASSERT here leaves this helper but not the calling
        // test.
        model.frame.input_text.clear();
        ASSERT_TRUE(open(kind));
        log.clear();
    }

    // Reads the model's frame, not what the panels last took. After a test changes that frame
    // without a tick, the event already carries the new numbers.
    NativePanelEvent event(std::uint32_t kind, std::uint64_t value = 0) const {
        NativePanelEvent made;
        made.kind = kind;
        made.panel_generation = model.frame.panel_generation;
        made.panel_revision = model.frame.panel_revision;
        made.value = value;
        return made;
    }

    // The model publishes a new revision and the panels take it.
    void publish(std::string text) {
        model.frame.input_text = std::move(text);
        // Without a higher revision the panels would store the frame but not show it.
        ++model.frame.panel_revision;
        panels->tick(0);
    }

    // Printable ASCII characters are passed as they are, because their keysyms equal their
    // character codes: 'n' appears in the log as 110.
    bool key(std::int32_t keysym, bool pressed = true, std::int32_t state = 0) {
        return panels->handle_key(panel_key(keysym, pressed, state));
    }

    Log log;
    RuntimePortDouble runtime{log};
    ScriptedPanelModel model;
    ControllerRecord controller;
    std::unique_ptr<NativeHostPanels> panels;
};

// Both limits belong to the range: 0.5 and 4 open, 0.4 and 4.1 do not. NaN compares false with
// either limit, so a check that merely rejects values below 0.5 or above 4 would let it through.
TEST_F(HostPanels, OpensOnlyForAScaleWithinHalfToFour) {
    struct Case {
        const char* name;
        double scale;
        bool opens;
    };
    const Case cases[] = {
        {"0.4", 0.4, false},          {"4.1", 4.1, false},
        {"NaN", std::nan(""), false}, {"infinity", std::numeric_limits<double>::infinity(), false},
        {"0.5", 0.5, true},           {"4", 4.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_EQ(open(PanelKind::kSymbols, c.scale), c.opens);
        // A successful open ends with the show line; rfind with position 0 tests whether the last
        // line starts with it.
        EXPECT_EQ(!log.empty() && log.back().rfind("show", 0) == 0, c.opens);
        if (c.opens) {
            EXPECT_EQ(controller.shown.back().scale, c.scale);
        }
        // Leaves no panel for the next case to close; the lines this writes are dropped by the
        // clear at the top of the loop.
        panels->close();
    }
}

// Each case breaks one condition and the loop then restores the four settings, so a refusal can be
// put down to that condition alone.
TEST_F(HostPanels, RefusesToOpenWithoutATargetOrASource) {
    struct Case {
        const char* name;
        void (*spoil)(HostPanels&);
    };
    const Case cases[] = {
        {"source 0", [](HostPanels&) {}},
        {"inactive", [](HostPanels& t) { t.runtime.active = false; }},
        {"no frame", [](HostPanels& t) { t.runtime.frame_.reset(); }},
        {"target not valid", [](HostPanels& t) { t.controller.target_valid = false; }},
        {"model refuses", [](HostPanels& t) { t.model.accept_open = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Supplies an intact frame to put back after the case that resets the runtime's frame.
        RuntimePortDouble fresh{log};
        // The source is an argument of open and not a state of the fixture, so this case has an
        // empty spoil function and is recognised by its name.
        const bool zero_source = std::string(c.name) == "source 0";
        c.spoil(*this);
        EXPECT_FALSE(open(PanelKind::kSymbols, 1.0, zero_source ? 0 : kSource));
        EXPECT_TRUE(controller.shown.empty());
        runtime.active = true;
        runtime.frame_ = fresh.frame_;
        controller.target_valid = true;
        model.accept_open = true;
    }
}

// Closing comes first, so the model holds one opening at a time and the close lines still name
// generation 1.
TEST_F(HostPanels, ASecondOpenClosesTheFirstBeforeTheNextGeneration) {
    open_quietly(PanelKind::kSymbols);
    // Keeps a share of the first panel's flag, because the model's frame holds another one after
    // the second open.
    const SharedFlag first = model.frame.alive;
    ASSERT_TRUE(open(PanelKind::kClipboard));
    // The open line gives the panel kind, generation, scale and keyboard layout: the clipboard is
    // kind 2 and the full layout is 0.
    EXPECT_EQ(log,
              (Log{"model close", "close_panel g1", "model open 2 g2 s1.000000 l0", "show g2 r1"}));
    EXPECT_FALSE(first->load());
    EXPECT_TRUE(flag_set(model.frame.alive));
    // The second opening has a flag object of its own. Setting the old one back to true would make
    // holders of the first panel's flag take it for alive.
    EXPECT_NE(first, model.frame.alive);
}

TEST_F(HostPanels, ShowsTheFrameWithItsPlacementAndOwnLook) {
    ASSERT_TRUE(panels->open(PanelKind::kSymbols, kSource, -5, 30, true, 2.0, 1));
    EXPECT_EQ(log.front(), "model open 0 g1 s2.000000 l1");
    ASSERT_EQ(controller.shown.size(), 1u);
    EXPECT_TRUE(controller.shown[0].dark);
    EXPECT_EQ(controller.shown[0].scale, 2.0);
    EXPECT_EQ(controller.shown[0].origin, (NativePanelScreenPoint{-5, 30}));
    // Apart from the source, the test sets none of these values; they come from the doubles. The
    // anchor ties the shown panel to the generation, the source and the input frame it was opened
    // for.
    const FrameAnchor want{1, kSource, {2, 3}, {4, 5}, NativeRevision::from_value(6)};
    EXPECT_EQ(controller.placements[0], want);
}

// Storing and showing are separate steps: a frame with the same revision still updates the field,
// but does not cause a show call.
TEST_F(HostPanels, AnUnchangedRevisionIsStoredButNotShown) {
    model.frame.input_field = true;
    open_quietly(PanelKind::kSymbols);
    model.frame.input_text = "xy";  // same revision
    panels->tick(0);
    EXPECT_TRUE(log.empty());
    // The field took the text all the same.
    EXPECT_TRUE(key(Keys::kBackSpace));
    // Backspace turned "xy" into "x", which is possible only if the field had loaded the text of
    // the unshown frame.
    EXPECT_EQ(log, (Log{"model text g1 r1 x"}));

    log.clear();
    // Publishing raises the revision to 2 and ticks once. The second tick finds the same revision,
    // so one show line remains.
    publish("x");
    panels->tick(0);
    EXPECT_EQ(log, (Log{"show g1 r2"}));
}

// A frame belongs to the open panel only if both its generation and its alive flag match; a
// difference in either closes the panel.
TEST_F(HostPanels, AViewOfAnotherPanelClosesIt) {
    struct Case {
        const char* name;
        void (*change)(NativePanelFrame&);
    };
    const Case cases[] = {
        {"another generation", [](NativePanelFrame& f) { ++f.panel_generation; }},
        {"another alive flag", [](NativePanelFrame& f) { f.alive = make_shared_flag(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_quietly(PanelKind::kSymbols);
        // Read before the change, as the first case raises the number in the model's frame while
        // the close line must name the generation that was opened.
        const std::uint64_t generation = model.frame.panel_generation;
        c.change(model.frame);
        panels->tick(0);
        EXPECT_EQ(log, (Log{"model close", "close_panel g" + std::to_string(generation)}));
        // The event carries the model's changed numbers, yet it is refused because no panel is
        // open any more.
        EXPECT_FALSE(panels->handle_event(event(NativePanelEvent::kScroll)));
    }
}

TEST_F(HostPanels, AChangedInputTargetClosesThePanel) {
    struct Case {
        const char* name;
        void (*change)(HostPanels&);
        bool closes;
    };
    // A newer revision of the same target keeps the panel, so the comparison goes by the target
    // and not by the whole input frame.
    const Case cases[] = {
        {"new revision of the same target", [](HostPanels& t) { t.runtime.new_revision(); }, false},
        {"another target", [](HostPanels& t) { t.runtime.change_target(); }, true},
        {"deactivated", [](HostPanels& t) { t.runtime.active = false; }, true},
        {"presentation gone", [](HostPanels& t) { t.controller.target_valid = false; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimePortDouble fresh{log};
        runtime.frame_ = fresh.frame_;
        runtime.active = true;
        controller.target_valid = true;
        open_quietly(PanelKind::kSymbols);
        c.change(*this);
        // No tick happens between the change and this event, so handling the event has to notice
        // the lost target by itself.
        EXPECT_EQ(panels->handle_event(event(NativePanelEvent::kScroll)), !c.closes);
        // The size is checked first, so that log[0] is not read from an empty log.
        EXPECT_EQ(log.size() >= 2 && log[0] == "model close", c.closes);
        panels->close();
    }
}

// A commit stays pending from the runtime's acceptance until its outcome. During that time open
// returns false without touching the current panel, and a further commit is refused.
TEST_F(HostPanels, ACommitAwaitsItsOutcomeAndBlocksOpeningAndASecondCommit) {
    open_quietly(PanelKind::kSymbols);
    // The model hands out its answers in order, one for each of the two activations.
    model.answers = {action(NativePanelAction::kCommitText, "你"),
                     action(NativePanelAction::kCommitText, "好")};
    EXPECT_TRUE(panels->handle_event(event(NativePanelEvent::kItemActivated, 3)));
    ASSERT_EQ(runtime.intents.size(), 1u);
    const Input::HostIntent& intent = runtime.intents[0];
    // The intent is a plain host action with value 0 and no text; the committed text travels to
    // the runtime beside it.
    EXPECT_EQ(intent.kind, Input::HostIntentKind::kHostAction);
    EXPECT_EQ(intent.value, 0);
    EXPECT_TRUE(intent.text.empty());
    EXPECT_EQ(intent.stamp, frame_stamp(*runtime.frame_));
    // The low half of the id is a sequence number that starts at 1 for a new panels object.
    EXPECT_EQ(intent.id, (Id128{NativeHostPanels::kIntentIdHigh, 1}));

    log.clear();
    EXPECT_FALSE(open(PanelKind::kClipboard));
    EXPECT_TRUE(log.empty());
    // The model is still asked and answers with a commit, but the pending one makes the panels
    // turn it down, and no outcome is reported for it here.
    EXPECT_FALSE(panels->handle_event(event(NativePanelEvent::kItemActivated, 4)));
    EXPECT_EQ(log, (Log{"model activate g1 r1 v4"}));  // the runtime was not asked
    EXPECT_EQ(runtime.intents.size(), 1u);

    log.clear();
    runtime.finish_commit(0);
    EXPECT_EQ(log, (Log{"model outcome 0"}));
    EXPECT_TRUE(open(PanelKind::kClipboard));
}

// The model receives 0 for a confirmed commit, 1 for a refused one and 2 for a dropped one. A
// refusal is known at once; the other two arrive through the runtime's listener.
TEST_F(HostPanels, ReportsEachOutcomeOnceToTheCommittingKind) {
    struct Case {
        const char* name;
        bool runtime_accepts;
        int finish;  // what the runtime reports later; -1 nothing
        Log want;
    };
    const Case cases[] = {
        {"confirmed", true, 0, {"runtime commit x", "model outcome 0"}},
        {"dropped", true, 2, {"runtime commit x", "model outcome 2"}},
        {"refused", false, -1, {"runtime commit x", "model outcome 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_quietly(PanelKind::kClipboard);
        runtime.accept_commit = c.runtime_accepts;
        model.answers = {action(NativePanelAction::kCommitText, "x")};
        EXPECT_EQ(panels->handle_event(event(NativePanelEvent::kItemActivated)), c.runtime_accepts);
        if (c.finish >= 0) runtime.finish_commit(c.finish);
        // A second report would add another outcome line to the log and fail the comparison below.
        runtime.finish_commit(0);  // nothing pending any more
        // Activation lines contain the generation, which grows from case to case; without them the
        // expected logs can be constants.
        std::erase_if(log, [](const std::string& l) { return l.rfind("model activate", 0) == 0; });
        EXPECT_EQ(log, c.want);
        ASSERT_FALSE(model.outcomes.empty());
        EXPECT_EQ(model.outcomes.back().first, PanelKind::kClipboard);
        model.outcomes.clear();
        runtime.accept_commit = true;
    }
}

// Intent ids must not repeat, so the sequence does not wrap around. When the highest number is
// spent, later intents are empty clear-input intents with no id, and the action fails.
TEST_F(HostPanels, AfterTheLastIntentNumberIntentsAreRefused) {
    open_quietly(PanelKind::kSoftKeyboard);
    // Leaves exactly one number: the next intent takes the maximum, and the one after it finds
    // nothing left.
    panels->resume_intent_sequence(std::numeric_limits<std::uint64_t>::max() - 1);
    NativePanelAction send = action(NativePanelAction::kSendKey);
    send.keysym = 'a';
    model.answers = {action(NativePanelAction::kCommitText, "a"), send, send};
    EXPECT_TRUE(panels->handle_event(event(NativePanelEvent::kItemActivated)));
    EXPECT_EQ(runtime.intents.back().id,
              (Id128{NativeHostPanels::kIntentIdHigh, std::numeric_limits<std::uint64_t>::max()}));
    runtime.finish_commit(0);

    EXPECT_FALSE(panels->handle_event(event(NativePanelEvent::kItemActivated)));
    // The key action still reaches the controller, but with the empty intent, and the event
    // reports failure.
    ASSERT_EQ(controller.key_intents.size(), 1u);
    const Input::HostIntent refused{Input::HostIntentKind::kClearInput, 0, {}, {}, {}};
    EXPECT_EQ(controller.key_intents[0], refused);

    model.answers = {action(NativePanelAction::kCommitText, "b")};
    log.clear();
    EXPECT_FALSE(panels->handle_event(event(NativePanelEvent::kItemActivated)));
    EXPECT_EQ(runtime.intents.back(), refused);
    // The commit is likewise passed to the runtime with the empty intent, and its refusal comes
    // back to the model as outcome 1, so the model is not left waiting.
    EXPECT_EQ(log, (Log{"model activate g1 r1 v0", "runtime commit b", "model outcome 1"}));
}

// A handwriting panel may open while the target is not ready, but its commit is answered with
// outcome 1 without going to the runtime: the log has no runtime commit line.
TEST_F(HostPanels, AHandwritingCommitWithoutAReadyTargetIsRejectedAtOnce) {
    runtime.ready = false;
    open_quietly(PanelKind::kHandwriting);
    model.answers = {action(NativePanelAction::kCommitText, "字")};
    EXPECT_FALSE(panels->handle_event(event(NativePanelEvent::kItemActivated)));
    EXPECT_EQ(log, (Log{"model activate g1 r1 v0", "model outcome 1"}));
    // The pair is the panel kind and the outcome: kind 3 is the handwriting panel, outcome 1 a
    // refusal.
    EXPECT_EQ(model.outcomes, (std::vector<std::pair<NativePanelKind, int>>{{3, 1}}));
}

// Here the target was ready at the opening, so losing that state closes the panel at the next
// tick. A panel opened without a ready target has no such state to lose, as the test above shows
// by still passing its event on.
TEST_F(HostPanels, AHandwritingPanelOpenedReadyClosesWhenTheTargetIsNoLongerReady) {
    open_quietly(PanelKind::kHandwriting);
    runtime.ready = false;
    panels->tick(0);
    EXPECT_EQ(log, (Log{"model close", "close_panel g1"}));
}

// The panel's own commit makes the runtime not ready for a while. Taking that for a lost target
// would close the panel after each character written.
TEST_F(HostPanels, AHandwritingPanelStaysOpenWhileItsOwnCommitWaits) {
    open_quietly(PanelKind::kHandwriting);
    model.answers = {action(NativePanelAction::kCommitText, "字")};
    EXPECT_TRUE(panels->handle_event(event(NativePanelEvent::kItemActivated)));
    EXPECT_EQ(log, (Log{"model activate g1 r1 v0", "runtime commit 字"}));
    // The runtime is not ready while the commit waits; the panel waits with it.
    log.clear();
    panels->tick(0);
    EXPECT_TRUE(log.empty()) << ::testing::PrintToString(log);
    runtime.finish_commit(0);
    EXPECT_EQ(model.outcomes, (std::vector<std::pair<NativePanelKind, int>>{{3, 0}}));
    log.clear();
    // With the commit answered the ready check applies again, and this tick passes it.
    panels->tick(0);
    EXPECT_TRUE(log.empty()) << ::testing::PrintToString(log);
    // Once answered, a target that is not ready closes it again.
    runtime.ready = false;
    panels->tick(0);
    EXPECT_EQ(log, (Log{"model close", "close_panel g1"}));
}

// Hiding takes the window away but keeps the model's opening, so showing it again needs neither a
// new generation nor a model open.
TEST_F(HostPanels, HideAndShowAgainWithTheSameKindAndSource) {
    open_quietly(PanelKind::kSymbols);
    model.answers = {action(NativePanelAction::kHide)};
    EXPECT_TRUE(panels->handle_event(event(NativePanelEvent::kItemActivated)));
    // There is a close_panel line but no model close, which is the difference between hiding and
    // closing.
    EXPECT_EQ(log, (Log{"model activate g1 r1 v0", "close_panel g1"}));

    log.clear();
    // While hidden, the panel takes neither events nor keys, and a tick does nothing.
    EXPECT_FALSE(panels->handle_event(event(NativePanelEvent::kScroll)));
    EXPECT_FALSE(key('a'));
    panels->tick(0);
    EXPECT_TRUE(log.empty());

    EXPECT_TRUE(open(PanelKind::kSymbols));
    EXPECT_EQ(log, (Log{"show g1 r1"}));

    // Another source is another opening.
    model.answers = {action(NativePanelAction::kHide)};
    EXPECT_TRUE(panels->handle_event(event(NativePanelEvent::kItemActivated)));
    log.clear();
    // The source differs by one, so the hidden panel is closed for good at the model and
    // generation 2 is opened.
    EXPECT_TRUE(open(PanelKind::kSymbols, 1.0, kSource + 1));
    EXPECT_EQ(log,
              (Log{"model close", "close_panel g1", "model open 0 g2 s1.000000 l0", "show g2 r1"}));
}

// The model has to hear how its copy ended even when no copy was started. A refusing controller
// and a missing copy port both end in the copied event with value 0.
TEST_F(HostPanels, ACopyTheBackendRefusesFinishesAtTheModelWithValueZero) {
    open_quietly(PanelKind::kClipboard);
    controller.accept_copy = false;
    NativePanelAction copy = action(NativePanelAction::kCopyText, "entry");
    copy.copy_flag = true;
    model.answers = {copy};
    EXPECT_FALSE(panels->handle_event(event(NativePanelEvent::kItemActivated)));
    EXPECT_EQ(log,
              (Log{"model activate g1 r1 v0", "copy entry g1 r1 flag", "model copied g1 r1 v0"}));

    // The generation is 1 again because a new panels object starts its own count. With the port
    // empty, the copy line is missing from the log.
    build({.copy_text = false});
    open_quietly(PanelKind::kClipboard);
    model.answers = {copy};
    EXPECT_FALSE(panels->handle_event(event(NativePanelEvent::kItemActivated)));
    EXPECT_EQ(log, (Log{"model activate g1 r1 v0", "model copied g1 r1 v0"}));
}

// The model is opened before the first show, so when the show cannot happen the opening must be
// undone at the model too, and open returns false.
TEST_F(HostPanels, AnEmptyShowPanelPortClosesAtTheFirstFrame) {
    build({.show_panel = false});
    EXPECT_FALSE(open(PanelKind::kSymbols));
    EXPECT_EQ(log, (Log{"model open 0 g1 s1.000000 l0", "model close", "close_panel g1"}));
    log.clear();
    controller.accept_show = false;
    build({});
    // The port exists now but the controller refuses, so a show line precedes the same two closing
    // lines.
    EXPECT_FALSE(open(PanelKind::kSymbols));
    EXPECT_EQ(log,
              (Log{"model open 0 g1 s1.000000 l0", "show g1 r1", "model close", "close_panel g1"}));
}

// A toolbox opened at a point opens the handwriting panel where it was clicked; one
// by the toolbar opens it by the toolbar, as all the toolbar's panels stand, since at
// the click it would cover the toolbar.
TEST_F(HostPanels, OpensAnotherPanelAtTheOriginOrTheToolboxEventsPoint) {
    using Placement = NativeHostPanels::Placement;
    struct Case {
        const char* name;
        NativePanelKind from;
        Placement placement;
        NativePanelKind to;
        NativePanelScreenPoint want;
    };
    // Three things must come together for the event's point to be used: a toolbox, placed at a
    // point, that opens handwriting. The other five cases each miss at least one and keep the
    // origin (10, 20).
    const Case cases[] = {
        {"toolbox to handwriting at the point",
         PanelKind::kToolbox,
         Placement::kAtPoint,
         PanelKind::kHandwriting,
         {300, 400}},
        {"toolbox to symbols at the origin",
         PanelKind::kToolbox,
         Placement::kAtPoint,
         PanelKind::kSymbols,
         {10, 20}},
        {"symbols to handwriting at the origin",
         PanelKind::kSymbols,
         Placement::kAtPoint,
         PanelKind::kHandwriting,
         {10, 20}},
        {"toolbox by the toolbar to handwriting by the toolbar",
         PanelKind::kToolbox,
         Placement::kByToolbar,
         PanelKind::kHandwriting,
         {10, 20}},
        {"toolbox by the toolbar to symbols by the toolbar",
         PanelKind::kToolbox,
         Placement::kByToolbar,
         PanelKind::kSymbols,
         {10, 20}},
        {"symbols by the toolbar to handwriting by the toolbar",
         PanelKind::kSymbols,
         Placement::kByToolbar,
         PanelKind::kHandwriting,
         {10, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.frame.input_text.clear();
        ASSERT_TRUE(
            panels->open(c.from, kSource, 10, 20, false, 1.0, KeyboardLayout::kFull, c.placement));
        ASSERT_EQ(controller.shown.back().toolbar_slot.has_value(),
                  c.placement == Placement::kByToolbar);
        NativePanelAction next = action(NativePanelAction::kOpenPanel);
        next.panel = c.to;
        model.answers = {next};
        NativePanelEvent press = event(NativePanelEvent::kItemActivated);
        // Lies well away from the origin, so the resulting position tells which of the two was
        // used.
        press.screen_point = NativePanelScreenPoint{300, 400};
        EXPECT_TRUE(panels->handle_event(press));
        EXPECT_EQ(model.frame.kind, c.to);
        EXPECT_EQ(controller.shown.back().origin, c.want);
        // The second panel inherits the placement of the first, including whether it has a toolbar
        // slot.
        EXPECT_EQ(controller.shown.back().toolbar_slot.has_value(),
                  c.placement == Placement::kByToolbar);
    }
}

// The panel is closed at the model and on screen before the settings page is requested, so the two
// are not open together.
TEST_F(HostPanels, ASettingsPageActionClosesFirst) {
    open_quietly(PanelKind::kToolbox);
    NativePanelAction page = action(NativePanelAction::kOpenSettingsPage);
    page.page = 3;
    model.answers = {page};
    EXPECT_TRUE(panels->handle_event(event(NativePanelEvent::kItemActivated)));
    EXPECT_EQ(log, (Log{"model activate g1 r1 v0", "model close", "close_panel g1", "settings 3"}));
}

TEST_F(HostPanels, TickPollsTheModelAndTheDeadlineNeedsACurrentPanel) {
    model.deadline = 500;
    // The model already has a deadline here, but without an open panel it must not wake anyone.
    EXPECT_EQ(panels->next_deadline(0), std::nullopt);
    open_quietly(PanelKind::kSymbols);
    EXPECT_EQ(panels->next_deadline(0), 500u);
    // An action returned from polling is carried out like the answer to an event, so the model can
    // close its panel without user input.
    model.poll_answer = action(NativePanelAction::kClose);
    panels->tick(10);
    EXPECT_EQ(log, (Log{"model close", "close_panel g1"}));
    EXPECT_EQ(panels->next_deadline(0), std::nullopt);
}

// A snapshot outlives the editor and says where it stood. It may be used while nothing is open,
// the target is the same and no other panel has been opened since.
TEST_F(HostPanels, TheToolbarEditorsSnapshotReopensOnlyWhenNothingChanged) {
    open_quietly(PanelKind::kSymbols);
    EXPECT_EQ(panels->editor_snapshot(), std::nullopt);
    ASSERT_TRUE(panels->open(PanelKind::kToolbarEditor, kSource, 40, 50, false, 1.0, 0));
    const auto snapshot = panels->editor_snapshot();
    ASSERT_TRUE(snapshot);
    // The symbols panel took generation 1, so the editor is the second opening.
    EXPECT_EQ(snapshot->panel_generation, 2u);
    EXPECT_EQ(snapshot->x, 40);
    EXPECT_EQ(snapshot->y, 50);
    EXPECT_FALSE(panels->can_reopen_editor(*snapshot));  // still open
    panels->close();
    EXPECT_EQ(panels->editor_snapshot(), std::nullopt);
    EXPECT_TRUE(panels->can_reopen_editor(*snapshot));
    runtime.change_target();
    EXPECT_FALSE(panels->can_reopen_editor(*snapshot));
    // Takes back the change of target, so that the opening of another panel is the one remaining
    // reason for the refusal below.
    runtime.frame_->context_id.low -= 1;
    ASSERT_TRUE(open(PanelKind::kSymbols));
    panels->close();
    EXPECT_FALSE(panels->can_reopen_editor(*snapshot));  // another panel opened since
}

// The listener must go with the object; otherwise a later commit report from the runtime would
// call into a destroyed one.
TEST_F(HostPanels, DestructionClearsTheCommitListenerAndClosesThePanel) {
    open_quietly(PanelKind::kSymbols);
    ASSERT_TRUE(runtime.listener);
    panels.reset();
    EXPECT_FALSE(runtime.listener);
    EXPECT_EQ(log, (Log{"model close", "close_panel g1"}));
}

// Event routing.

// Of an older revision, only pointer motion, release and leave reach the model, and the
// pen's press of the handwriting panel, whose drawing area never moves.
TEST_F(HostPanels, OnlyThePointerOfAnOlderRevisionReachesTheModel) {
    for (const NativePanelKind kind : {PanelKind::kSymbols, PanelKind::kHandwriting}) {
        const bool handwriting = kind == PanelKind::kHandwriting;
        SCOPED_TRACE(handwriting ? "handwriting" : "symbols");
        open_quietly(kind);
        // Moves the view on to revision 5, so that events stamped with 4 below are older ones of
        // the same opening.
        model.frame.panel_revision = 5;
        panels->tick(0);
        log.clear();
        model.events.clear();
        struct Case {
            std::uint32_t kind;
            bool passed;
        };
        const Case cases[] = {
            {NativePanelEvent::kPointerMotion, true},
            {NativePanelEvent::kPointerRelease, true},
            {NativePanelEvent::kPointerLeave, true},
            {NativePanelEvent::kScroll, false},
            {NativePanelEvent::kKey, false},
            {NativePanelEvent::kPointerPress, handwriting},
            {NativePanelEvent::kItemActivated, false},
            {NativePanelEvent::kTextChanged, false},
            {NativePanelEvent::kSecondaryPress, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(kEventNames[c.kind]);
            NativePanelEvent old = event(c.kind);
            old.panel_revision = 4;
            EXPECT_EQ(panels->handle_event(old), c.passed);
            EXPECT_EQ(model.events.size(), c.passed ? 1u : 0u);
            model.events.clear();
        }
        NativePanelEvent other = event(NativePanelEvent::kPointerPress);
        // The allowance is for older revisions of the same opening. A different generation is
        // refused for handwriting as well, although its older presses pass.
        other.panel_generation += 1;
        EXPECT_FALSE(panels->handle_event(other)) << "another opening's press";
        EXPECT_TRUE(model.events.empty());
    }
}

// A view that does not handle closing is closed directly by the panels. One that does gets the
// request as an event and stays open until it answers with a close action.
TEST_F(HostPanels, CloseRequestsGoToTheModelOnlyWhenItHandlesThem) {
    open_quietly(PanelKind::kSymbols);
    EXPECT_TRUE(panels->handle_event(event(NativePanelEvent::kCloseRequest)));
    EXPECT_EQ(log, (Log{"model close", "close_panel g1"}));

    model.frame.handles_close = true;
    open_quietly(PanelKind::kSymbols);
    EXPECT_TRUE(panels->handle_event(event(NativePanelEvent::kCloseRequest)));
    EXPECT_EQ(log, (Log{"model close g2 r1"}));
    model.answers = {action(NativePanelAction::kClose)};
    EXPECT_TRUE(panels->handle_event(event(NativePanelEvent::kCloseRequest)));
    // The log was not cleared in between: the first line is from the unanswered request, the rest
    // from the one answered with a close.
    EXPECT_EQ(log,
              (Log{"model close g2 r1", "model close g2 r1", "model close", "close_panel g2"}));
}

// The handwriting panel's revision moves when its model becomes ready and at every
// recognition, the lists of the other panels when they load: a close aimed at the frame
// before still closes. Only a view whose own layer answers the close (a dialog, a menu)
// drops one aimed at an older frame, which may not have shown that layer.
TEST_F(HostPanels, ACloseAimedAtAnOlderFrameClosesUnlessTheViewAnswersItself) {
    struct Case {
        const char* name;
        NativePanelKind kind;
        bool handles_close;
        bool closed;
    };
    const Case cases[] = {
        {"handwriting", PanelKind::kHandwriting, false, true},
        {"symbols", PanelKind::kSymbols, false, true},
        {"clipboard", PanelKind::kClipboard, false, true},
        {"toolbox", PanelKind::kToolbox, false, true},
        {"symbols with a dialog", PanelKind::kSymbols, true, false},
        {"clipboard with a menu", PanelKind::kClipboard, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.frame.handles_close = false;
        open_quietly(c.kind);
        // Built before the frame moves on, so it keeps the older revision.
        NativePanelEvent close = event(NativePanelEvent::kCloseRequest);
        const std::uint64_t generation = close.panel_generation;
        model.frame.handles_close = c.handles_close;
        publish("moved on");
        log.clear();
        model.events.clear();
        EXPECT_EQ(panels->handle_event(close), c.closed);
        // Holds for both outcomes: an older close request is either carried out by the panels or
        // dropped, but not passed to the model.
        EXPECT_TRUE(model.events.empty());
        const Log closed_log = {"model close", "close_panel g" + std::to_string(generation)};
        EXPECT_EQ(log, c.closed ? closed_log : Log{});
        if (!c.closed) {
            // Still open: a close of the view's own frame goes to the model.
            EXPECT_TRUE(panels->handle_event(event(NativePanelEvent::kCloseRequest)));
            EXPECT_EQ(model.events.size(), 1u);
        }
        panels->close();
    }
    model.frame.handles_close = false;
}

// The two answers differ: a paste result without a pending paste is refused, while a copy result
// goes to the model, which may show it.
TEST_F(HostPanels, ClipboardAnswersWithoutARequest) {
    open_quietly(PanelKind::kClipboard);
    NativePanelEvent pasted = event(NativePanelEvent::kPasteFinished, 1);
    pasted.text = "x";
    EXPECT_FALSE(panels->handle_event(pasted));
    EXPECT_TRUE(log.empty());
    NativePanelEvent copied = event(NativePanelEvent::kCopyFinished, 1);
    copied.panel_revision = 99;  // not checked without a pending copy
    EXPECT_TRUE(panels->handle_event(copied));
    EXPECT_EQ(log, (Log{"model copied g1 r99 v1"}));
}

// The input field is switched on before the panel opens, so the field exists from the first frame.
// The panel is generation 1 in tests that do not open another.
class HostPanelsField : public HostPanels {
public:
    void SetUp() override {
        HostPanels::SetUp();
        model.frame.input_field = true;
        open_quietly(PanelKind::kClipboard);
    }

    // For ASCII text only: each byte is sent as one keysym, which would tear a multi-byte
    // character apart.
    void type(const std::string& ascii) {
        for (const char c : ascii) ASSERT_TRUE(key(c));
    }
};

TEST_F(HostPanelsField, ControlVStartsOnePasteThatLandsInAnUnchangedField) {
    type("ab");
    log.clear();
    EXPECT_TRUE(key('v', true, kControl));
    // Consumed, but no second paste starts while the first is pending, so the log has a single
    // paste line.
    EXPECT_TRUE(key('V', true, kControl));
    EXPECT_EQ(log, (Log{"paste g1 r1"}));

    log.clear();
    NativePanelEvent pasted = event(NativePanelEvent::kPasteFinished, 1);
    pasted.text = "粘";
    EXPECT_TRUE(panels->handle_event(pasted));
    // The caret stood at the end of "ab", so the pasted character follows it and the model gets
    // the whole new text.
    EXPECT_EQ(log, (Log{"model text g1 r1 ab粘"}));
    // Taken: the same answer again finds no paste.
    EXPECT_FALSE(panels->handle_event(pasted));
}

// A paste arrives later than it was asked for. It is inserted only if the text, the caret and the
// model revision are as they were, and if the result is a success with valid, non-empty text.
TEST_F(HostPanelsField, APasteIsDroppedWhenTheFieldOrTheModelMovedOn) {
    struct Case {
        const char* name;
        void (*move_on)(HostPanelsField&);
        bool value_ok = true;
        std::string text = "p";
    };
    const Case cases[] = {
        {"the user typed", [](HostPanelsField& t) { t.type("c"); }},
        {"the caret moved", [](HostPanelsField& t) { ASSERT_TRUE(t.key(Keys::kLeft)); }},
        {"a new model revision",
         [](HostPanelsField& t) {
             ++t.model.frame.panel_revision;
             t.panels->tick(0);
         }},
        {"the paste failed", [](HostPanelsField&) {}, false},
        {"nothing was pasted", [](HostPanelsField&) {}, true, ""},
        {"invalid text", [](HostPanelsField&) {}, true, "\xC0\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_quietly(PanelKind::kClipboard);
        type("ab");
        // Built before move_on runs, so it carries the revision at which the paste was requested.
        NativePanelEvent pasted = event(NativePanelEvent::kPasteFinished, c.value_ok ? 1 : 0);
        pasted.text = c.text;
        ASSERT_TRUE(key('v', true, kControl));
        c.move_on(*this);
        log.clear();
        EXPECT_FALSE(panels->handle_event(pasted));
        EXPECT_TRUE(log.empty());
        // The paste was taken: a new one may start.
        EXPECT_TRUE(key('v', true, kControl));
        EXPECT_EQ(log, (Log{"paste g" + std::to_string(model.frame.panel_generation) + " r" +
                            std::to_string(model.frame.panel_revision)}));
    }
}

// Cutting is a copy followed by a deletion that waits for the copy's success, so a failed copy
// loses no text. If the selection has changed by then, the deletion is skipped.
TEST_F(HostPanelsField, ControlXDeletesTheSelectionOnlyIfTheFieldIsAsItWas) {
    struct Case {
        const char* name;
        void (*meanwhile)(HostPanelsField&);
        std::uint64_t value;
        Log want;
    };
    // The letter G marks where the generation goes, since each case opens a new panel; it is
    // filled in before the comparison.
    const Case cases[] = {
        {"unchanged", [](HostPanelsField&) {}, 1, {"model text gG r1 ab"}},
        {"the copy failed", [](HostPanelsField&) {}, 0, {}},
        {"the selection changed",
         [](HostPanelsField& t) { ASSERT_TRUE(t.key(Keys::kLeft, true, Keys::kShiftMask)); },
         1,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_quietly(PanelKind::kClipboard);
        type("abcd");
        ASSERT_TRUE(key(Keys::kLeft, true, Keys::kShiftMask));
        // After "abcd", two steps left with Shift select "cd". That is what is copied, and
        // deleting it leaves "ab".
        ASSERT_TRUE(key(Keys::kLeft, true, Keys::kShiftMask));
        log.clear();
        EXPECT_TRUE(key('x', true, kControl));
        EXPECT_TRUE(key('c', true, kControl));  // one copy at a time
        const std::string generation = std::to_string(model.frame.panel_generation);
        EXPECT_EQ(log, (Log{"copy cd g" + generation + " r1"}));
        c.meanwhile(*this);
        log.clear();
        // The result is accepted in the three cases, also where nothing is deleted.
        EXPECT_TRUE(panels->handle_event(event(NativePanelEvent::kCopyFinished, c.value)));
        Log want = c.want;
        for (auto& line : want) line.replace(line.find("gG"), 2, "g" + generation);
        EXPECT_EQ(log, want);
    }
    // The deletion is undoable.
    log.clear();
    ASSERT_TRUE(key('z', true, kControl));
}

TEST_F(HostPanelsField, ControlCCopiesWithoutDeletingAndAnEmptySelectionCopiesNothing) {
    type("ab");
    log.clear();
    EXPECT_TRUE(key('c', true, kControl));
    // The key is consumed although nothing is selected, so it does not go on to be handled
    // elsewhere.
    EXPECT_TRUE(log.empty());
    ASSERT_TRUE(key('a', true, kControl));
    log.clear();
    EXPECT_TRUE(key('C', true, kControl));
    EXPECT_TRUE(panels->handle_event(event(NativePanelEvent::kCopyFinished, 1)));
    // No text line follows the finished copy, so unlike Control+X it deletes nothing.
    EXPECT_EQ(log, (Log{"copy ab g1 r1"}));
}

TEST_F(HostPanelsField, KeysTheFieldDoesNotTakeGoToAModalLayerOnly) {
    EXPECT_TRUE(key(Keys::kUp));
    EXPECT_EQ(log, (Log{"model key g1 r1 65362 down"}));  // the field's own key event

    model.frame.input_field = false;
    publish("");
    log.clear();
    // With neither a field nor a modal layer, the panel leaves the key to others by returning
    // false.
    EXPECT_FALSE(key('q'));
    EXPECT_TRUE(log.empty());
    model.frame.modal_layer = true;
    publish("");
    log.clear();
    EXPECT_TRUE(key('q'));
    EXPECT_TRUE(key('q', false));
    // The revision is 3 after two publications. A modal layer gets the release as well as the
    // press.
    EXPECT_EQ(log, (Log{"model key g1 r3 113 down", "model key g1 r3 113 up"}));
}

TEST_F(HostPanels, AHeldKeysReleaseIsConsumedAfterThePanelClosed) {
    model.frame.modal_layer = true;
    open_quietly(PanelKind::kSoftKeyboard);
    EXPECT_TRUE(key('k'));
    panels->close();
    log.clear();
    // The panel took the press, so its release is kept back too, even with the panel closed.
    // Otherwise the application would receive a release for a key it had not seen pressed.
    EXPECT_TRUE(key('k', false));
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(key('k', false));  // only once
}

// The view has a field and composes, so keys are offered to the runtime's composition before the
// field sees them.
class HostPanelsComposing : public HostPanels {
protected:
    void SetUp() override {
        HostPanels::SetUp();
        model.frame.input_field = true;
        model.frame.composes = true;
        open_quietly(PanelKind::kClipboard);
    }

    // Queues one answer of the runtime's composition: the running text, its candidates and the
    // text to commit. With the queue empty, the runtime does not use the key.
    void compose(std::string preedit, std::vector<std::string> candidates,
                 std::string committed = {}) {
        runtime.compositions.push_back(NativePanelComposition{
            std::move(preedit), std::move(candidates), std::move(committed)});
    }
};

TEST_F(HostPanelsComposing, KeysRunThroughTheRuntimesComposition) {
    compose("n", {"你", "呢"});
    EXPECT_TRUE(key('n'));
    // The key went to the runtime, and the model was given the composition instead of a text
    // change.
    EXPECT_EQ(log, (Log{"runtime compose 110 down", "model composition n"}));
    EXPECT_EQ(model.compositions.back().second, (std::vector<std::string>{"你", "呢"}));

    // A key the composition does not use while it runs: its release is consumed, a
    // press cancels it and goes on.
    log.clear();
    EXPECT_TRUE(key('1', false));
    EXPECT_EQ(log, (Log{"runtime compose 49 up"}));
    log.clear();
    EXPECT_TRUE(key(Keys::kBackSpace));
    // The unused press ends the composition, which the model sees as an empty one, and is then
    // handled normally. The field is empty, so Backspace reaches the model as a key event and not
    // as a text change.
    EXPECT_EQ(log, (Log{"runtime compose 65288 down", "runtime cancel composition",
                        "model composition ", "model key g1 r1 65288 down"}));
}

// The modifier is not offered to the runtime: it cancels the composition and returns false, so the
// key still has its usual effect outside the panel.
TEST_F(HostPanelsComposing, ShiftCancelsTheCompositionAndGoesOn) {
    compose("ni", {"你"});
    ASSERT_TRUE(key('n'));
    log.clear();
    EXPECT_FALSE(key(Keys::kShiftL));
    EXPECT_EQ(log, (Log{"runtime cancel composition", "model composition "}));
    log.clear();
    EXPECT_FALSE(key(Keys::kControlR));  // nothing to cancel any more
    EXPECT_TRUE(log.empty());
}

// Item values 90000 to 90004 stand for candidates 0 to 4, so 90003 selects index 3. The value
// 90005 lies past the fifth and goes to the model as an ordinary activation.
TEST_F(HostPanelsComposing, CandidateItemsSelectOnlyTheFiveCandidates) {
    struct Case {
        const char* name;
        std::uint64_t value;
        Log want;
    };
    const Case cases[] = {
        {"90003 selects the fourth",
         90003,
         {"runtime select 3", "model text g1 r1 好", "model composition "}},
        {"90000 selects the first",
         90000,
         {"runtime select 0", "model text g1 r1 好", "model composition "}},
        {"90005 is an ordinary activation", 90005, {"model activate g1 r1 v90005"}},
        {"90004 selects the fifth",
         90004,
         {"runtime select 4", "model text g1 r1 好", "model composition "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_quietly(PanelKind::kClipboard);
        // Empty running text with committed text means the choice finished the composition: the
        // text enters the field first, then the model is told that the composition is empty.
        compose("", {}, "好");
        EXPECT_TRUE(panels->handle_event(event(NativePanelEvent::kItemActivated, c.value)));
        Log want = c.want;
        for (auto& line : want) {
            // Lines without a generation, such as the select line, stay as they are.
            if (line.find(" g1 ") == std::string::npos) continue;
            line.replace(line.find(" g1 "), 4,
                         " g" + std::to_string(model.frame.panel_generation) + " ");
        }
        EXPECT_EQ(log, want);
        // The case with 90005 does not use its queued answer, which would otherwise be left for
        // the next case.
        runtime.compositions.clear();
    }
    // Without a composition to choose from, or when the view does not compose.
    open_quietly(PanelKind::kClipboard);
    EXPECT_FALSE(panels->handle_event(event(NativePanelEvent::kItemActivated, 90001)));
    model.frame.composes = false;
    EXPECT_FALSE(panels->handle_event(event(NativePanelEvent::kItemActivated, 90001)));
    // The first call asks the runtime, which has nothing to choose from. The second does not ask
    // it, as the view no longer composes.
    EXPECT_EQ(log, (Log{"runtime select 1"}));
}

// What decides is the action: one that does nothing leaves the composition running, while hiding
// must end it.
TEST_F(HostPanelsComposing, AModelActionCancelsARunningComposition) {
    compose("ni", {"你"});
    ASSERT_TRUE(key('n'));
    log.clear();
    model.answers = {action(NativePanelAction::kNothing)};
    EXPECT_TRUE(panels->handle_event(event(NativePanelEvent::kScroll)));
    EXPECT_EQ(log, (Log{"model scroll g1 r1"}));  // the view still composes

    log.clear();
    model.answers = {action(NativePanelAction::kHide)};
    EXPECT_TRUE(panels->handle_event(event(NativePanelEvent::kItemActivated, 2)));
    // The composition is cancelled before the window closes, so the model hears of its end while
    // the panel is still shown.
    EXPECT_EQ(log, (Log{"model activate g1 r1 v2", "runtime cancel composition",
                        "model composition ", "close_panel g1"}));
}

}  // namespace
}  // namespace Tesselink::Linux::Testing
