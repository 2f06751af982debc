/*
 * Drives the handwriting Worker from the panel's side: open a session key, submit or withdraw
 * drawings, then poll for model and recognition events. All but one of the tests run on a fake
 * backend, whose FakeControl is shared with the test so that it can hold a load or a recognition
 * at a known point and count the calls. One test loads the installed model, and the last couples
 * the worker with a PanelSession and a CommitLedger. A submit is refused until its session is
 * open, and taken events are gone, so each expected event count depends on what earlier polls
 * removed.
 */
#include "panels/handwriting/recognizer_worker.h"

#include "panels/handwriting/commit_ledger.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "panels/handwriting/tests/fake_backend.h"
#include "panels/handwriting/tests/model_test_support.h"
#include "panels/handwriting/tests/session_test_support.h"
#include "panels/handwriting/tests/stroke_test_support.h"
#include "tests/support/deadline_factor.h"

namespace Tesselink::Linux::Handwriting {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Testing::FakeControl;
using Testing::identity;
using Testing::line_stroke;

constexpr auto kModel = WorkerEvent::Kind::model;
constexpr auto kRecognition = WorkerEvent::Kind::recognition;

// The stroke revision starts at 0 here, so a test gets a newer key for the same session by raising
// stroke_revision, and another session by passing a different number.
SessionKey session_key(std::uint64_t session = 1, ModelInfo model = Testing::valid_model()) {
    return {identity(1), session, identity(7), 3, 0, 0, std::move(model)};
}

// The stroke count is free so that tests can reach the limits: 0 gives a request without strokes,
// 64 and 65 lie on either side of the accepted maximum. Strokes start 100 time units apart, so
// they follow one another in time.
RecognitionRequest request(SessionKey key, int strokes = 1) {
    RecognitionRequest r{std::move(key), {}, 100, 100};
    for (int s = 0; s < strokes; ++s) {
        r.strokes.push_back(line_stroke(10, 10, 10 + static_cast<float>(s), 5, 0, 100.0F * s, 10));
    }
    return r;
}

// The panel's poll: takes events until `done` holds for all taken so far.
std::vector<WorkerEvent> poll_until(
    Worker& worker, const std::function<bool(const std::vector<WorkerEvent>&)>& done) {
    // Reaching the deadline is not reported here: the events taken so far are returned, and the
    // size checks in the callers turn a missing event into a failure.
    std::vector<WorkerEvent> all;
    // Loading the installed model takes seconds under the sanitizers.
    const auto deadline = Clock::now() + ::Tesselink::Testing::scaled_deadline(20s);
    while (!done(all) && Clock::now() < deadline) {
        // A batch is appended whole, so the result can hold more events than `done` asked for.
        // Callers that compare the exact size therefore also notice surplus events that came in
        // the same batch.
        for (auto& event : worker.take_events()) all.push_back(std::move(event));
        if (!done(all)) std::this_thread::sleep_for(1ms);
    }
    return all;
}

// Builds a condition for poll_until that holds once at least n events of the kind have come.
// Events of other kinds stay in the result uncounted: waiting for one recognition right after an
// open yields two events, the model event first.
auto count_of(WorkerEvent::Kind kind, std::size_t n) {
    return [kind, n](const std::vector<WorkerEvent>& events) {
        return static_cast<std::size_t>(
                   std::count_if(events.begin(), events.end(),
                                 [kind](const auto& e) { return e.kind == kind; })) >= n;
    };
}

// By default there is no settle time, so a submission is due at once, and the idle stop is a
// minute away, so the model is not unloaded in the middle of a test.
struct Fixture {
    explicit Fixture(WorkerTiming timing = {0ms, 60000ms})
        : control(std::make_shared<FakeControl>()),
          worker(Testing::fake_factory(control), timing) {}
    // Declared before the worker because members are initialised in this order and the factory
    // needs the control. Destruction runs in reverse, so the worker goes first.
    std::shared_ptr<FakeControl> control;
    Worker worker;
};

TEST(RecognizerWorker, RefusesANegativeDurationOrNoFactory) {
    auto control = std::make_shared<FakeControl>();
    struct Case {
        const char* name;
        BackendFactory factory;
        WorkerTiming timing;
        bool throws;
    };
    // Zero is the smallest duration accepted, and -1ms the nearest one refused. Each refused case
    // has a single fault, so the other arguments cannot be the cause.
    const Case cases[] = {
        {"a negative settle", Testing::fake_factory(control), {-1ms, 0ms}, true},
        {"a negative idle stop", Testing::fake_factory(control), {0ms, -1ms}, true},
        {"no factory", BackendFactory{}, {0ms, 0ms}, true},
        {"zero durations", Testing::fake_factory(control), {0ms, 0ms}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Worker worker(c.factory, c.timing);
            // Reached only when the constructor returned, so a case that should have thrown fails
            // here, and one that should not have thrown fails in the handler.
            EXPECT_FALSE(c.throws);
        } catch (const std::invalid_argument& e) {
            EXPECT_TRUE(c.throws);
            EXPECT_STREQ(e.what(), "invalid handwriting worker configuration");
        }
    }
}

TEST(RecognizerWorker, OpensOnlyCompleteKeys) {
    Fixture f;
    SessionKey no_stamp = session_key();
    no_stamp.target_stamp = 0;
    ModelInfo short_digest = Testing::valid_model();
    // The digest drops from 64 characters to 63, which is enough to make the key incomplete.
    short_digest.model_digest.pop_back();
    SessionKey no_target = session_key();
    no_target.target_id = {};
    for (const SessionKey& key : {no_stamp, session_key(1, short_digest), no_target}) {
        f.worker.open(key);
        // The refused submit shows at once that the open was ignored, without having to wait for
        // an event that should not come.
        EXPECT_FALSE(f.worker.submit(request(key))) << "no session is current";
    }
    f.worker.open(session_key());
    const auto events = poll_until(f.worker, count_of(kModel, 1));
    // Exactly one event, carrying the complete key, means that the three refused opens queued
    // nothing. The single factory call below confirms that they did not start a backend either.
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].key, session_key());
    EXPECT_EQ(events[0].status, 0);
    EXPECT_EQ(f.control->factory_calls, 1);
}

