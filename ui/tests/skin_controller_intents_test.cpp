// Input frames on their way to the backend, and the intents that come back: which
// are carried out, where panels open, the skin motion's controls and the selection
// motion.

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "skin/native_skin_motion_frame.h"
#include "ui/port/panel_toolbar_placement.h"
#include "ui/tests/panel_harness.h"
#include "ui/tests/skin_controller_harness.h"

namespace Tesselink::Linux {
namespace {

using Input::HostIntentKind::kHostAction;
using Input::HostIntentKind::kSelect;
using Testing::SkinWorld;

using Testing::kVariantControl;
using Testing::show_motion_skin;
using Testing::with_motion;

// Puts a skin on screen in a SkinWorld, stamps an intent with intent_on, hands it to the
// controller's submit or event, and reads the outcome from the calls the backend recorded and the
// intents the runtime collected. Role 0 is the candidate window and role 1 the toolbar throughout.
// An intent has to be made after the skin is shown and before the change under test, because it
// carries the frame stamp, anchor and ticket of that moment. Table tests build a new world for
// each row, so that no history or revision passes from one case to the next.
TEST(SkinControllerFrames, FramesReachTheBackendWithConsecutiveRevisions) {
    SkinWorld world;
    ASSERT_TRUE(world.show_first_skin());
    // Showing the skin made backend calls of its own; without this they would be counted with the
    // two presents expected below.
    world.backend.clear_calls();
    world.controller->update_input_frame(*world.runtime.frame);
    world.runtime.next_frame();
    world.controller->update_input_frame(*world.runtime.frame);
    const auto presents = world.calls_of("present");
    ASSERT_EQ(presents.size(), 2u);
    EXPECT_EQ(presents[1].revision, presents[0].revision + 1);
    EXPECT_EQ(presents[1].frame, *world.runtime.frame);
    EXPECT_EQ(world.count("stage"), 0u) << "a frame makes no new publication";
}

// The revision counter is set to the largest 64-bit value, which has no successor. The next frame
// must then not be presented; both surfaces are withdrawn instead, and the controller stays
// stopped for frames, ticks and backend events.
TEST(SkinControllerFrames, TheLastRevisionStopsTheControllerInsteadOfPresenting) {
    SkinWorld world;
    const auto live = world.show_first_skin();
    ASSERT_TRUE(live);
    ASSERT_TRUE(world.runtime.window_shown);
    world.backend.clear_calls();
    world.controller->resume_revision_counter(std::numeric_limits<std::uint64_t>::max());
    world.controller->update_input_frame(*world.runtime.frame);
    EXPECT_EQ(world.count("present"), 0u);
    const auto placements = world.calls_of("update_placement");
    // One withdrawal for each surface, the candidate window first, each naming the shown
    // generation, the role and that role's own ticket.
    ASSERT_EQ(placements.size(), 2u);
    EXPECT_EQ(placements[0].placement,
              (PlacementUpdate{live->generation, 0, live->candidate_ticket}));
    EXPECT_EQ(placements[1].placement,
              (PlacementUpdate{live->generation, 1, live->toolbar_ticket}));
    EXPECT_FALSE(world.runtime.window_shown);
    // Cleared after the withdrawal, so that a second one, or any late call, would show up in the
    // empty list expected below.
    world.backend.clear_calls();
    world.controller->update_input_frame(*world.runtime.frame);
    world.tick();
    EXPECT_TRUE(world.backend.calls().empty());
    EXPECT_FALSE(world.controller->accept_backend_event(Testing::display_event(3, 3)));
}

// Each row starts from an intent that would be carried out and spoils one thing about it or about
// the world. The first two rows change nothing, which proves that the refusals below them come
// from the change and not from the set-up.
TEST(SkinControllerIntents, OnlyAnIntentOnWhatIsShownReachesTheRuntime) {
    using Change = std::function<void(SkinWorld&, StampedHostIntent&)>;
    const Change none = [](SkinWorld&, StampedHostIntent&) {};
    struct Case {
        const char* name;
        std::uint32_t role;
        // Runs after the intent was made. It can move the world on under an honest intent, as
        // next_frame does, or alter a single field of the intent itself.
        Change change;
        // Leaves the toolbar staged but not confirmed on screen, although its ticket is already
        // known.
        bool only_candidate_shown;
        bool carried_out;
    };
    const Case cases[] = {
        {"a candidate click", 0, none, false, true},
        {"a toolbar click", 1, none, false, true},
        {"a frame stamp of the previous frame", 0,
         [](SkinWorld& w, StampedHostIntent&) { w.runtime.next_frame(); }, false, false},
        {"a stamp that differs only in the intent", 0,
         [](SkinWorld&, StampedHostIntent& i) { i.intent.stamp.words[0] += 1; }, false, false},
        {"an anchor of another generation", 0,
         [](SkinWorld&, StampedHostIntent& i) { i.anchor.serial += 1; }, false, false},
        {"another ticket", 1, [](SkinWorld&, StampedHostIntent& i) { i.ticket.tag += 1; }, false,
         false},
        {"no ticket", 0, [](SkinWorld&, StampedHostIntent& i) { i.ticket.id = 0; }, false, false},
        {"role 2", 0, [](SkinWorld&, StampedHostIntent& i) { i.role = 2; }, false, false},
        {"the toolbar while only the candidate is shown", 1, none, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SkinWorld world;
        // The skin is brought up step by step here, as the last confirmation has to be held back
        // in one row: display, stage, staged answers, then applied answers, with a tick for the
        // controller to take them in.
        world.tick();
        (void)world.post({Testing::display_event(1, 1)});
        // The staged answers below reply to this call, so it must have been made before they are
        // built.
        ASSERT_TRUE(world.settle([&] { return world.count("stage") == 1; }));
        (void)world.post(world.staged_events());
        world.tick();
        auto applied = world.applied_events();
        // The applied events come in role order, so the last one is the toolbar's.
        if (c.only_candidate_shown) applied.pop_back();
        (void)world.post(applied);
        world.tick();
        StampedHostIntent intent = world.intent_on(c.role, kSelect, 2);
        c.change(world, intent);
        EXPECT_EQ(world.controller->submit(intent, std::nullopt), c.carried_out);
        // The return value and the runtime have to agree: a refused intent must leave nothing
        // behind, and an accepted one arrives exactly once.
        EXPECT_EQ(world.runtime.submitted.size(), c.carried_out ? 1u : 0u);
    }
}

// Host action 5 opens page 1 of the settings. The same action is tried from the candidate window,
// from the toolbar, and from the toolbar again after another skin was chosen, and only the middle
// one succeeds.
TEST(SkinControllerIntents, SkinSettingsOpenOnlyFromTheToolbarOfAConfirmedSkin) {
    SkinWorld world;
    ASSERT_TRUE(world.show_first_skin());
    EXPECT_FALSE(world.controller->submit(world.intent_on(0, kHostAction, 5), std::nullopt));
    EXPECT_TRUE(world.runtime.submitted.empty());
    EXPECT_TRUE(world.controller->submit(world.intent_on(1, kHostAction, 5), std::nullopt));
    const auto pages = world.calls_of("open_settings_page");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].page, 1);

