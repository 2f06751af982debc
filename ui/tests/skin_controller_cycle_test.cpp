// The skin generation cycle over the real skin source and preparation worker, with the
// recording backend answering like a display backend.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "skin/prepared_native_skin.h"
#include "skin/toolbar_settings_store.h"
#include "ui/tests/skin_controller_harness.h"

namespace Tesselink::Linux {
namespace {

using Testing::SkinWorld;

// Walks one generation through its states in order: prepared, staged for both roles, live in the
// store, then confirmed by both applied events. Each assertion before a post shows that the next
// state is not reached early.
TEST(SkinControllerCycle, TheFirstDisplayEventStagesOneSkinThatBothAppliedEventsConfirm) {
    SkinWorld world;
    world.save_preferences(Testing::kThemeId);
    Peers::ClientSkinRequest wanted;
    wanted.guid = Testing::kThemeId;
    wanted.hash = sha256_hex(Testing::fixture_theme_bytes());
    // The directory has to exist before the request is written, and the request has to be there
    // before the skin is captured.
    ASSERT_TRUE(world.client.prepare_directory());
    wanted.nonce = world.client.write_request(wanted);
    ASSERT_FALSE(wanted.nonce.empty());

    world.tick();
    EXPECT_EQ(world.count("stage"), 0u) << "nothing is prepared before the display is known";
    ASSERT_EQ(world.post({Testing::display_event(1, 1)}), std::vector<bool>{true});
    // The worker prepares the skin on its own thread, so the stage call arrives some time after
    // the event was accepted.
    ASSERT_TRUE(world.settle([&] { return world.count("stage") == 1; }));
    const auto staged = world.calls_of("stage").front().publication;
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->generation, 1u);
    // A ticket is not known at staging. It comes with the staged event and is put into the live
    // publication at the cutover.
    EXPECT_EQ(staged->candidate_ticket.id, 0u);
    EXPECT_FALSE(world.store.load()) << "nothing is live before both roles are staged";

    // Index 0 is the candidate window and index 1 the toolbar, as the ticket comparisons below
    // show.
    auto staged_events = world.staged_events();
    (void)world.post({staged_events[0]});
    world.tick();
    EXPECT_FALSE(world.store.load()) << "one role staged is no cutover";
    (void)world.post({staged_events[1]});
    world.tick();
    const auto live = world.store.load();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->generation, 1u);
    EXPECT_EQ(live->candidate_ticket, staged_events[0].ticket);
    EXPECT_EQ(live->toolbar_ticket, staged_events[1].ticket);
    EXPECT_EQ(live->candidate_resource, world.resources[0]);
    const auto& configuration = live->prepared->configuration;
    // The page is set once, at the cutover, from the configuration of the prepared skin; the
    // runtime then publishes its candidate state once.
    ASSERT_EQ(world.runtime.pages.size(), 1u);
    EXPECT_EQ(world.runtime.pages[0],
              (std::pair<int, unsigned>(configuration.candidate_count,
                                        static_cast<unsigned>(configuration.window_kind))));
    EXPECT_EQ(world.runtime.publications, 1);

    (void)world.post(world.applied_events());
    world.tick();
    // The runtime learns that the window is shown from the applied events, not from the cutover.
    EXPECT_TRUE(world.runtime.window_shown);
    // One outcome for each role. The failure test below expects {1, 1} together with a receipt
    // whose success is false.
    EXPECT_EQ(world.client.wait_for_outcomes(wanted, 30000), (std::vector<std::int32_t>{2, 2}));
    EXPECT_FALSE(world.controller->next_deadline().has_value()) << "idle after a confirmation";
}

}  // namespace
}  // namespace Tesselink::Linux

namespace Tesselink::Linux {
namespace {

using Testing::SkinWorld;

// A request of the outside client for the skin `guid`, in place before the capture.
Peers::ClientSkinRequest request_skin(SkinWorld& world, const std::string& guid,
                                      const std::string& hash) {
    Peers::ClientSkinRequest wanted;
    wanted.guid = guid;
    wanted.hash = hash;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(world.client.prepare_directory());
    wanted.nonce = world.client.write_request(wanted);
    EXPECT_FALSE(wanted.nonce.empty());
    return wanted;
}

TEST(SkinControllerCycle, ASkinChangedInThePreferencesIsStagedBesideTheShownOneThatThenRetires) {
    SkinWorld world;
    // Watching must be on before the preferences change: no new display is posted in this test, so
    // the watch is what starts the second preparation.
    ASSERT_TRUE(world.source->start_watching());
    const auto first = world.show_first_skin();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->prepared->skin->builtin) << "no preferences: the default skin";