TEST(RecognizerWorker, OpeningTwicePreparesOnceAndARevisionPreparesAgain) {
    Fixture f;
    f.worker.open(session_key());
    // The second open repeats the current key and must not queue a second model event.
    f.worker.open(session_key());
    auto events = poll_until(f.worker, count_of(kModel, 1));
    ASSERT_EQ(events.size(), 1U);
    EXPECT_TRUE(f.worker.take_events().empty());
    SessionKey revised = session_key();
    // A changed revision makes a different key, so the panel gets a fresh model event for it even
    // though the loaded model is reused.
    revised.stroke_revision = 4;
    f.worker.open(revised);
    events = poll_until(f.worker, count_of(kModel, 1));
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].key, revised);
    EXPECT_EQ(f.control->loads, 1) << "the same model is not loaded again";
    EXPECT_EQ(f.worker.state(), (WorkerState{true, false, false, false}));
}

TEST(RecognizerWorker, RecognisesOnlyOnceTheModelIsLoaded) {
    Fixture f({20ms, 60000ms});
    // Set before the open, so the load is certain to stop. Waiting for in_load then guarantees
    // that the submission arrives while the model is still loading.
    f.control->hold_load = true;
    f.worker.open(session_key());
    ASSERT_TRUE(f.control->wait([&] { return f.control->in_load; }));
    ASSERT_TRUE(f.worker.submit(request(session_key())));
    EXPECT_TRUE(f.worker.state().pending);
    f.control->release_load();
    const auto events = poll_until(f.worker, count_of(kRecognition, 1));
    // Nothing was taken before this poll, so both events are here, and their order shows that the
    // model was announced before the recognition.
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].kind, kModel);
    EXPECT_EQ(events[1].kind, kRecognition);
    EXPECT_EQ(events[1].status, 0);
    EXPECT_EQ(events[1].candidates, f.control->answer);
    EXPECT_EQ(events[1].key, session_key());
    EXPECT_GE(events[1].elapsed_ms, 0.0);
    EXPECT_EQ(f.control->inputs.at(0).key, session_key());
}

TEST(RecognizerWorker, ABurstOfSubmissionsCostsOneRecognitionAfterTheLast) {
    Fixture f({60ms, 60000ms});
    f.worker.open(session_key());
    ASSERT_EQ(poll_until(f.worker, count_of(kModel, 1)).size(), 1U);
    SessionKey key = session_key();
    Clock::time_point last;
    for (int i = 0; i < 3; ++i) {
        // The revisions run 1, 2, 3 along with one, two and three strokes, so the surviving key
        // tells which submission was recognised.
        key.stroke_revision = static_cast<std::uint64_t>(i + 1);
        // Read before the submit, so the gap measured from it cannot come out shorter than the
        // real wait after the submission.
        last = Clock::now();
        ASSERT_TRUE(f.worker.submit(request(key, i + 1)));
        std::this_thread::sleep_for(20ms);  // the user pauses shorter than the settle time
    }
    const auto events = poll_until(f.worker, count_of(kRecognition, 1));
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].key, key);
    // Recognition runs on another thread, so its records are read under the control's mutex.
    std::lock_guard lock(f.control->mutex);
    ASSERT_EQ(f.control->inputs.size(), 1U);
    EXPECT_EQ(f.control->inputs[0].key, key);
    // This tells a restarted settle time from one that runs on from the first submission.
    // Submissions come at about 0, 20 and 40 ms; counted from the first, recognition would start
    // near 60 ms, only some 20 ms after the last.
    EXPECT_GE(f.control->recognize_starts[0] - last, 60ms);
}