    // A skin change whose revision is not yet confirmed.
    ASSERT_TRUE(world.source->select_menu_skin(Testing::kThemeId));
    // Emptied so that the check after the next submit speaks of that submit alone.
    world.runtime.submitted.clear();
    EXPECT_FALSE(world.controller->submit(world.intent_on(1, kHostAction, 5), std::nullopt));
    EXPECT_TRUE(world.runtime.submitted.empty());
}

// Host action 10 is answered by the speech_action option. Without that option submit returns
// false, so the caller can tell that nothing was run.
TEST(SkinControllerIntents, TheSpeechButtonRunsTheSpeechAction) {
    for (const bool with_action : {true, false}) {
        SCOPED_TRACE(with_action ? "with a speech action" : "without one");
        // Declared before the world, since the action captures it by reference and the controller
        // keeps the action for as long as it lives.
        int runs = 0;
        SkinWorld world([&](NativeHostSkinController::Options& options) {
            if (with_action) {
                options.speech_action = [&] {
                    ++runs;
                    return true;
                };
            }
        });
        ASSERT_TRUE(world.show_first_skin());
        EXPECT_EQ(world.controller->submit(world.intent_on(1, kHostAction, 10), std::nullopt),
                  with_action);
        EXPECT_EQ(runs, with_action ? 1 : 0);
    }
}

// The panels over a scripted model, as start-up wires them.
struct PanelWorld {
    // The ports refer to the model, record and log, which are declared before the world: they are
    // built before its controller and destroyed after it. The wiring waits for the constructor's
    // body, when the controller exists.
    PanelWorld() { world.controller->set_panel_ports(Testing::panel_ports(model, record, log)); }
    // The model's records outlive the panels, which report to them as they close.
    Testing::ScriptedPanelModel model;
    Testing::ControllerRecord record;
    Testing::Log log;
    SkinWorld world;
};

// Host action 4 opens the soft keyboard. The point of a click counts only when it came from the
// toolbar; otherwise the origin is the caret's position times its scale, so 100 at scale 1.5 gives
// 150. A product that does not fit a 32-bit coordinate opens no panel.
TEST(SkinControllerIntents, AKeyboardOpensAtTheToolbarPointOrElseAtTheCaret) {
    struct Case {
        const char* name;
        std::uint32_t role;
        std::optional<NativePanelScreenPoint> point;
        std::int32_t caret_left;
        double caret_scale;
        // Empty where no panel may open; submit must then return false and the backend see no
        // show_panel.
        std::optional<NativePanelScreenPoint> origin;
    };
    // Worked values: -3 at scale 2.5 is -7.5, which rounds to -8 and not to -7. INT32_MAX at scale
    // 16 is far beyond the range, and a NaN scale gives no number to round at all.
    const Case cases[] = {
        {"a toolbar click with a point", 1, NativePanelScreenPoint{30, 40}, 100, 1.5,
         NativePanelScreenPoint{30, 40}},
        {"a toolbar click without one", 1, std::nullopt, 100, 1.5,
         NativePanelScreenPoint{150, 300}},
        {"a candidate click with a point", 0, NativePanelScreenPoint{30, 40}, 100, 1.5,
         NativePanelScreenPoint{150, 300}},
        {"a caret rounded half away from zero", 0, std::nullopt, -3, 2.5,
         NativePanelScreenPoint{-8, 500}},
        {"a caret edge past int32 at scale 16", 0, std::nullopt, INT32_MAX, 16.0, std::nullopt},
        {"a caret at a NaN scale", 0, std::nullopt, 100, std::nan(""), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PanelWorld panels;
        SkinWorld& world = panels.world;
        // The caret is written into the runtime's frame before the skin is shown, so the intent
        // made below belongs to a frame that already has it.
        world.runtime.frame->caret_anchor.left = c.caret_left;
        world.runtime.frame->caret_anchor.scale = c.caret_scale;
        ASSERT_TRUE(world.show_first_skin());
        const bool opened =
            world.controller->submit(world.intent_on(c.role, kHostAction, 4), c.point);
        EXPECT_EQ(opened, c.origin.has_value());
        // The panel is looked for after a tick, while submit has already said whether it opens.
        world.tick();
        const auto shown = world.calls_of("show_panel");
        ASSERT_EQ(shown.size(), c.origin ? 1u : 0u);
        if (c.origin) {
            EXPECT_EQ(shown[0].panel->kind, PanelKind::kSoftKeyboard);
            EXPECT_EQ(shown[0].panel->origin, *c.origin);
            // Opened from the toolbar it stands by the toolbar, the point its fallback.
            EXPECT_EQ(shown[0].panel->toolbar_slot.has_value(), c.role == 1);
        }
    }
}

// The toolbox and the status-bar editor belong to the toolbar: a click on it opens
// them by the toolbar, or where it was clicked for a backend that cannot see the
// toolbar, not at a caret the application may not have. Whatever the toolbar opens
// stands by it.
TEST(SkinControllerIntents, TheToolboxAndTheEditorOpenByTheToolbarOrAtItsClick) {
    struct Case {
        const char* name;
        // The actions used here are 9 for the toolbox, -1 for the toolbar editor and 6 for the
        // symbols.
        std::int32_t action;
        NativePanelKind kind;
        std::uint32_t role;
        std::optional<NativePanelScreenPoint> point;
        // Not optional as in the keyboard test, because a panel opens in every row and only its
        // place differs.
        NativePanelScreenPoint origin;
    };
    // The toolbox and the editor take the point of a toolbar click. A click without a point, or
    // one on the candidate window, falls back to the caret at 150, 300. The symbols ignore the
    // point even when they are opened from the toolbar.
    const Case cases[] = {
        {"the toolbox from a toolbar click", 9, PanelKind::kToolbox, 1,
         NativePanelScreenPoint{1800, 1040}, NativePanelScreenPoint{1800, 1040}},
        {"the editor from a toolbar click", -1, PanelKind::kToolbarEditor, 1,
         NativePanelScreenPoint{1700, 1050}, NativePanelScreenPoint{1700, 1050}},
        {"the toolbox without a point", 9, PanelKind::kToolbox, 1, std::nullopt,
         NativePanelScreenPoint{150, 300}},
        {"the toolbox from the candidate window", 9, PanelKind::kToolbox, 0,
         NativePanelScreenPoint{30, 40}, NativePanelScreenPoint{150, 300}},
        {"the symbols stay at the caret", 6, PanelKind::kSymbols, 1, NativePanelScreenPoint{30, 40},
         NativePanelScreenPoint{150, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PanelWorld panels;
        SkinWorld& world = panels.world;
        // Gives the fallback origin its x of 100 times 1.5, or 150, well away from the click
        // points in the table, so the two sources cannot be mistaken for each other.
        world.runtime.frame->caret_anchor.left = 100;
        world.runtime.frame->caret_anchor.scale = 1.5;
        ASSERT_TRUE(world.show_first_skin());
        EXPECT_TRUE(
            world.controller->submit(world.intent_on(c.role, kHostAction, c.action), c.point));
        world.tick();
        const auto shown = world.calls_of("show_panel");
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].panel->kind, c.kind);
        EXPECT_EQ(shown[0].panel->origin, c.origin);
        // The slot depends on the role alone: the symbols, whose origin is the caret, carry one
        // too when the toolbar opened them. It is an ASSERT because the slot is compared below.
        ASSERT_EQ(shown[0].panel->toolbar_slot.has_value(), c.role == 1);
        if (c.role == 1) {
            // The slot is computed again from the same frame with its slot removed. Equality shows
            // that it follows from the rest of the frame and not from any state the controller
            // keeps aside.
            NativePanelFrame plain = *shown[0].panel;
            plain.toolbar_slot.reset();
            EXPECT_EQ(shown[0].panel->toolbar_slot, UI::toolbar_slot_of(plain));
        }
    }
}

TEST(SkinControllerIntents, TheToolbarEditorOpensOnlyForASkinThatAllowsEditing) {
    PanelWorld panels;
    SkinWorld& world = panels.world;
    const auto live = world.show_first_skin();
    ASSERT_TRUE(live);
    // A condition of the case, asserted before the click, so that a skin which stops being
    // editable fails here and not at a panel that does not appear.
    ASSERT_TRUE(live->prepared->skin->toolbar_customization.editable);
    EXPECT_TRUE(world.controller->submit(world.intent_on(1, kHostAction, -1), std::nullopt));
    world.tick();
    const auto shown = world.calls_of("show_panel");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].panel->kind, PanelKind::kToolbarEditor);
}

