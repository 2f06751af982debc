// A round with a delivery target prepared again through the real preparation front,
// its worker and files: the voice context asked for on the round's lane, its age, and
// a full preparation queue.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "speech/offline/tests/offline_round_support.h"
#include "speech/preparation/default_native_session_preparation.h"
#include "speech/preparation/tests/preparation_tree.h"

namespace Tesselink::Linux::Asr {
namespace {

using namespace std::chrono_literals;
using namespace OfflineTesting;
using Kind = Tesselink::Asr::InteractionRequestKind;

// Base of the test's steady clock, which moves only when the test adds milliseconds to it.
const std::chrono::steady_clock::time_point kStart{std::chrono::hours(2000)};

// The fragment's text is what the first test searches for in the prepared voice context.
nlohmann::json voice_document() {
    return {{"target_valid", true},
            {"context_kind", "voice"},
            {"has_selection", false},
            {"status", "available"},
            {"fragments", {{{"source", "voice_draft_before"}, {"text", "会议纪要"}}}}};
}

// The offline session of the round tests, its `prepare` port forwarded to the real front.
class RoundPreparation {
public:
    RoundPreparation() : fixture([this](OfflineSessionPorts& ports) { adjust(ports); }) {
        fixture.loop.run([this] {
            DefaultNativeSessionPreparation::Callbacks callbacks;
            // Completions wait while the test holds them, as on a busy owner.
            callbacks.post = [this](std::function<void()> task) {
                {
                    std::lock_guard lock(held_mutex);
                    // The flag and the list are read under one lock because completions arrive
                    // from the worker thread. Returning true reports the task as accepted although
                    // it is only parked.
                    if (holding) {
                        held.push_back(std::move(task));
                        return true;
                    }
                }
                return post(std::move(task));
            };
            NativePreparationWorker::Ports ports;
            // The port holds its own reference to the counter, so reading the time does not go
            // through this object.
            ports.clocks.steady_now = [clock = clock] { return kStart + clock->load() * 1ms; };
            front = std::make_unique<DefaultNativeSessionPreparation>(
                tree.paths, tree.metadata, std::move(callbacks), std::move(ports));
            // A begin reply with a target makes the round a targeted one, and that is what sends
            // it through the `prepare` port again.
            fixture.script[Kind::begin] = EditorScript{.has_target = true};
        });
    }
    ~RoundPreparation() {
        // The front is used on the owner thread, so it is destroyed there as well, while the loop
        // still runs. Tasks still parked are then dropped without being run.
        fixture.loop.run([this] { front.reset(); });
        std::lock_guard lock(held_mutex);
        held.clear();
    }
    RoundPreparation(const RoundPreparation&) = delete;
    RoundPreparation& operator=(const RoundPreparation&) = delete;

    // A session captured for a round to begin with.
    std::optional<NativePreparedSpeechSession> captured() {
        std::optional<NativeSpeechPreparationResult> result;
        fixture.loop.run([&] {
            EXPECT_TRUE(front->capture(
                [&result](NativeSpeechPreparationResult answer) { result = std::move(answer); }));
        });
        // Empty both when no answer came in time and when the answer carried no session.
        if (!fixture.wait_owner([&] { return result.has_value(); })) return std::nullopt;
        return result->session;
    }
    // The session's settings with a model folder that is never opened.
    static OfflineSettings round_settings(const NativePreparedSpeechSession& session) {
        OfflineSettings settings = session.settings;
        settings.model_directory = offline_settings().model_directory;
        return settings;
    }
    // Turning the hold off takes the parked tasks out under the lock but posts them after
    // releasing it, in the order they arrived. A completion that comes in later goes straight to
    // the loop.
    void hold(bool on) {
        std::vector<std::function<void()>> released;
        {
            std::lock_guard lock(held_mutex);
            holding = on;
            if (!on) released.swap(held);
        }
        for (auto& task : released) (void)post(std::move(task));
    }

