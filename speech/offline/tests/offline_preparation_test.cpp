/*
 * Drives prepare_offline and the model side of a round against the tone recogniser. Session calls
 * run on the owner loop through fixture.loop.run, while jobs posted to state->control and
 * state->cleanup look at or hold up the workers behind it. Preload results come back through
 * Outcomes; everything else is awaited with promises, gates or polling, so an order of events is
 * forced and not left to timing. The later tests put a real recogniser session into a round and
 * follow how an error, a full queue or the end of the owning session reaches it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "speech/offline/tests/offline_provider_support.h"
#include "speech/offline/tests/offline_round_support.h"

namespace Tesselink::Linux::Asr {
namespace {

using namespace OfflineTesting;
using Testing::CallLog;
using Testing::ControlledModel;
using Testing::kToneModelDir;
using Preparation = OfflineSession::State::Preparation;
using Round = OfflineSession::State::Round;

// Sets the two things a preload is refused without, the model folder and the punctuation test, and
// leaves online_factory alone. The refusal test starts from these settings and spoils one of them
// at a time.
OfflineSettings preload_settings(const std::filesystem::path& model = kToneModelDir) {
    OfflineSettings settings;
    settings.model_directory = model;
    settings.is_punctuation = &Testing::test_punctuation;
    return settings;
}

// Completions of preloads, kept in the order they came. Filled on the owner thread.
class Outcomes {
public:
    // The callback holds this object by plain pointer, so a test waits for every outcome it asked
    // for before it ends.
    std::function<void(const OfflinePreparationResult&)> completion(std::string name) {
        return [this, name](const OfflinePreparationResult& result) {
            std::lock_guard lock(mutex_);
            results_.emplace_back(name, result);
            changed_.notify_all();
        };
    }
    // The count is checked under the lock before sleeping, so a completion that came before the
    // call still counts. False once the deadline passes.
    [[nodiscard]] bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline(), [&] { return results_.size() >= count; });
    }
    // Returns a copy, so callers can index it without the lock while further completions arrive.
    [[nodiscard]] std::vector<std::pair<std::string, OfflinePreparationResult>> results() {
        std::lock_guard lock(mutex_);
        return results_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, OfflinePreparationResult>> results_;
};

TEST(OfflinePreparation, APreloadLoadsTheModelAndReportsOnTheOwnerThread) {
    // Declared before the fixture because the library reads the log's environment variable when a
    // context is created.
    const CallLog calls;
    RoundFixture fixture;
    Outcomes outcomes;
    ASSERT_TRUE(fixture.loop.run([&] {
        return fixture.session().prepare_offline(preload_settings(), outcomes.completion("one"));
    }));
    ASSERT_TRUE(outcomes.wait_for(1));
    const auto [name, result] = outcomes.results()[0];
    EXPECT_TRUE(result.loaded);
    EXPECT_FALSE(result.superseded);
    EXPECT_EQ(result.error_text, u"");
    // Reported and pruned; the model stays loaded for the next round.
    ASSERT_TRUE(wait_until([&] {
        // Polled, since the completion may be seen before the entry has left the list. The list is
        // shared between threads and needs its mutex.
        std::lock_guard lock(fixture.state->preparations_mutex);
        return fixture.state->preparations.empty();
    }));
    std::promise<bool> held;
    // The provider is looked at from a control job because control jobs are also where it gets
    // loaded; the promise carries the answer back to the test thread.
    ASSERT_TRUE(fixture.state->control.post(
        [&] { held.set_value(static_cast<bool>(fixture.state->provider)); }));
    EXPECT_TRUE(held.get_future().get());
    EXPECT_TRUE(calls.has("run"));
}

TEST(OfflinePreparation, ASecondPreloadSupersedesTheFirst) {
    const ControlledModel slow(R"({"load_delay_ms": 60000})");
    RoundFixture fixture;
    Outcomes outcomes;
    // Both calls share one owner task. Completions need the owner thread too, so the first cannot
    // be reported before the second is listed.
    fixture.loop.run([&] {
        ASSERT_TRUE(fixture.session().prepare_offline(preload_settings(slow.path()),
                                                      outcomes.completion("first")));
        ASSERT_TRUE(
            fixture.session().prepare_offline(preload_settings(), outcomes.completion("second")));
    });
    // The first would load for a minute: only its cancel at the next pass ends it.
    ASSERT_TRUE(outcomes.wait_for(2));
    // Keyed by name because the test does not fix which of the two completions comes first.
    std::map<std::string, OfflinePreparationResult> by_name;
    for (const auto& [name, result] : outcomes.results()) by_name[name] = result;
    // The whole result is compared with a default one that differs only in superseded, so an
    // unexpected error text would show as well.
    OfflinePreparationResult superseded;
    superseded.superseded = true;
    EXPECT_EQ(by_name["first"], superseded);
    EXPECT_TRUE(by_name["second"].loaded);
    EXPECT_FALSE(by_name["second"].superseded);
}

TEST(OfflinePreparation, PreloadRefusalsNeverCallTheCompletion) {
    // Either function may be empty and is then skipped: setup arranges the session's state, change
    // spoils the settings.
    struct Case {
        const char* name;
        std::function<void(OfflineSettings&)> change;
        std::function<void(RoundFixture&)> setup;
    };
    const Case cases[] = {
        {"an online round's settings",
         [](OfflineSettings& s) {
             s.online_factory = [](NativeRecognitionEvents) {
                 return std::shared_ptr<NativeRecognitionSession>();
             };
         },
         {}},
        {"no model folder", [](OfflineSettings& s) { s.model_directory.clear(); }, {}},
        {"no punctuation test", [](OfflineSettings& s) { s.is_punctuation = nullptr; }, {}},
        {"sixteen listed",
         {},
         [](RoundFixture& f) {
             // Fills the list to its limit: i runs from 0 to 15, which makes 16 entries, and the
             // preload under test would be the seventeenth.
             std::lock_guard lock(f.state->preparations_mutex);
             for (int i = 0; i < 16; ++i) {
                 f.state->preparations.push_back(std::make_shared<Preparation>());
             }
         }},
        {"a round not settled",
         {},
         [](RoundFixture& f) {
             // The round is pushed straight into the list, without begin, so nothing is under way
             // that could settle it. Rounds belong to the owner thread, hence the loop.
             f.loop.run([&] {
                 auto round = std::make_shared<Round>();
                 round->snapshot.id = 990;
                 f.state->rounds.push_back(round);
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoundFixture fixture;
        if (c.setup) c.setup(fixture);
        OfflineSettings settings = preload_settings();
        if (c.change) c.change(settings);
        bool called = false;
        // The sentinel moves into the completion, so the weak pointer expires only once every copy
        // of that completion is gone. This shows that a refusal drops the callback and does not
        // keep it for later.
        auto sentinel = std::make_shared<int>(0);
        const std::weak_ptr<int> watch = sentinel;
        EXPECT_FALSE(fixture.loop.run([&] {
            return fixture.session().prepare_offline(
                std::move(settings), [&called, sentinel = std::move(sentinel)](
                                         const OfflinePreparationResult&) { called = true; });
        }));
        EXPECT_TRUE(watch.expired());
        // The session is ended before the flag is read, so a completion delivered during teardown
        // would be caught too.
        fixture.destroy();
        EXPECT_FALSE(called);
    }
}

TEST(OfflinePreparation, APreloadErrorCarriesTheRecognisersText) {
    // The control makes the recogniser report kind 1 with detail 0, which has to arrive as
    // kLanguageUnsupportedText.
    const ControlledModel failing(R"({"error": {"kind": 1, "detail": 0}})");
    RoundFixture fixture;
    Outcomes outcomes;
    ASSERT_TRUE(fixture.loop.run([&] {
        return fixture.session().prepare_offline(preload_settings(failing.path()),
                                                 outcomes.completion("failing"));
    }));
    ASSERT_TRUE(outcomes.wait_for(1));
    const OfflinePreparationResult result = outcomes.results()[0].second;
    EXPECT_FALSE(result.loaded);
    EXPECT_EQ(result.error_text, kLanguageUnsupportedText);
}

TEST(OfflinePreparation, IdleReleaseWaitsForAPreloadStillLoading) {
    const ControlledModel slow(R"({"load_delay_ms": 60000})");
    RoundFixture fixture;
    Outcomes outcomes;
    ASSERT_TRUE(fixture.loop.run([&] {
        return fixture.session().prepare_offline(preload_settings(slow.path()),
                                                 outcomes.completion("slow"));
    }));
    // Refused outright while the preload is listed, so an empty callback is enough here.
    EXPECT_FALSE(fixture.loop.run([&] { return fixture.session().release_idle_resources({}); }));
    // Superseded by a round; its cancel ends the load.
    EXPECT_NE(fixture.begin(), 0U);
    ASSERT_TRUE(outcomes.wait_for(1));
    EXPECT_TRUE(outcomes.results()[0].second.superseded);
}

TEST(OfflinePreparation, APreloadBetweenAReleaseAndItsHandOverKeepsTheModel) {
    const CallLog calls;
    RoundFixture fixture;
    Outcomes outcomes;
    ASSERT_TRUE(fixture.loop.run([&] {
        return fixture.session().prepare_offline(preload_settings(), outcomes.completion("first"));
    }));
    ASSERT_TRUE(outcomes.wait_for(1));
    // A release is refused while a preload is listed, so the first must be gone from the list
    // before the release below can be accepted.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(fixture.state->preparations_mutex);
        return fixture.state->preparations.empty();
    }));
    // Holds the control worker inside a job. Whatever is posted to it from here on waits until the
    // gate opens, which leaves time for the second preload to arrive after the release.
    Gate gate;
    ASSERT_TRUE(fixture.state->control.post(gate.job()));
    ASSERT_TRUE(gate.wait_entered());
    std::promise<bool> released;
    // A failed ASSERT in here leaves only the lambda, so the gate below is still opened and the
    // worker is not left blocked.
    fixture.loop.run([&] {
        ASSERT_TRUE(fixture.session().release_idle_resources(
            [&released](bool taken) { released.set_value(taken); }));
        ASSERT_TRUE(
            fixture.session().prepare_offline(preload_settings(), outcomes.completion("second")));
    });
    gate.open.set_value();
    std::future<bool> taken = released.get_future();
    ASSERT_EQ(taken.wait_for(deadline()), std::future_status::ready);
    // The release was accepted but must report that it took nothing, because the later preload
    // wants the model. The missing release_model line below confirms it from the library's side.
    EXPECT_FALSE(taken.get());
    ASSERT_TRUE(outcomes.wait_for(2));
    // Index 1 is surely the second preload: the first was awaited before the second was asked for.
    EXPECT_TRUE(outcomes.results()[1].second.loaded);
    EXPECT_FALSE(calls.has("release_model"));
}

// A round with the tone recogniser's session, as the capture path makes it.
struct ToneRound {
    // May be set while session is null, when opening failed part of the way; callers check
    // session.
    std::shared_ptr<Round> round;
    // A second reference beside round->session. Tests that need the round to hold the last one
    // reset this first.
    std::shared_ptr<NativeRecognitionSession> session;
};

// Begins a round, waits until its capture is queued, then opens the recogniser session in a
// control job and stores it in the round. The fixture keeps captures queued, so this helper stands
// in for the capture path. The session is not started.
ToneRound open_tone_round(RoundFixture& fixture, const std::filesystem::path& model) {
    OfflineSettings settings = preload_settings(model);
    ToneRound made;
    made.round = fixture.begin_round(std::move(settings));
    if (!made.round || !fixture.wait_prepared(made.round)) return made;
    std::promise<std::shared_ptr<NativeRecognitionSession>> opened;
    const auto state = fixture.state;
    const auto round = made.round;
    // The promise is captured by reference, which holds because this function does not return
    // before the job has set it. A refused post returns early instead of waiting for a value that
    // would not come.
    if (!state->control.post([&opened, state, round] {
            std::u16string error;
            const auto provider = state->load_provider(&error);
            NativeRecognitionEvents events;
            // The state is held weakly: it lists the round, the round holds the session, and a
            // strong reference from the session's handler would close a cycle.
            events.on_failure = [weak = std::weak_ptr(state), round](std::u16string text) {
                if (const auto alive = weak.lock()) alive->fail(round, std::move(text), 0);
            };
            auto session =
                provider ? state->make_offline_session(round, *provider, events) : nullptr;
            if (session) {
                std::lock_guard lock(round->session_mutex);
                round->session = session;
            }
            // Set even when the provider or session is null, otherwise the get below would wait
            // forever.
            opened.set_value(session);
        })) {
        return made;
    }
    made.session = opened.get_future().get();
    return made;
}

TEST(OfflinePreparation, AProviderErrorReachesTheRoundAsItsMessage) {
    const ControlledModel failing(R"({"error": {"kind": 1, "detail": 0}})");
    RoundFixture fixture;
    const ToneRound tone = open_tone_round(fixture, failing.path());
    ASSERT_TRUE(tone.session);
    tone.session->start();
    // The failure travels from the recogniser through on_failure and fail to the snapshot, which
    // is read on the owner thread.
    ASSERT_TRUE(fixture.wait_owner([&] { return !tone.round->snapshot.message.empty(); }));
    fixture.loop.run([&] {
        EXPECT_EQ(tone.round->snapshot.message, kLanguageUnsupportedText);
        EXPECT_TRUE(tone.round->failed.load());
    });
}

TEST(OfflinePreparation, AFullCleanupQueueDelaysARoundsReleaseAndNeverLosesIt) {
    RoundFixture fixture;
    const auto state = fixture.state;
    ToneRound tone = open_tone_round(fixture, kToneModelDir);
    ASSERT_TRUE(tone.session);
    tone.session->start();
    tone.session->finish();
    // Leaves round->session as the remaining reference, so the check at the end is about the
    // round's own release.
    tone.session.reset();
    Gate gate;
    ASSERT_TRUE(state->cleanup.post(gate.job()));
    // The gate's job must be running, and so off the queue, before the filling starts; the
    // kMaxJobs empty jobs then take up all the room.
    ASSERT_TRUE(gate.wait_entered());
    for (std::size_t i = 0; i < OfflineThreads::kMaxJobs; ++i)
        ASSERT_TRUE(state->cleanup.post([] {}));
    const auto round = tone.round;
    std::promise<void> asked;
    ASSERT_TRUE(state->control.post([&] {
        state->retire_model(round);
        asked.set_value();
    }));
    asked.get_future().wait();
    // Every pass tries it again; the worker stays full meanwhile.
    std::promise<bool> waiting;
    // A job posted after the retire sees its result. Comparing the whole list also proves that
    // repeated tries do not list the round twice.
    ASSERT_TRUE(state->control.post([&] {
        waiting.set_value(state->model_retries == std::vector<std::shared_ptr<Round>>{round});
    }));
    EXPECT_TRUE(waiting.get_future().get());
    // Cancelling must not pass the model off as closed while its cleanup still cannot be queued.
    fixture.loop.run([&] {
        fixture.session().cancel(round->id());
        EXPECT_FALSE(round->model_closed);
    });
    // The round's end is marked while the gate is still shut, so the pending model release is what
    // keeps the round listed.
    state->mark_ended(round, true, false);
    gate.open.set_value();
    // Tried again once the worker had room: joined there, dropped, and the round goes.
    ASSERT_TRUE(fixture.wait_removed(round->id()));
    std::lock_guard lock(round->session_mutex);
    EXPECT_FALSE(round->session);
    EXPECT_FALSE(state->model_retries_waiting.load());
}

TEST(OfflinePreparation, RetireCancelsAndReleasesTheSessionsOfQueuedRounds) {
    const CallLog calls;
    RoundFixture fixture;
    ToneRound tone = open_tone_round(fixture, kToneModelDir);
    ASSERT_TRUE(tone.session);
    // Waits for audio that never comes: only a cancel ends its run.
    tone.session->start();
    tone.session.reset();
    fixture.destroy();
    // The test's own reference keeps the round readable after the session that listed it is gone.
    std::lock_guard lock(tone.round->session_mutex);
    EXPECT_FALSE(tone.round->session);
    EXPECT_TRUE(calls.has("cancel"));
    EXPECT_TRUE(calls.has("run end"));
    const std::vector<std::string> lines = calls.lines();
    const auto cancel = std::find(lines.begin(), lines.end(), "cancel");
    const auto released = std::find(lines.begin(), lines.end(), "release_model");
    // A missing "cancel" gives the end iterator, which is less than nothing, so this fails. A
    // missing "release_model" would let it pass, hence the next check.
    EXPECT_LT(cancel, released);
    EXPECT_NE(released, lines.end());
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