// A variant control is used up by the motion the first time. Sent again with the same id it is no
// longer a motion control and takes the ordinary way to the runtime, where submit returns false.
TEST(SkinControllerMotion, AVariantControlOnTheToolbarDrivesTheMotionOnceAndThenTheRuntime) {
    SkinWorld world(with_motion());
    const auto live = show_motion_skin(world);
    ASSERT_TRUE(live);
    ASSERT_TRUE(live->prepared->motion);
    ASSERT_TRUE(live->presentation->motion_frame);
    // The publication in live still holds this frame while the new one is made, so the two can be
    // compared afterwards.
    const auto before = live->presentation->motion_frame;

    const StampedHostIntent control = world.intent_on(1, kHostAction, kVariantControl);
    EXPECT_TRUE(world.controller->submit(control, std::nullopt));
    EXPECT_TRUE(world.runtime.submitted.empty());
    const auto after = world.store.load();
    EXPECT_NE(after->presentation->motion_frame, before) << "a new motion frame is published";
    // A motion step replaces the publication but keeps its generation, so the tickets and the
    // staging of the shown skin remain valid.
    EXPECT_EQ(after->generation, live->generation);

    EXPECT_FALSE(world.controller->submit(control, std::nullopt));
    ASSERT_EQ(world.runtime.submitted.size(), 1u) << "the same id is no new motion control";
    EXPECT_EQ(world.runtime.submitted[0].id, control.intent.id);
}