TEST(RecognizerWorker, RefusesOlderAndMalformedSubmissions) {
    Fixture f({60000ms, 60000ms});  // nothing is recognised in this test
    f.worker.open(session_key());
    SessionKey newer = session_key();
    newer.stroke_revision = 5;
    ASSERT_TRUE(f.worker.submit(request(newer)));
    SessionKey older = newer;
    older.stroke_revision = 4;
    SessionKey other_session = newer;
    other_session.session_number = 2;
    RecognitionRequest too_many = request(newer, 65);
    RecognitionRequest too_much_ink = request(newer, 1);
    // The request keeps a single stroke, so it is the number of points that gets it refused, not
    // the number of strokes.
    too_much_ink.strokes[0] = std::vector<StrokePoint>(8193, StrokePoint{1, 1, 1, false});
    RecognitionRequest no_strokes = request(newer, 0);
    struct Case {
        const char* name;
        RecognitionRequest request;
        bool accepted;
    };
    // The malformed requests carry the key of the pending one, so their content is the reason for
    // refusal and not their age. The last case uses that key too, which shows that an equal
    // revision may replace the pending request.
    const Case cases[] = {
        {"older revisions", request(older), false},
        {"another session", request(other_session), false},
        {"65 strokes", too_many, false},
        {"8193 points", too_much_ink, false},
        {"no strokes", no_strokes, false},
        {"64 strokes", request(newer, 64), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f.worker.submit(c.request), c.accepted);
        EXPECT_TRUE(f.worker.state().pending) << "the pending request stays";
    }
    // Withdrawing follows the same order of revisions: 4 cannot remove the pending request at 5,
    // while 5 can.
    EXPECT_FALSE(f.worker.withdraw(older));
    EXPECT_TRUE(f.worker.withdraw(newer));
    EXPECT_FALSE(f.worker.state().pending);
}

// Each case holds one recognition in flight, lets `meanwhile` act on the worker, then releases it.
// `recognitions` is the total number of backend runs expected, and `published` the key whose
// result must reach the panel, or empty when the result is to be dropped.
TEST(RecognizerWorker, DropsResultsOfSupersededRequests) {
    SessionKey newer = session_key();
    newer.stroke_revision = 1;
    struct Case {
        const char* name;
        std::function<void(Worker&)> meanwhile;
        int recognitions;
        std::optional<SessionKey> published;
    };
    // Repeating the request in flight is accepted but costs no second run, and its result is still
    // published. A newer submission costs two runs, of which the panel sees the second.
    const Case cases[] = {
        {"the same request again", [](Worker& w) { EXPECT_TRUE(w.submit(request(session_key()))); },
         1, session_key()},
        {"a close", [](Worker& w) { w.close(session_key()); }, 1, std::nullopt},
        {"a withdrawal at a newer revision", [newer](Worker& w) { EXPECT_TRUE(w.withdraw(newer)); },
         1, std::nullopt},
        {"a newer submission", [newer](Worker& w) { EXPECT_TRUE(w.submit(request(newer))); }, 2,
         newer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh worker and control for each case, so that the counts start from zero.
        Fixture f;
        f.worker.open(session_key());
        ASSERT_EQ(poll_until(f.worker, count_of(kModel, 1)).size(), 1U);
        f.control->hold_recognize = true;
        ASSERT_TRUE(f.worker.submit(request(session_key())));
        // Without this wait the action could come before the recognition had started, and the case
        // would test a pending request instead of one in flight.
        ASSERT_TRUE(f.control->wait([&] { return f.control->in_recognize; }));
        EXPECT_TRUE(f.worker.state().in_flight);
        c.meanwhile(f.worker);
        f.control->release_recognize();
        ASSERT_TRUE(f.control->wait([&] { return f.control->recognitions == c.recognitions; }));
        if (c.published) {
            const auto events = poll_until(f.worker, count_of(kRecognition, 1));
            ASSERT_EQ(events.size(), 1U);
            EXPECT_EQ(events[0].key, *c.published);
        } else {
            poll_until(f.worker, [&](const auto&) { return !f.worker.state().in_flight; });
            EXPECT_TRUE(f.worker.take_events().empty());
        }
        EXPECT_EQ(f.control->recognitions, c.recognitions);
    }
}

TEST(RecognizerWorker, ReportsDrawingsNormalisationRefuses) {
    Fixture f;
    f.worker.open(session_key());
    // Two strokes of a single point each are within the limits that submit checks, so the request
    // is accepted and the refusal arrives later as an event status, without the backend being
    // asked.
    RecognitionRequest dots{session_key(), {{{5, 5, 0, true}}, {{6, 6, 10, true}}}, 100, 100};
    ASSERT_TRUE(f.worker.submit(dots));
    const auto events = poll_until(f.worker, count_of(kRecognition, 1));
    ASSERT_FALSE(events.empty());
    // The model event may be in the same result, so the recognition is looked up at the end.
    EXPECT_EQ(events.back().status, static_cast<int>(RecognitionStatus::input_invalid));
    EXPECT_TRUE(events.back().candidates.empty());
    EXPECT_EQ(f.control->recognitions, 0);
}

TEST(RecognizerWorker, AFactoryWithoutABackendIsRetried) {
    Fixture f;
    f.control->factory_gives_none = true;
    f.worker.open(session_key());
    auto events = poll_until(f.worker, count_of(kModel, 1));
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].status, static_cast<int>(RecognitionStatus::model_not_loaded));
    // A submission is accepted although the model failed to load. It stays waiting, and the retry
    // below leads to its recognition without a second submit.
    EXPECT_TRUE(f.worker.submit(request(session_key())));
    {
        std::lock_guard lock(f.control->mutex);
        f.control->factory_gives_none = false;
    }
    f.worker.retry(session_key());
    events = poll_until(f.worker, count_of(kRecognition, 1));
    EXPECT_EQ(f.control->factory_calls, 2);
    // The retry announces the model again, this time with status 0, and the recognition follows.
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].status, 0);
}

