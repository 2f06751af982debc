// Construction, stop and destruction of the skin controller, and its clock: the
// stage, presentation, retire and transition deadlines on the test's time.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "skin/native_host_skin_source.h"
#include "ui/tests/skin_controller_harness.h"

namespace Tesselink::Linux {
namespace {

using Testing::SkinWorld;

// Checks how the skin controller is built, stopped and destroyed, and what it does when the
// backend fails to answer in time. Time is the world's now, which a test moves forward before
// calling tick, so no deadline is waited for. The clock tests show a skin in the usual order of
// display, stage, staged events and applied events, then leave out one answer and step over the
// deadline. In this world each of the deadlines lies 3000 after the step that arms it.
TEST(SkinControllerLifecycle, ConstructionRefusesBadOptionsAndMissingInputsInOrder) {
    SkinWorld world;  // for a source; its own controller is not the one under test
    NativeHostSkinSource::Options bare;
    bare.preferences_path = (world.temp_.path() / "other.ini").string();
    // A complete source object whose options carry no resource admission, which separates this
    // refusal from that of a null source.
    const auto no_admission = std::make_shared<NativeHostSkinSource>(std::move(bare), world.wake);
    struct Case {
        const char* name;
        std::uint32_t stage, presentation, retire;
        std::shared_ptr<NativeHostSkinSource> source;
        std::shared_ptr<NativeSkinWake> wake;
        NativeSkinResourcePolicy policy;
        std::string message;
    };
    const NativeSkinResourcePolicy good = kHostSkinResourcePolicy;
    // The rows follow the order of the checks. The third one has a zero deadline and neither
    // source nor wake, and must still report the deadlines. The last one passes all those checks
    // and fails on its all-zero resource policy.
    const Case cases[] = {
        {"a zero stage deadline", 0, 1, 1, world.source, world.wake, good, kSkinDeadlinesRequired},
        {"a zero presentation deadline", 1, 0, 1, world.source, world.wake, good,
         kSkinDeadlinesRequired},
        {"a zero retire deadline before a missing source", 1, 1, 0, nullptr, nullptr, good,
         kSkinDeadlinesRequired},
        {"no source", 1, 1, 1, nullptr, world.wake, good, kSkinControllerInputsRequired},
        {"no wake", 1, 1, 1, world.source, nullptr, good, kSkinControllerInputsRequired},
        {"a source without an admission", 1, 1, 1, no_admission, world.wake, good,
         kSkinControllerInputsRequired},
        {"a worker that cannot start",
         1,
         1,
         1,
         world.source,
         world.wake,
         {0, 0, 0},
         kSkinPolicyRequired},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Runtime, store and backend are new for each row, so a hook or call found afterwards can
        // come only from the construction that failed.
        Testing::ScriptedRuntime runtime;
        HostSkinPublicationStore store;
        Testing::RecordingBackendPort backend;
        NativeHostSkinController::Options options;
        options.stage_deadline_ms = c.stage;
        options.presentation_deadline_ms = c.presentation;
        options.retire_deadline_ms = c.retire;
        options.resource_policy = c.policy;
        try {
            NativeHostSkinController controller(std::move(options), c.source, c.wake, runtime,
                                                runtime, store, backend);
            // Reached only if nothing was thrown. An exception of another type is not caught here
            // and fails the test too.
            ADD_FAILURE() << "constructed";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        EXPECT_FALSE(runtime.any_hook()) << "the runtime keeps no hook into a controller not made";
        EXPECT_TRUE(backend.calls().empty());
    }
}

// The three hooks are present as soon as the controller is built. Calling stop a second time must
// be harmless, as the destructor may follow an explicit stop.
TEST(SkinControllerLifecycle, HooksAreInstalledOnceAndRemovedByStop) {
    SkinWorld world;
    EXPECT_TRUE(world.runtime.key_filter && world.runtime.motion_input && world.runtime.shortcut);
    world.controller->stop();
    EXPECT_FALSE(world.runtime.any_hook());
    world.controller->stop();
    EXPECT_FALSE(world.runtime.any_hook());
}

TEST(SkinControllerLifecycle, StopEmptiesTheStoreAndEndsAllWork) {
    SkinWorld world;
    ASSERT_TRUE(world.show_first_skin());
    world.controller->stop();
    EXPECT_FALSE(world.store.load());
    world.backend.clear_calls();
    world.controller->update_input_frame(*world.runtime.frame);
    // Far beyond every 3000 deadline, so one still armed after stop would expire in the next tick.
    world.now += 100000;
    world.tick();
    EXPECT_EQ(world.count("present"), 0u);
    EXPECT_EQ(world.count("expire_deadlines"), 0u);
    EXPECT_FALSE(world.controller->submit(world.intent_on(0, 0, 0), std::nullopt));
}

// The controller is destroyed without a call to stop while its menu is open. Its destructor alone
// has to take the hooks out of the runtime and empty the store.
TEST(SkinControllerLifecycle, DestroyingTheControllerClosesItsOpenMenuFirst) {
    SkinWorld world;
    ASSERT_TRUE(world.show_first_skin());
    NativeSkinBackendEvent menu;
    menu.kind = NativeSkinBackendEvent::kMainMenu;
    menu.intent = world.intent_on(1, Input::HostIntentKind::kHostAction, 0);
    menu.menu_x = 10;
    menu.menu_y = 20;
    (void)world.post({menu});
    world.tick();
    ASSERT_EQ(world.count("show_menu"), 1u);
    world.controller.reset();
    // Cleared so that no later event is delivered to the controller that was just destroyed.
    world.sink_target = nullptr;
    EXPECT_FALSE(world.runtime.any_hook());
    EXPECT_FALSE(world.store.load());
}

// Both surfaces are staged, but only the candidate window is confirmed. When the time is up the
// toolbar alone is withdrawn, and the candidate window stays on screen.
TEST(SkinControllerClock, ThePresentationDeadlineGivesUpOnlyTheRoleNotShown) {
    SkinWorld world;
    world.tick();
    (void)world.post({Testing::display_event(1, 1)});
    ASSERT_TRUE(world.settle([&] { return world.count("stage") == 1; }));
    (void)world.post(world.staged_events());
    world.tick();
    // The publication is in the store once the staging is answered, before either surface is
    // confirmed as shown.
    const auto live = world.store.load();
    ASSERT_TRUE(live);
    (void)world.post({world.applied_events()[0]});
    world.tick();
    EXPECT_TRUE(world.runtime.window_shown);
    ASSERT_EQ(world.controller->next_deadline(), world.now + 3000);
    world.backend.clear_calls();
    // One short of the deadline nothing may happen. The single step after it reaches now + 3000
    // exactly, which already counts as expired.
    world.now += 2999;
    world.tick();
    EXPECT_EQ(world.count("update_placement"), 0u);
    world.now += 1;
    world.tick();
    const auto placements = world.calls_of("update_placement");
    ASSERT_EQ(placements.size(), 1u);
    EXPECT_EQ(placements[0].placement,
              (PlacementUpdate{live->generation, 1, live->toolbar_ticket}));
    EXPECT_TRUE(world.runtime.window_shown);
    world.now += 5000;
    world.tick();
    EXPECT_EQ(world.count("update_placement"), 1u) << "given up once";
}

// A second skin replaces the first, and the backend confirms only that the old candidate window is
// hidden. The deadline then asks for the old toolbar, by the generation and ticket of the first
// publication, and does not ask again.
TEST(SkinControllerClock, TheRetireDeadlineAsksOnceForTheRoleNotAcknowledged) {
    SkinWorld world;
    const auto first = world.show_first_skin();
    ASSERT_TRUE(first);
    (void)world.post({Testing::display_event(2, 2)});
    ASSERT_TRUE(world.settle([&] { return world.count("stage") == 2; }));
    (void)world.post(world.staged_events());
    world.tick();
    // The new publication must have taken over before the old one's surfaces can be waited for.
    ASSERT_NE(world.store.load(), first);
    (void)world.post(world.applied_events());
    (void)world.post({world.hidden_events(*first)[0]});
    world.tick();
    world.backend.clear_calls();
    world.now += 3000;
    world.tick();
    const auto placements = world.calls_of("update_placement");
    ASSERT_EQ(placements.size(), 1u);
    EXPECT_EQ(placements[0].placement,
              (PlacementUpdate{first->generation, 1, first->toolbar_ticket}));
    world.now += 3000;
    world.tick();
    EXPECT_EQ(world.count("update_placement"), 1u);
}

// A staging the backend holds and never answers: the stage deadline retires it with
// interrupt, the transition deadline asks twice more, the second time giving up the
// shown surfaces of the same epoch.
TEST(SkinControllerClock, TheTransitionDeadlineFiresTwiceThenGivesUpTheShownSurfaces) {
    SkinWorld world;
    const auto first = world.show_first_skin();
    ASSERT_TRUE(first);
    ASSERT_TRUE(world.runtime.window_shown);
    (void)world.post({Testing::display_event(2, 2)});
    ASSERT_TRUE(world.settle([&] { return world.count("stage") == 2; }));
    world.backend.clear_calls();
    // Taken before the deadlines, so that only the refresh caused by giving up the surfaces is
    // counted.
    const int refreshes = world.runtime.refreshes;

    std::vector<bool> interrupts;
    for (int step = 0; step < 3; ++step) {
        world.now += 3000;
        world.tick();
        // Collects the flag of every retire call in order. As the calls are cleared after each
        // step, three entries at the end mean one retire for each expiry.
        for (const auto& call : world.calls_of("retire")) interrupts.push_back(call.interrupt);
        world.backend.clear_calls();
    }
    // The stage deadline interrupts, the first transition expiry only asks again, and the second
    // interrupts and gives up the surfaces.
    EXPECT_EQ(interrupts, (std::vector<bool>{true, false, true}));
    EXPECT_FALSE(world.runtime.window_shown);
    EXPECT_EQ(world.runtime.refreshes, refreshes + 1);
    EXPECT_FALSE(world.controller->intent_matches(world.intent_on(0, 0, 0)))
        << "the presented records are cleared";
    world.now += 3000;
    world.tick();
    EXPECT_TRUE(world.calls_of("retire").empty()) << "disarmed after its second expiry";
}

// next_deadline merges the backend's own deadline with the controller's and returns the earlier
// one. With neither there is no deadline at all, and not a zero, which would mean one already due.
TEST(SkinControllerClock, TheEarliestDeadlineIncludesTheBackendsOwn) {
    SkinWorld world;
    EXPECT_FALSE(world.controller->next_deadline().has_value());
    world.backend.answer_deadline(4242);
    EXPECT_EQ(world.controller->next_deadline(), 4242u);
    world.tick();
    (void)world.post({Testing::display_event(1, 1)});
    ASSERT_TRUE(world.settle([&] { return world.count("stage") == 1; }));
    // Staging armed a deadline of now + 3000. Taking the minimum here keeps the check right
    // wherever the world's clock starts.
    EXPECT_EQ(world.controller->next_deadline(), std::min<std::uint64_t>(4242, world.now + 3000));
}

}  // namespace
}  // namespace Tesselink::Linux