// Prepared motion whose definition cannot be read, as when memory runs out:
// the host motion cannot be made from it.
class UnreadableMotion final : public NativeSkinMotionResources {
public:
    // With no bytes and no resources to report there is nothing to account for, which leaves
    // definition as the one member that can fail.
    std::uint64_t retained_bytes() const override { return 0; }
    std::map<const void*, std::uint64_t> referenced_resources() const override { return {}; }
    // Throws when the definition is asked for and not when the object is made, so preparation
    // itself succeeds and the failure comes as the motion is started.
    std::shared_ptr<const Motion::Definition> definition() const override {
        throw std::runtime_error("motion definition unreadable");
    }
};

// Preparation hands over a motion object, but starting it throws. The skin must survive that: it
// is published with prepared motion and without a motion frame, and later stagings still work.
TEST(SkinControllerMotion, ASkinWhoseMotionCannotStartIsShownWithItsStillImages) {
    SkinWorld world([](NativeHostSkinController::Options& options) {
        options.motion_preparation = [](const Skin::Archive&, std::string_view,
                                        const std::shared_ptr<Skin::ResourceAdmission>&,
                                        std::string*) {
            return std::make_shared<const UnreadableMotion>();
        };
    });
    const auto live = show_motion_skin(world);
    ASSERT_TRUE(live) << "the skin is shown";
    // Shows that the chosen skin is on screen and the controller did not fall back to the built-in
    // one.
    EXPECT_FALSE(live->prepared->skin->builtin);
    ASSERT_TRUE(live->prepared->motion);
    EXPECT_FALSE(live->presentation->motion_frame) << "no animation over the still images";
    EXPECT_FALSE(world.controller->next_deadline().has_value()) << "no motion timer";

    // Without a motion the variant control is the runtime's, and the controller
    // goes on preparing: a new display stages the skin again, still without motion.
    const StampedHostIntent control = world.intent_on(1, kHostAction, kVariantControl);
    // The same control that drives the motion of a working skin is passed on here, because there
    // is no motion to take it.
    EXPECT_FALSE(world.controller->submit(control, std::nullopt));
    ASSERT_EQ(world.runtime.submitted.size(), 1u);
    EXPECT_EQ(world.runtime.submitted[0].id, control.intent.id);
    (void)world.post({Testing::display_event(2, 2)});
    ASSERT_TRUE(world.settle([&] { return world.count("stage") == 2; }));
    const auto restaged = world.calls_of("stage").back().publication;
    // Exactly one generation further: the failed motion costs no additional staging.
    EXPECT_EQ(restaged->generation, live->generation + 1);
    EXPECT_FALSE(restaged->presentation->motion_frame);
}