    const auto wanted =
        request_skin(world, Testing::kThemeId, sha256_hex(Testing::fixture_theme_bytes()));
    // Saved after the request is in place, so that the capture this triggers finds the request.
    world.save_preferences(Testing::kThemeId);
    // The count includes the first skin's stage call, so 2 means one new staging.
    ASSERT_TRUE(world.settle([&] { return world.count("stage") == 2; }));
    EXPECT_EQ(world.store.load(), first) << "the old skin stays shown while the new one stages";
    const auto staged = world.calls_of("stage").back().publication;
    EXPECT_EQ(staged->generation, 2u);
    EXPECT_FALSE(staged->prepared->skin->builtin);

    (void)world.post(world.staged_events());
    world.tick();
    const auto second = world.store.load();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->generation, 2u);
    EXPECT_TRUE(world.controller->next_deadline().has_value()) << "the old one retires";
    (void)world.post(world.applied_events());
    // Both conditions end separately. The applied events settle the client's request, but the
    // retirement stays open until the old surfaces are reported hidden.
    world.tick();
    EXPECT_EQ(world.client.wait_for_outcomes(wanted, 30000), (std::vector<std::int32_t>{2, 2}));
    EXPECT_TRUE(world.controller->next_deadline().has_value()) << "until the backend hid it";

    (void)world.post(world.hidden_events(*first));
    world.tick();
    EXPECT_FALSE(world.controller->next_deadline().has_value());
    // Well past the 3000 that ends a retirement elsewhere in these tests. One still open would now
    // ask the backend for update_placement.
    world.now += 10000;
    world.tick();
    EXPECT_EQ(world.count("update_placement"), 0u) << "an acknowledged retirement asks nothing";
}

// Each failure of the cycle, reached once: the message goes into the client's receipt
// and the live generation stays on screen.
TEST(SkinControllerCycle, EachFailureIsReportedInTheReceiptAndLeavesTheLiveSkinShown) {
    using Fault = std::function<void(SkinWorld&, std::shared_ptr<const HostSkinPublication>)>;
    // A new display makes the controller prepare again for it.
    const auto restage = [](SkinWorld& world) {
        (void)world.post({Testing::display_event(2, 2)});
        // A failed ASSERT leaves only this lambda, and the case goes on after it; the list of
        // backend operations is there to explain the failure.
        ASSERT_TRUE(world.settle([&] { return world.count("stage") == 2; })) << [&] {
            std::string all;
            for (const auto& op : world.backend.operations()) all += op + " ";
            return all;
        }();
    };
    struct Case {
        const char* name;
        std::string message;
        Fault fault;
    };
    // The first row posts its display event itself and does not use restage, which waits for a
    // second stage call that a failed preparation never makes.
    const Case cases[] = {
        {"the preparation failed", kGenerationGuidDisagrees,
         [](SkinWorld& world, auto shown) {
             world.save_preferences(Testing::kOtherId);
             (void)world.post({Testing::display_event(2, 2)});
             EXPECT_EQ(world.store.load(), shown);
         }},
        {"the backend refused the staging", kStageQueueUnavailable,
         [&](SkinWorld& world, auto shown) {
             // Set before restage, because restage is what causes the call. The refused call is
             // still recorded, so the wait for a count of 2 ends.
             world.backend.answer_next("stage", {false});
             restage(world);
             world.tick();
             EXPECT_EQ(world.store.load(), shown);
         }},
        {"a staged resource was lost", kStagedResourceLost,
         [&](SkinWorld& world, auto shown) {
             restage(world);
             // The first role's resource is lost after its staged event was taken and before the
             // second completes the pair. The cutover must therefore look at both resources again
             // and not rely on the earlier event.
             auto events = world.staged_events();
             (void)world.post({events[0]});
             world.tick();
             world.resources[0]->store(false);
             (void)world.post({events[1]});
             world.tick();
             EXPECT_EQ(world.store.load(), shown);
         }},
        {"the runtime refused the page", kInputProjectionUnavailable,
         [&](SkinWorld& world, auto shown) {
             restage(world);
             // Turned off only now, since the first skin needed an accepted page for its own
             // cutover.
             world.runtime.accept_page = false;
             (void)world.post(world.staged_events());
             world.tick();
             EXPECT_EQ(world.store.load(), shown);
         }},
        {"the stage deadline passed", kStageDeadline,
         [&](SkinWorld& world, auto shown) {
             restage(world);
             // No staged event is posted, so the clock alone ends the staging. The unfinished pair
             // is then retired once, with interrupt set.
             world.now += 3000;
             world.tick();
             EXPECT_EQ(world.store.load(), shown);
             const auto retires = world.calls_of("retire");
             ASSERT_EQ(retires.size(), 1u);
             EXPECT_TRUE(retires[0].interrupt);
         }},
        {"the staging failed in the backend", kPairStageFailed,
         [&](SkinWorld& world, auto shown) {
             restage(world);
             NativeSkinBackendEvent failed;
             failed.kind = NativeSkinBackendEvent::kFailed;
             // The token ties the failure to the pair being staged; no ticket is given, as the
             // staging has not delivered one.
             failed.token = world.calls_of("stage").back().publication->token;
             (void)world.post({failed});
             world.tick();
             EXPECT_EQ(world.store.load(), shown);
         }},
        {"a shown surface was lost", kBackendLost,
         [&](SkinWorld& world, auto) {
             restage(world);
             (void)world.post(world.staged_events());
             world.tick();
             // Here the restaged pair has gone live, so the comparison is with this publication
             // and not with the first one.
             const auto live = world.store.load();
             NativeSkinBackendEvent failed;
             failed.kind = NativeSkinBackendEvent::kFailed;
             // Generation, role and ticket together name one shown surface. The toolbar's loss is
             // reported to the client, yet the publication stays in the store.
             failed.generation = live->generation;
             failed.role = 1;
             failed.ticket = live->toolbar_ticket;
             (void)world.post({failed});
             world.tick();
             EXPECT_EQ(world.store.load(), live);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SkinWorld world;
        const auto shown = world.show_first_skin();
        ASSERT_TRUE(shown);
        // Written after the first skin is shown, so the receipt concerns the second preparation,
        // which the fault disturbs.
        const auto wanted =
            c.message == kGenerationGuidDisagrees
                ? request_skin(world, Testing::kOtherId, sha256_hex(Testing::fixture_theme_bytes()))
                : request_skin(world, "", "");
        c.fault(world, shown);
        // The report reaches the skin source on a tick; the worker writes it.
        ASSERT_TRUE(world.settle([&] {
            // A timeout of 0 only polls. Waiting here would hold up the ticks that carry the
            // report to the skin source.
            return world.client.wait_for_outcomes(wanted, 0) == std::vector<std::int32_t>{1, 1};
        }));
        const auto receipt = world.client.read_receipt(wanted.nonce, "candidate");
        ASSERT_TRUE(receipt);
        EXPECT_FALSE(receipt->success);
        EXPECT_EQ(receipt->error, c.message);
    }
}

}  // namespace
}  // namespace Tesselink::Linux