TEST(RecognizerWorker, KeepsTheModelForAReopenWithinTheIdleDelay) {
    Fixture f({0ms, 60000ms});
    f.worker.open(session_key(1));
    ASSERT_EQ(poll_until(f.worker, count_of(kModel, 1)).size(), 1U);
    f.worker.close(session_key(1));
    // Closing does not unload at once but arms the idle delay. Opening session 2 within it disarms
    // the unload, so the load and factory counts stay at 1 while the new session still gets its
    // own model event.
    EXPECT_TRUE(f.worker.state().unload_armed);
    f.worker.open(session_key(2));
    const auto events = poll_until(f.worker, count_of(kModel, 1));
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].status, 0);
    EXPECT_EQ(f.control->loads, 1);
    EXPECT_EQ(f.control->factory_calls, 1);
    EXPECT_FALSE(f.worker.state().unload_armed);
}

TEST(RecognizerWorker, ReleasesTheBackendAfterTheIdleDelay) {
    Fixture f({0ms, 30ms});
    f.worker.open(session_key(1));
    ASSERT_EQ(poll_until(f.worker, count_of(kModel, 1)).size(), 1U);
    f.worker.close(session_key(1));
    // Waits for the backend object itself to be destroyed, not just for the model to be unloaded.
    // The reopen below therefore has to call the factory and load a second time.
    ASSERT_TRUE(f.control->wait([&] { return f.control->destroyed == 1; }));
    EXPECT_GE(f.control->unloads, 1);
    f.worker.open(session_key(2));
    ASSERT_EQ(poll_until(f.worker, count_of(kModel, 1)).size(), 1U);
    EXPECT_EQ(f.control->factory_calls, 2);
    EXPECT_EQ(f.control->loads, 2);
}

TEST(RecognizerWorker, DestructionWaitsForTheRecognitionInFlight) {
    auto control = std::make_shared<FakeControl>();
    // Held by pointer so that the destructor can be started at a chosen moment and from another
    // thread.
    auto worker =
        std::make_unique<Worker>(Testing::fake_factory(control), WorkerTiming{0ms, 60000ms});
    worker->open(session_key());
    ASSERT_EQ(poll_until(*worker, count_of(kModel, 1)).size(), 1U);
    control->hold_recognize = true;
    ASSERT_TRUE(worker->submit(request(session_key())));
    ASSERT_TRUE(control->wait([&] { return control->in_recognize; }));
    // The destructor is expected to block until the recognition returns, so it runs on its own
    // thread while this one stays free to release it. The worker must not be touched here from now
    // on.
    auto destroyed = std::async(std::launch::async, [&worker] { worker.reset(); });
    // Still not finished after 50 ms, because the recognition is being held.
    EXPECT_EQ(destroyed.wait_for(50ms), std::future_status::timeout);
    control->release_recognize();
    // Returns once the destructor has finished, so the counts below are final.
    destroyed.get();
    std::lock_guard lock(control->mutex);
    EXPECT_EQ(control->recognitions, 1);
    EXPECT_EQ(control->destroyed, 1);
}