    Testing::PreparationTree tree;
    // Atomic and shared, because the owner thread moves it on while the front's clock port may
    // read it from the worker.
    std::shared_ptr<std::atomic<std::int64_t>> clock =
        std::make_shared<std::atomic<std::int64_t>>(0);
    // Owner thread.
    std::int64_t reply_delay_ms = 0;
    std::vector<InteractionRequest> voice_requests;
    std::vector<NativeSpeechPreparationResult> prepared;
    // The fixture's own post port, saved by adjust(); both the completions and the voice replies
    // reach the owner loop through it.
    std::function<bool(std::function<void()>)> post;
    std::unique_ptr<DefaultNativeSessionPreparation> front;
    // The front's completions the test holds back; the worker posts them.
    std::mutex held_mutex;
    bool holding = false;
    std::vector<std::function<void()>> held;
    // Declared last, so it is built after and destroyed before the members that its ports reach
    // through `this`.
    RoundFixture fixture;

private:
    void adjust(OfflineSessionPorts& ports) {
        post = ports.post;
        // The editor side answers the voice context on the owner loop, the clock moved
        // on by the reply's delay.
        auto editor = ports.interaction.exchange;
        // The original exchange was copied out first; the wrapper passes every other request kind
        // on to it and would call itself without that copy.
        ports.interaction.exchange = [this, editor](
                                         const InteractionRequest& request,
                                         std::function<void(const InteractionResult&)> reply) {
            if (request.kind != Kind::voice_context) {
                editor(request, std::move(reply));
                return;
            }
            voice_requests.push_back(request);
            // The clock moves before the reply is posted, so the front sees an answer that is
            // already `reply_delay_ms` old.
            clock->fetch_add(reply_delay_ms);
            InteractionResult result;
            result.ok = true;
            result.scene = voice_document();
            (void)post([reply = std::move(reply), result] { reply(result); });
        };
        ports.prepare = [this](const OfflineSnapshot& round, const OfflineSettings& settings,
                               Tesselink::Asr::InteractionExchange lane,
                               std::function<void(std::optional<OfflineSettings>)> done) {
            // There is no front before the constructor has made it or after the destructor has
            // reset it; a call then gets no answer.
            if (!front) return;
            front->prepare(round, settings, std::move(lane),
                           [this, done = std::move(done)](NativeSpeechPreparationResult result) {
                               // Recorded before the settings are moved out below; the other way
                               // round the tests would inspect a moved-from session.
                               prepared.push_back(result);
                               if (result.session)
                                   done(std::move(result.session->settings));
                               else
                                   done(std::nullopt);
                           });
        };
    }
};

// Lateness costs the round only its context: with the reply at once the text is found in it, with
// 200 ms it is missing, and the preparation succeeds in both cases.
TEST(RoundPreparation, ATargetedRoundAsksForItsVoiceContextOnItsOwnLane) {
    struct Case {
        const char* name;
        std::int64_t reply_delay_ms;
        bool context_wanted;
    };
    const Case cases[] = {
        {"a reply at once", 0, true},
        {"a reply 200 ms late", 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoundPreparation world;
        const std::optional<NativePreparedSpeechSession> session = world.captured();
        ASSERT_TRUE(session.has_value());
        // Set on the owner thread, where the exchange reads it, and before the round begins.
        world.fixture.loop.run([&] { world.reply_delay_ms = c.reply_delay_ms; });
        const auto round = world.fixture.begin_round(world.round_settings(*session));
        ASSERT_TRUE(round);
        ASSERT_TRUE(world.fixture.wait_prepared(round));
        world.fixture.loop.run([&] {
            // Exactly one request also shows that the earlier capture asked for no voice context.
            // The assertion guards the indexing below, though it leaves only this lambda.
            ASSERT_EQ(world.voice_requests.size(), 1u);
            EXPECT_EQ(world.voice_requests[0].session, round->snapshot.session_id);
            EXPECT_FALSE(world.voice_requests[0].include_non_voice);
            // Preparing again must not begin a second interaction with the editor.
            EXPECT_EQ(world.fixture.requests_of(Kind::begin).size(), 1u);
            ASSERT_EQ(world.prepared.size(), 1u);
            ASSERT_TRUE(world.prepared[0].session) << world.prepared[0].error;
            const NativePreparedSpeechSession& again = *world.prepared[0].session;
            EXPECT_EQ(again.voice_context.find("会议纪要") != std::string::npos, c.context_wanted);
            // The round keeps the very snapshot the session was captured with, along with its
            // generation.
            EXPECT_EQ(round->settings.snapshot, session->snapshot);
            EXPECT_EQ(round->settings.snapshot_generation, session->settings.snapshot_generation);
        });
    }
}

// The session is captured before the hold starts, as its own completion would otherwise be parked.
// The eight captures then stay outstanding, and the round's request is the one too many.
TEST(RoundPreparation, ARoundBegunWhileEightRequestsAreQueuedFails) {
    RoundPreparation world;
    const std::optional<NativePreparedSpeechSession> session = world.captured();
    ASSERT_TRUE(session.has_value());
    world.hold(true);
    world.fixture.loop.run([&] {
        for (int i = 0; i < 8; ++i)
            EXPECT_TRUE(world.front->capture([](NativeSpeechPreparationResult) {})) << i;
    });
    const auto round = world.fixture.begin_round(world.round_settings(*session));
    ASSERT_TRUE(round);
    // The refusal arrives while completions are still held, so it does not pass through the held
    // post.
    ASSERT_TRUE(world.fixture.wait_owner([&] { return !world.prepared.empty(); }));
    world.fixture.loop.run([&] {
        // The voice context is asked for before the full queue turns the round down.
        EXPECT_EQ(world.voice_requests.size(), 1u);
        EXPECT_FALSE(world.prepared[0].session);
        EXPECT_EQ(world.prepared[0].error, kPreparationQueueFull);
        EXPECT_EQ(round->snapshot.phase, OfflinePhase::failed);
        EXPECT_EQ(round->snapshot.message, kPreparationFailedText);
        EXPECT_FALSE(round->prepared);
    });
    // Lets the eight parked completions go to the loop before the world is torn down.
    world.hold(false);
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