namespace Tesselink::Linux {
namespace {

using Testing::SkinWorld;

// While the old skin retires nothing new is staged: the worker keeps the last result
// open until the retirement ends, and only then prepares for the newest display.
TEST(SkinControllerCycle, ADisplayChangeWhileTheOldSkinRetiresIsStagedOnceItIsGone) {
    SkinWorld world;
    const auto first = world.show_first_skin();
    ASSERT_TRUE(first);
    (void)world.post({Testing::display_event(2, 2)});
    ASSERT_TRUE(world.settle([&] { return world.count("stage") == 2; }));
    (void)world.post(world.staged_events());
    world.tick();
    ASSERT_NE(world.store.load(), first) << "the first skin now retires";
    (void)world.post({Testing::display_event(3, 3)});
    // Several ticks give a premature staging the chance to show itself.
    for (int i = 0; i < 3; ++i) world.tick();
    EXPECT_EQ(world.count("stage"), 2u);
    (void)world.post(world.hidden_events(*first));
    ASSERT_TRUE(world.settle([&] { return world.count("stage") == 3; }));
    // Revision 3 is the display posted during the retirement, so the result came from a fresh
    // preparation and not from one kept for display 2.
    EXPECT_EQ(world.calls_of("stage").back().publication->surfaces.candidate.revision, 3u);
}

// A backend that loses its display (the shell extension restarting) reports the shown
// pair lost, then hidden as it forgets it, and only then the new display: the pair
// retires at the next cutover with nothing left to acknowledge it. Its deadline ends
// it, and the skin after it is staged.
TEST(SkinControllerCycle, APairForgottenBeforeTheNextCutoverRetiresByItsDeadline) {
    SkinWorld world;
    const auto first = world.show_first_skin();
    ASSERT_TRUE(first);
    std::vector<NativeSkinBackendEvent> gone;
    // The outer loop runs over the kinds, so both surfaces are reported failed before either is
    // reported released.
    for (const auto kind :
         {NativeSkinBackendEvent::kFailed, NativeSkinBackendEvent::kSurfaceReleased}) {
        // The hidden events already name the first pair's surfaces; each copy only gets another
        // kind and the pair's token.
        for (auto event : world.hidden_events(*first)) {
            event.kind = kind;
            event.token = first->token;
            gone.push_back(std::move(event));
        }
    }
    (void)world.post(gone);
    world.tick();
    (void)world.post({Testing::display_event(2, 2)});
    ASSERT_TRUE(world.settle([&] { return world.count("stage") == 2; }));
    (void)world.post(world.staged_events());
    world.tick();
    ASSERT_NE(world.store.load(), first);
    (void)world.post(world.applied_events());
    // This confirms the second pair only. The first pair's release was reported before it began to
    // retire, and it is not reported again.
    world.tick();

    (void)world.post({Testing::display_event(3, 3)});
    for (int i = 0; i < 3; ++i) world.tick();
    EXPECT_EQ(world.count("stage"), 2u) << "the first pair still retires";
    // Reaches the retirement's deadline, the only thing left that can end it.
    world.now += 3000;
    ASSERT_TRUE(world.settle([&] { return world.count("stage") == 3; }));
    EXPECT_EQ(world.calls_of("stage").back().publication->surfaces.candidate.revision, 3u);
    // One call for each of the two roles of the first pair; a repeated release would make it more.
    EXPECT_EQ(world.count("update_placement"), 2u) << "both old surfaces released once";
}

TEST(SkinControllerCycle, NoCutoverWithTheRevisionCounterAtItsEnd) {
    SkinWorld world;
    world.tick();
    (void)world.post({Testing::display_event(1, 1)});
    ASSERT_TRUE(world.settle([&] { return world.count("stage") == 1; }));
    // Set between staging and the staged events, so it is the cutover that meets the limit. One
    // more step from the maximum would wrap an unsigned counter to 0, and revisions would run
    // backwards.
    world.controller->resume_revision_counter(std::numeric_limits<std::uint64_t>::max());
    (void)world.post(world.staged_events());
    world.tick();
    EXPECT_FALSE(world.store.load());
    // The refusal comes before the runtime is asked for a page, so no half-made cutover is left
    // there.
    EXPECT_TRUE(world.runtime.pages.empty());
}

TEST(SkinControllerCycle, AStagedEventForARoleWithATicketAndAnEqualDisplayChangeNothing) {
    SkinWorld world;
    world.tick();
    (void)world.post({Testing::display_event(1, 1)});
    ASSERT_TRUE(world.settle([&] { return world.count("stage") == 1; }));
    auto events = world.staged_events();
    NativeSkinBackendEvent again = events[0];
    // Same role and token, another ticket. Accepting it would replace the ticket already held and
    // break the comparison at the end.
    again.ticket.id += 100;
    (void)world.post({events[0], again});
    world.tick();
    (void)world.post({Testing::display_event(1, 1)});  // the display already held
    ASSERT_TRUE(world.settle([&] { return true; }));
    EXPECT_EQ(world.count("retire"), 0u) << "nothing restarted";
    (void)world.post({events[1]});
    world.tick();
    const auto live = world.store.load();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->candidate_ticket, events[0].ticket) << "the first ticket holds";
}

// A skin chosen in the menu that is not fully shown by the presentation deadline:
// its toolbar is given up and the choice is not saved; shown in time, it is.
TEST(SkinControllerCycle, AMenuChoiceNotShownInTimeIsReportedAndNotSaved) {
    // Both runs are the same up to the applied events, so the missing toolbar report alone decides
    // whether the choice is saved.
    for (const bool toolbar_shown : {true, false}) {
        SCOPED_TRACE(toolbar_shown ? "shown in time" : "the toolbar never shown");
        SkinWorld world;
        const auto first = world.show_first_skin();
        ASSERT_TRUE(first);
        ASSERT_TRUE(world.source->select_menu_skin(Testing::kThemeId));
        ASSERT_TRUE(world.settle([&] { return world.count("stage") == 2; }));
        (void)world.post(world.staged_events());
        world.tick();
        (void)world.post(world.hidden_events(*first));
        auto applied = world.applied_events();
        // The toolbar's event is the last one, so the candidate window is still reported shown and
        // the pair is only half confirmed.
        if (!toolbar_shown) applied.pop_back();
        (void)world.post(applied);
        world.tick();
        world.now += 3000;
        world.tick();
        // The first skin's surfaces were already reported hidden, so its retirement adds no call
        // here. The single one counted is the new toolbar being given up.
        EXPECT_EQ(world.count("update_placement"), toolbar_shown ? 0u : 1u);
        // The worker writes the outcome on its own thread; wait for the saved choice
        // or, when none is made, for the report's flush to have run.
        const auto saved = [&] { return load_toolbar_settings(world.config_path()).skin_guid; };
        if (toolbar_shown) {
            EXPECT_TRUE(world.settle([&] { return saved() == Testing::kThemeId; }));
        } else {
            // A further step of the clock, so that a report held back for a short time becomes
            // due.
            world.now += 10;
            for (int i = 0; i < 20; ++i) {
                // Read before the tick, so a wake raised during it ends the wait at once. With no
                // wakes at all the loop takes about one second, 20 times 50 ms.
                const int seen = world.wake->seen();
                world.tick();
                (void)world.wake->wait_beyond(seen, std::chrono::milliseconds(50));
            }
            EXPECT_EQ(saved(), "");
        }
    }
}

}  // namespace
}  // namespace Tesselink::Linux