// The ids of motion controls already carried out are kept in a history of 128. An id that has left
// the history counts as new again, and this test walks over that edge.
TEST(SkinControllerMotion, TheHistoryHoldsTheLast128ControlIds) {
    SkinWorld world(with_motion());
    ASSERT_TRUE(show_motion_skin(world));
    std::vector<StampedHostIntent> controls;
    // 129 controls are one more than the history holds. After the loop it contains controls 1 to
    // 128, and control 0 has been pushed out.
    for (int i = 0; i < 129; ++i) {
        controls.push_back(world.intent_on(1, kHostAction, kVariantControl));
        ASSERT_TRUE(world.controller->submit(controls.back(), std::nullopt));
    }
    EXPECT_TRUE(world.controller->submit(controls[0], std::nullopt)) << "pushed out";
    EXPECT_TRUE(world.runtime.submitted.empty());
    // Accepting control 0 again put its id back and pushed out control 1. Control 2 is therefore
    // the oldest one left, and the reason why index 1 is not used here.
    EXPECT_FALSE(world.controller->submit(controls[2], std::nullopt)) << "still remembered";
    EXPECT_EQ(world.runtime.submitted.size(), 1u);
}

// A plain motion action is taken from the toolbar only. The candidate window may drive the motion
// through a scene action, which names the motion frame, the control and the point that was hit.
TEST(SkinControllerMotion, MotionEventsOnTheCandidateWindowNeedASceneAction) {
    struct Case {
        const char* name;
        std::uint32_t role;
        bool scene;
        NativeMotionAction action;
        bool handled;
    };
    const Case cases[] = {
        {"a toggle on the toolbar", 1, false, MotionAction::kToggle, true},
        {"a toggle on the candidate window", 0, false, MotionAction::kToggle, false},
        {"a scene click on the candidate window", 0, true, MotionAction::kToolHover, true},
        {"a scene click on the toolbar", 1, true, MotionAction::kToolHover, true},
    };
    // The actor's layer of each surface; "hero" enters "wave".
    const auto scene_click = [](const HostSkinPublication& live, std::uint32_t role) {
        // The surface name and the scene control have to belong to the same role, or the actor
        // would be looked up on a layer that the surface does not have.
        const char* surface = role == 0 ? "candidate" : "toolbar";
        const std::int32_t control =
            role == 0 ? Testing::kCandidateSceneControl : Testing::kToolbarSceneControl;
        const auto& frame = live.presentation->motion_frame;
        const auto point = Testing::actor_point(*frame, surface, control, "hero");
        // An EXPECT, since an ASSERT can't be used in a lambda that returns a value. Without a
        // point the click goes to 0, 0 and the test has already failed.
        EXPECT_TRUE(point);
        return NativeSceneAction{frame, control, point ? point->first : 0,
                                 point ? point->second : 0, "wave"};
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SkinWorld world(with_motion());
        ASSERT_TRUE(show_motion_skin(world));
        // A scene acts only while its window is on screen.
        ASSERT_TRUE(world.runtime.frame);
        world.runtime.frame->shown = true;
        world.tick();
        // Loaded again after the tick, so that the click names the motion frame now published and
        // the comparison below starts from the current publication.
        const auto live = world.store.load();
        NativeSkinBackendEvent event;
        event.kind = NativeSkinBackendEvent::kMotion;
        event.intent = world.intent_on(c.role, kHostAction, 0);
        event.motion_action = c.action;
        if (c.scene) {
            event.scene_action = scene_click(*live, c.role);
        }
        EXPECT_EQ(world.controller->event(event, world.now), c.handled);
        // Compares the publications themselves: an event that is not handled must leave the very
        // same one in the store.
        EXPECT_EQ(world.store.load() != live, c.handled) << "a handled motion republishes";
    }
}

