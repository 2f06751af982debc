// The skin generation cycle over the real skin source and preparation worker, with the
// recording backend answering like a display backend.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/sha256.h"
#include "skin/prepared_native_skin.h"
#include "ui/tests/skin_controller_harness.h"

namespace Tesselink::Linux {
namespace {

using Testing::SkinWorld;

TEST(SkinControllerCycle, TheFirstDisplayEventStagesOneSkinThatBothAppliedEventsConfirm) {
    SkinWorld world;
    world.save_preferences(Testing::kThemeId);
    Peers::ClientSkinRequest wanted;
    wanted.guid = Testing::kThemeId;
    wanted.hash = sha256_hex(Testing::fixture_theme_bytes());
    ASSERT_TRUE(world.client.prepare_directory());
    wanted.nonce = world.client.write_request(wanted);
    ASSERT_FALSE(wanted.nonce.empty());

    world.tick();
    EXPECT_EQ(world.count("stage"), 0u) << "nothing is prepared before the display is known";
    ASSERT_EQ(world.post({Testing::display_event(1, 1)}), std::vector<bool>{true});
    ASSERT_TRUE(world.settle([&] { return world.count("stage") == 1; }));
    const auto staged = world.calls_of("stage").front().publication;
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->generation, 1u);
    EXPECT_EQ(staged->candidate_ticket.id, 0u);
    EXPECT_FALSE(world.store.load()) << "nothing is live before both roles are staged";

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
    ASSERT_EQ(world.runtime.pages.size(), 1u);
    EXPECT_EQ(world.runtime.pages[0],
              (std::pair<int, unsigned>(configuration.candidate_count,
                                        static_cast<unsigned>(configuration.window_kind))));
    EXPECT_EQ(world.runtime.publications, 1);

    (void)world.post(world.applied_events());
    world.tick();
    EXPECT_TRUE(world.runtime.window_shown);
    EXPECT_EQ(world.client.wait_for_outcomes(wanted, 30000), (std::vector<std::int32_t>{2, 2}));
    EXPECT_FALSE(world.controller->next_deadline().has_value()) << "idle after a confirmation";
}

}  // namespace
}  // namespace Tesselink::Linux
