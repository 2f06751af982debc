/*
 * Walks the host's cloud driver through single lookups, with the engine's typed text on one side
 * and a loopback service on the other. The tests pass the time in themselves: update arms a
 * deadline for the typed text, and poll sends the request once that time is reached. The answer
 * comes back asynchronously and announces itself by a wake, after which apply_results hands the
 * phrases to the engine.
 */
#include "host/host_cloud_candidates.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/cloud_candidate_query.h"
#include "engine/tests/cloud_test_engine.h"
#include "engine/tests/cloud_test_support.h"
#include "tests/peers/cloud_service_peer.h"

namespace Tesselink::Linux {
namespace {

using input_engine::testing::CloudConfigDir;
using input_engine::testing::CloudOutcomes;
using input_engine::testing::CloudTestEngine;
using Peers::CloudServicePeer;

constexpr std::int64_t kMs = 1'000'000;

// Echoes the asked text with a suffix, so "ni" comes back as "ni one" and a phrase shows which
// request it answers.
std::string answer_for(const CloudServicePeer::Request& request) {
    const std::string text = nlohmann::json::parse(request.body).at("text");
    return CloudServicePeer::ok_answer(
        nlohmann::json{{"status", 0}, {"phrases", {{{"text", text + " one"}}}}}.dump());
}

// The kind beside each text tells the engine's own "ni" (0) from the service's "ni one" (2).
std::vector<std::pair<std::string, int>> shown(CloudTestEngine& engine) {
    std::vector<std::pair<std::string, int>> list;
    for (const auto& c : engine.candidates(0, 5)) list.emplace_back(c.text, c.kind);
    return list;
}

// The runtime's view of the driver, over the real query and a loopback service.
class HostCloudDriver : public ::testing::Test {
protected:
    CloudConfigDir config;
    CloudOutcomes wakes;
    CloudTestEngine engine;
    std::int64_t now = 1000 * kMs;
    // Declared last so that it is destroyed first: its wake callback uses `wakes`.
    std::unique_ptr<INativeCloudDriver> driver;

    void make_driver(std::string config_path) {
        // The path is captured by value, since the factory may run after this call has returned.
        driver = make_host_cloud_driver(
            [config_path] { return make_cloud_candidate_query(config_path); },
            [this] { wakes.wake(); });
    }
};

TEST_F(HostCloudDriver, ArmsAsksAtTheDeadlineAndHandsTheAnswerToTheEngine) {
    CloudServicePeer service({answer_for});
    make_driver(config.service(service.url()));

    EXPECT_EQ(driver->armed_deadline(), std::nullopt);
    engine.type("ni");
    EXPECT_FALSE(driver->update(engine, now));
    EXPECT_EQ(driver->armed_deadline(), now + 180 * kMs);
    EXPECT_EQ(driver->frame_state(2), 1);

    // Armed at 1000 ms, the deadline is 1180 ms: a poll at 1179 sends nothing.
    EXPECT_FALSE(driver->poll(engine, now + 179 * kMs));
    EXPECT_FALSE(driver->poll(engine, now + 180 * kMs));
    EXPECT_EQ(driver->armed_deadline(), std::nullopt);  // the request is out
    // Wait for the wake first; before it there may be no answer to apply.
    ASSERT_TRUE(wakes.wait_for(1));
    EXPECT_TRUE(driver->apply_results(engine));
    EXPECT_EQ(shown(engine), (std::vector<std::pair<std::string, int>>{{"ni", 0}, {"ni one", 2}}));
    EXPECT_EQ(driver->frame_state(2), 2);
    EXPECT_EQ(driver->frame_state(0), 0);
    ASSERT_EQ(service.requests().size(), 1u);

    // Cancelling leaves the phrases to the runtime, which resets the engine itself.
    const int clears = engine.clear_calls;
    driver->cancel(engine);
    EXPECT_EQ(engine.clear_calls, clears);
    EXPECT_TRUE(engine.has_cloud);
    EXPECT_EQ(driver->armed_deadline(), std::nullopt);
    EXPECT_FALSE(driver->apply_results(engine));
}

TEST_F(HostCloudDriver, WithoutAServiceNothingIsSentAndCloudPhrasesShowTheFailure) {
    CloudServicePeer service({answer_for});
    // The configuration names no service address; the peer runs only to show that nothing reaches
    // it.
    make_driver(config.write("TimeoutMs=200\n"));

    engine.type("ni");
    EXPECT_FALSE(driver->update(engine, now));
    EXPECT_FALSE(driver->poll(engine, now + 180 * kMs));
    EXPECT_EQ(driver->frame_state(2), 4);
    EXPECT_EQ(driver->armed_deadline(), std::nullopt);
    EXPECT_FALSE(driver->apply_results(engine));
    EXPECT_TRUE(service.requests().empty());
    // The failure state is there once poll returns, without a wake to announce it.
    EXPECT_TRUE(wakes.all().empty());
}

}  // namespace
}  // namespace Tesselink::Linux