// Follows the two flags of a selection motion. The cancel flag is set while the motion may run and
// cleared to stop it, and the handle flag stays set throughout.
TEST(SkinControllerMotion, ASelectionMotionStartsFromTheToolbarAndAFrameCancelsIt) {
    SkinWorld world;
    ASSERT_TRUE(world.show_first_skin());
    NativeSkinBackendEvent event;
    event.kind = NativeSkinBackendEvent::kSelectionMotion;
    event.selection_id = 9;
    event.intent = world.intent_on(0, kHostAction, 3);
    EXPECT_FALSE(world.controller->event(event, world.now)) << "made on the candidate window";
    // The refusal has to come before the backend is asked.
    EXPECT_EQ(world.count("start_selection_motion"), 0u);

    event.intent = world.intent_on(1, kHostAction, 3);
    EXPECT_TRUE(world.controller->event(event, world.now));
    const auto started = world.calls_of("start_selection_motion");
    ASSERT_EQ(started.size(), 1u);
    const NativeSelectionMotion& motion = *started[0].motion;
    EXPECT_EQ(motion.id, 9u);
    EXPECT_TRUE(flag_set(motion.handle));
    // Set means that the motion may go on; the name describes what clearing it does.
    EXPECT_TRUE(flag_set(motion.cancel));
    const std::size_t presents = world.count("present");
    world.controller->update_input_frame(*world.runtime.frame);
    EXPECT_FALSE(flag_set(motion.cancel)) << "a new frame stops it";
    // The frame's present wakes the backend, whose next turn finds the motion stopped.
    EXPECT_EQ(world.count("present"), presents + 1);
    EXPECT_TRUE(flag_set(motion.handle)) << "the handle is the skin source's";

    // Makes the backend turn down the next start. The event then counts as not handled, although
    // the call was made and is recorded.
    world.backend.answer_next("start_selection_motion", {false});
    event.intent = world.intent_on(1, kHostAction, 3);
    EXPECT_FALSE(world.controller->event(event, world.now));
    const auto refused = world.calls_of("start_selection_motion");
    ASSERT_EQ(refused.size(), 2u);
    // A refused motion has its flag cleared as well, so nothing that still holds it can go on
    // running, while the shared handle is left alone.
    EXPECT_FALSE(flag_set(refused[1].motion->cancel));
    EXPECT_TRUE(flag_set(refused[1].motion->handle));
}

}  // namespace
}  // namespace Tesselink::Linux