TEST(RecognizerWorker, RecognisesAHorizontalStrokeWithTheInstalledModel) {
    const auto dir = Testing::installed_model_dir();
    Worker worker(make_backend_factory(dir / "hw_handwriting.onnx", dir / "vocab_hz.txt"),
                  {0ms, 60000ms});
    // The key names the fixed model's own info here, since the digests of valid_model() are made
    // up.
    const SessionKey key = session_key(1, fixed_model_info());
    worker.open(key);
    // Ruler-flat, as a mouse drags it.
    RecognitionRequest horizontal{key, {line_stroke(30, 10, 52, 2.5F, 0, 0, 10)}, 100, 100};
    ASSERT_TRUE(worker.submit(horizontal));
    const auto events = poll_until(worker, count_of(kRecognition, 1));
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].status, 0);
    ASSERT_EQ(events[1].status, 0);
    const auto ranked = rank_candidates(events[1].candidates);
    // Ranking can yield no value or an empty list, and both are ruled out before front() is read.
    ASSERT_TRUE(ranked && !ranked->empty());
    EXPECT_EQ(ranked->front().text, "一");
}

}  // namespace
}  // namespace Tesselink::Linux::Handwriting

namespace Tesselink::Linux::Handwriting {
namespace {

// The panel's road for one character: a session prepared by the worker, strokes
// submitted as they finish, the newest recognition ranked into the session, a
// commit admitted and answered.
TEST(RecognizerWorker, DrivesASessionFromStrokesToACommit) {
    auto control = std::make_shared<FakeControl>();
    // The best score belongs to a text of two characters. Ranking into the session leaves it out,
    // so two candidates remain and 国 at -1.0 comes before 中 at -2.0.
    control->answer = {{"中文", -0.5F}, {"国", -1.0F}, {"中", -2.0F}};
    Worker worker(Testing::fake_factory(control), {5ms, 60000ms});
    PanelSession session(identity(1));
    CommitLedger ledger(session);
    ASSERT_TRUE(session.begin({identity(7), 1, true}, Testing::valid_model(), 800, 600));
    ASSERT_TRUE(ledger.begin_session());
    // The worker is opened with the session's own key, which is why the events can be handed
    // straight back to the session.
    worker.open(session.key);
    for (const WorkerEvent& event : poll_until(worker, count_of(kModel, 1))) {
        EXPECT_TRUE(session.apply_prepared(event.key, event.status == 0));
    }
    ASSERT_EQ(session.state, SessionState::ready);
    for (int stroke = 0; stroke < 3; ++stroke) {
        Testing::draw_stroke(session, 12, 100.0F * stroke, 100.0F + 20.0F * stroke);
        // The finished stroke has changed the drawing, so whatever the worker still holds for the
        // previous one is withdrawn before the new request is made.
        EXPECT_TRUE(worker.withdraw(session.key));
        auto request = session.make_recognition_request();
        ASSERT_TRUE(request);
        EXPECT_TRUE(worker.submit(std::move(*request)));
    }
    const auto events = poll_until(worker, count_of(kRecognition, 1));
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].key, session.key) << "only the newest drawing is recognised";
    EXPECT_TRUE(session.apply_recognition(events[0].key, events[0].candidates));
    ASSERT_EQ(session.state, SessionState::candidates);
    ASSERT_EQ(session.candidates.size(), 2U);
    EXPECT_EQ(session.candidates[0].text, "国");
    const auto commit = ledger.request_commit(identity(40), session.key, "国", 0);
    ASSERT_TRUE(commit);
    EXPECT_TRUE(ledger.apply_outcome({*commit, 0, true, true}));
    // The answered commit clears the drawing and makes the session ready for the next character,
    // with the model still prepared.
    EXPECT_EQ(session.state, SessionState::ready);
    EXPECT_TRUE(session.strokes.empty());
    EXPECT_TRUE(worker.withdraw(session.key));
    // The worker closes with the session's key, before the ledger resets it.
    worker.close(session.key);
    (void)ledger.end_session();
    EXPECT_TRUE(worker.state().unload_armed);
    EXPECT_EQ(session.state, SessionState::idle);
}

}  // namespace
}  // namespace Tesselink::Linux::Handwriting
