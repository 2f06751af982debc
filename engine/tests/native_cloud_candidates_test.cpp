/*
 * Checks how the cloud candidate driver waits for a pause in typing, sends one query and puts the
 * answer into the engine's list. Time is a number the test passes in, while the query itself runs
 * against a loopback service and reports back through a wake callback. A case therefore moves the
 * clock by hand to reach a deadline, then blocks on the wake before it lets the driver apply the
 * result. Most state is read through state(), frame_state() and the candidates shown. Later cases
 * run the driver without a service, and the last one carries the wake over a real line server.
 */
#include "engine/native_cloud_candidates.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/native_line_server.h"
#include "engine/tests/cloud_test_engine.h"
#include "engine/tests/cloud_test_support.h"
#include "engine/zy_native_session.h"
#include "tests/peers/cloud_service_peer.h"
#include "tests/support/test_dictionary_dir.h"

namespace Tesselink::input_engine::testing {
namespace {

using Linux::NativeCloudCandidates;
using Peers::ClosedPort;
using Peers::CloudServicePeer;
using State = NativeCloudCandidates::State;

// Test times count nanoseconds, so one millisecond is 1,000,000 and the quiet period of 180 ms is
// 180,000,000.
constexpr std::int64_t kMs = 1'000'000;

// Builds the phrases from the text that was asked for: "nihao" gives "nihao one" and "nihao two".
// An answer to an older input is thus recognisable in the candidate list. A body without "text"
// makes at() throw.
std::string answer_for(const CloudServicePeer::Request& request) {
    const std::string text = nlohmann::json::parse(request.body).at("text");
    return CloudServicePeer::ok_answer(nlohmann::json{
        {"status", 0}, {"phrases", {{{"text", text + " one"}}, {{"text", text + " two"}}}}}
                                           .dump());
}

std::string text_of(const CloudServicePeer::Request& request) {
    return nlohmann::json::parse(request.body).at("text");
}

// Pairs each text on the first page of five with its kind. In these tests 0 marks the engine's own
// candidates and 2 the cloud phrases.
std::vector<std::pair<std::string, int>> shown(CloudTestEngine& engine) {
    std::vector<std::pair<std::string, int>> list;
    for (const auto& c : engine.candidates(0, 5)) list.emplace_back(c.text, c.kind);
    return list;
}

// The driver over the real query and a loopback service. The clock is the
// test's: `now` only moves when the test moves it.
class CloudDriver : public ::testing::Test {
protected:
    CloudConfigDir config;
    CloudOutcomes wakes;
    CloudTestEngine engine;
    std::int64_t now = 1000 * kMs;
    std::string config_path;
    int factory_calls = 0;
    // Declared last so that it is destroyed first, while the wakes, engine and config_path its
    // callbacks use still exist.
    std::optional<NativeCloudCandidates> driver;

    void make_driver(const std::string& path) {
        // The factory runs later, at the first due poll, when the caller's temporary string is
        // gone; the path is therefore kept in the fixture.
        config_path = path;
        driver.emplace(
            [this] {
                ++factory_calls;
                return Linux::make_cloud_candidate_query(config_path);
            },
            [this] { wakes.wake(); });
    }

    // What the runtime does after a key changed the engine.
    bool key(const std::string& letters) {
        // All letters go in before a single update, so key("hao") counts as one change of input.
        // The result is true only when that update altered the shown list, as when it clears old
        // phrases.
        engine.type(letters);
        return driver->update(engine, now);
    }
    // One periodic step of the runtime.
    bool step() {
        // Each result gets its own variable, because calls written straight into the || would be
        // skipped once an earlier one returned true. Results are applied first, and update sees
        // the current input before poll decides whether its deadline has passed.
        const bool applied = driver->apply_results(engine);
        const bool updated = driver->update(engine, now);
        const bool polled = driver->poll(engine, now);
        return applied || updated || polled;
    }
};

// With the clock in milliseconds: "ni" at 1000 sets the deadline 1180, "hao" at 1100 moves it to
// 1280, the step at 1279 still waits and the one at 1280 sends.
TEST_F(CloudDriver, AsksOnceAfterTheQuietPeriodAndShowsThePhrases) {
    CloudServicePeer service({answer_for});
    make_driver(config.service(service.url()));

    EXPECT_FALSE(key("ni"));
    EXPECT_EQ(driver->state(), State::armed);
    EXPECT_EQ(driver->deadline(), now + 180 * kMs);
    now += 100 * kMs;
    EXPECT_FALSE(key("hao"));  // a second syllable 100 ms later re-arms
    EXPECT_EQ(driver->deadline(), now + 180 * kMs);
    // Now 1279 ms, which is past the first deadline of 1180. Had the second key not moved the
    // deadline, a query for "ni" would have gone out here.
    now += 179 * kMs;
    EXPECT_FALSE(step());
    EXPECT_EQ(driver->state(), State::armed);
    // The query object is not built while the driver is only armed.
    EXPECT_EQ(factory_calls, 0);
    // A cloud candidate's frame already reads 1 while armed, the same value as during the request.
    EXPECT_EQ(driver->frame_state(2), 1);

    now += 1 * kMs;
    EXPECT_FALSE(step());
    EXPECT_EQ(driver->state(), State::requesting);
    EXPECT_EQ(driver->frame_state(2), 1);
    EXPECT_EQ(driver->frame_state(0), 0);

    // Blocks in real time until the query's thread reports; the test's own clock stands still
    // meanwhile.
    ASSERT_TRUE(wakes.wait_for(1));
    EXPECT_TRUE(step());
    EXPECT_EQ(driver->state(), State::applied);
    EXPECT_EQ(shown(engine), (std::vector<std::pair<std::string, int>>{
                                 {"nihao", 0}, {"nihao one", 2}, {"nihao two", 2}}));
    EXPECT_EQ(driver->frame_state(2), 2);

    // An unchanged input is not asked again.
    now += 1000 * kMs;
    EXPECT_FALSE(step());
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(text_of(requests[0]), "nihao");
    EXPECT_EQ(factory_calls, 1);
    // A second wake would mean that a second request had finished.
    EXPECT_EQ(wakes.all().size(), 1u);
}

// The same path over the engine session and its typing engine: the engine keeps
// the place after the first candidate for the cloud, so typing pinyin makes a
// query, and the answer fills that place.
TEST(CloudDriverOverTheSession, TypingNihaoAsksOnceAndShowsThePhrasesSecond) {
    ZyTest::TestDictionaryDir dictionaries;
    ZyNativeResources resources;
    resources.dictionary_directory = dictionaries.path();
    ZyConfiguration configuration;
    // The cloud switch has to be on in the configuration before the session is made from it.
    configuration.cloud = true;
    ZyNativeSession session(std::move(resources), configuration);
    ASSERT_TRUE(session.initialize());
    CloudConfigDir config;
    CloudOutcomes wakes;
    CloudServicePeer service({answer_for});
    const std::string path = config.service(service.url());
    NativeCloudCandidates driver([&] { return Linux::make_cloud_candidate_query(path); },
                                 [&] { wakes.wake(); });
    std::int64_t now = 1000 * kMs;
    auto step = [&] {
        const bool applied = driver.apply_results(session);
        const bool updated = driver.update(session, now);
        const bool polled = driver.poll(session, now);
        return applied || updated || polled;
    };

    // Keys come 50 ms apart, from 1000 to 1200 ms, each gap shorter than the quiet period. The
    // clock stands at 1250 when the loop ends, and no poll has run yet.
    for (const char letter : std::string("nihao")) {
        ASSERT_TRUE(session.process_key(static_cast<unsigned char>(letter), 0));
        EXPECT_FALSE(driver.update(session, now));
        now += 50 * kMs;
    }
    const CloudCandidateRequest request = session.cloud_request();
    EXPECT_TRUE(request.valid);
    EXPECT_EQ(request.text, "nihao");
    EXPECT_EQ(request.options.mode, "full");
    EXPECT_EQ(request.options.first_candidate, "你好");
    EXPECT_EQ(request.options.caret, 5);
    EXPECT_FALSE(request.cloud_marked);
    EXPECT_EQ(driver.state(), State::armed);
    // The placeholder itself never shows.
    auto list = session.candidates(0, 5);
    ASSERT_EQ(list.size(), 5u);
    // Five candidates of kind 0 show that the reserved place neither appears nor shortens the
    // page.
    for (const auto& c : list) EXPECT_EQ(c.kind, 0) << c.text;

    // This gives 1430 ms, beyond the deadline of 1380 that the last key at 1200 set.
    now += 180 * kMs;
    EXPECT_FALSE(step());
    EXPECT_EQ(driver.state(), State::requesting);
    ASSERT_TRUE(wakes.wait_for(1));
    EXPECT_TRUE(step());
    EXPECT_EQ(driver.state(), State::applied);
    list = session.candidates(0, 5);
    ASSERT_EQ(list.size(), 5u);
    const std::vector<std::pair<std::string, int>> head = {
        {list[0].text, list[0].kind}, {list[1].text, list[1].kind}, {list[2].text, list[2].kind}};
    EXPECT_EQ(head, (std::vector<std::pair<std::string, int>>{
                        {"你好", 0}, {"nihao one", 2}, {"nihao two", 2}}));
    // The engine's own list goes on after the two phrases, so they were inserted rather than put
    // in place of the rest.
    EXPECT_EQ(list[3].kind, 0);
    // The mark was false before the answer and is true now. With an empty query it makes the
    // driver leave the phrases alone, as AnEmptyQueryClearsUnlessCloudPhrasesAreMarked checks.
    EXPECT_TRUE(session.cloud_request().cloud_marked);

    // The same input is not asked again; the next key clears the phrases at once.
    now += 1000 * kMs;
    EXPECT_FALSE(step());
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(text_of(service.requests()[0]), "nihao");
    ASSERT_TRUE(session.process_key('a', 0));
    // True because the list changed: the phrases belonged to "nihao", and the input is now
    // "nihaoa". The same call arms the driver for the new text.
    EXPECT_TRUE(driver.update(session, now));
    EXPECT_EQ(driver.state(), State::armed);
    for (const auto& c : session.candidates(0, 5)) EXPECT_EQ(c.kind, 0) << c.text;
}

TEST_F(CloudDriver, AKeyTypedBeforeTheAnswerCancelsIt) {
    // The second option holds every answer back until release(), which keeps the first request
    // open while the next key arrives. The long timeout keeps that request from ending by itself.
    CloudServicePeer service({answer_for, true});
    make_driver(config.service(service.url(), 60000));

    EXPECT_FALSE(key("ni"));
    now += 180 * kMs;
    EXPECT_FALSE(step());
    // Waits until the service really has the request, so that the next key cancels one in flight
    // and not one still being sent.
    ASSERT_TRUE(service.wait_for_requests(1, kPatience));

    EXPECT_FALSE(key("h"));  // no cloud phrases yet, so nothing to clear
    EXPECT_EQ(driver->state(), State::armed);
    service.release();
    // The stale answer never wakes the loop; the new request goes out after its
    // own quiet period and is the only one applied.
    now += 180 * kMs;
    EXPECT_FALSE(step());
    ASSERT_TRUE(wakes.wait_for(1));
    EXPECT_TRUE(step());
    EXPECT_EQ(shown(engine), (std::vector<std::pair<std::string, int>>{
                                 {"nih", 0}, {"nih one", 2}, {"nih two", 2}}));
    // One add for two requests seen by the service: the answer for "ni" never reached the engine.
    EXPECT_EQ(engine.add_calls, 1);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(text_of(requests[0]), "ni");
    EXPECT_EQ(text_of(requests[1]), "nih");
    EXPECT_EQ(wakes.all().size(), 1u);

    // A key after the phrases were applied clears them at once.
    EXPECT_TRUE(key("a"));
    EXPECT_EQ(shown(engine), (std::vector<std::pair<std::string, int>>{{"niha", 0}}));
}

// The answer is held and never released, so the short timeout ends the request. A failure wakes
// the loop just as an answer does, and the next step turns frame state 1 into 4.
TEST_F(CloudDriver, ASlowServiceEndsInFailure) {
    CloudServicePeer service({answer_for, true});
    make_driver(config.service(service.url(), 200));
    EXPECT_FALSE(key("nihao"));
    now += 180 * kMs;
    EXPECT_FALSE(step());
    EXPECT_EQ(driver->frame_state(2), 1);
    ASSERT_TRUE(wakes.wait_for(1));
    EXPECT_FALSE(step());  // nothing to clear
    EXPECT_EQ(driver->state(), State::failed);
    EXPECT_EQ(driver->frame_state(2), 4);
    // A failed request leaves the engine's own candidate as it was.
    EXPECT_EQ(shown(engine), (std::vector<std::pair<std::string, int>>{{"nihao", 0}}));
    EXPECT_EQ(service.requests().size(), 1u);
}

// Here the connection itself fails. The driver still learns of it through the wake, so it reads
// requesting or failed only after apply_results has run.
TEST_F(CloudDriver, ADeadServiceEndsInFailure) {
    const ClosedPort closed;
    make_driver(
        config.service("http://127.0.0.1:" + std::to_string(closed.port()) + "/pinyin_cloud"));
    EXPECT_FALSE(key("nihao"));
    now += 180 * kMs;
    EXPECT_FALSE(step());
    ASSERT_TRUE(wakes.wait_for(1));
    EXPECT_FALSE(step());
    EXPECT_EQ(driver->state(), State::failed);
    EXPECT_EQ(engine.add_calls, 0);
}

TEST_F(CloudDriver, WithoutAServiceUrlNothingIsSentAndNoPhraseAppears) {
    // Running although its address is not configured, so that the empty request list at the end
    // means something.
    CloudServicePeer service({answer_for});
    make_driver(config.write("TimeoutMs=200\n"));
    EXPECT_FALSE(key("nihao"));
    now += 180 * kMs;
    EXPECT_FALSE(step());
    // Fails within the same step that found the deadline passed. No request was started, hence no
    // wake is waited for.
    EXPECT_EQ(driver->state(), State::failed);
    EXPECT_EQ(driver->frame_state(2), 4);
    EXPECT_EQ(factory_calls, 1);
    // The query is made once and kept: later inputs fail without a new set-up.
    EXPECT_FALSE(key("a"));
    now += 180 * kMs;
    EXPECT_FALSE(step());
    EXPECT_EQ(driver->state(), State::failed);
    EXPECT_EQ(factory_calls, 1);
    EXPECT_EQ(shown(engine), (std::vector<std::pair<std::string, int>>{{"nihaoa", 0}}));
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(wakes.all().empty());
}

// The held answer keeps the request open while the driver goes away. The service must then become
// idle without a release(), and no wake may arrive from the request that was cut off.
TEST_F(CloudDriver, DestroyingTheDriverEndsItsRequest) {
    CloudServicePeer service({answer_for, true});
    make_driver(config.service(service.url(), 60000));
    EXPECT_FALSE(key("nihao"));
    now += 180 * kMs;
    EXPECT_FALSE(step());
    ASSERT_TRUE(service.wait_for_requests(1, kPatience));
    driver.reset();
    EXPECT_TRUE(service.wait_idle(kPatience));
    EXPECT_TRUE(wakes.all().empty());
    EXPECT_EQ(engine.add_calls, 0);
}

// An empty factory and a factory that returns null both end in failed at the first due poll,
// without a crash. The poll comes exactly at 180 ms, so the deadline itself already counts as due.
TEST(NativeCloudCandidates, WithoutAFactoryTheRequestFails) {
    CloudTestEngine engine;
    NativeCloudCandidates driver({}, {});
    engine.type("ni");
    EXPECT_FALSE(driver.update(engine, 0));
    EXPECT_FALSE(driver.poll(engine, 180 * kMs));
    EXPECT_EQ(driver.state(), State::failed);
    EXPECT_EQ(driver.frame_state(2), 4);
    EXPECT_EQ(driver.frame_state(0), 0);

    NativeCloudCandidates null_factory([] { return std::unique_ptr<ICloudCandidateQuery>(); }, {});
    EXPECT_FALSE(null_factory.update(engine, 0));
    EXPECT_FALSE(null_factory.poll(engine, 180 * kMs));
    EXPECT_EQ(null_factory.state(), State::failed);
}

TEST(NativeCloudCandidates, PollStartsNothingBeforeTheDeadlineOrForAChangedInput) {
    CloudTestEngine engine;
    int made = 0;
    NativeCloudCandidates driver(
        [&] {
            ++made;
            return std::unique_ptr<ICloudCandidateQuery>();
        },
        {});
    engine.type("ni");
    EXPECT_FALSE(driver.update(engine, 0));
    // One nanosecond before the deadline.
    EXPECT_FALSE(driver.poll(engine, 180 * kMs - 1));
    engine.type("h");  // changed without an update
    // Long past the deadline, but the engine now holds "nih" while the driver was armed for "ni".
    // Poll compares the two and leaves the start to a later update, so no query is built for text
    // that is out of date.
    EXPECT_FALSE(driver.poll(engine, 500 * kMs));
    EXPECT_EQ(driver.state(), State::armed);
    EXPECT_EQ(made, 0);
}

// Once the input is empty the mark decides: with it update returns false and the phrase stays,
// without it update returns true and the phrase goes. The driver ends idle either way.
TEST(NativeCloudCandidates, AnEmptyQueryClearsUnlessCloudPhrasesAreMarked) {
    struct Case {
        const char* name;
        bool marked;
        bool cleared;
    };
    const Case cases[] = {{"marked", true, false}, {"not marked", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloudTestEngine engine;
        NativeCloudCandidates driver({}, {});
        engine.type("ni");
        EXPECT_FALSE(driver.update(engine, 0));
        // Put into the engine directly, so that there is a phrase to clear without running a
        // request.
        engine.add_cloud_candidates({{"你", "", "", 0, 0}});
        engine.input.clear();
        engine.cloud_marked = c.marked;
        EXPECT_EQ(driver.update(engine, 10 * kMs), c.cleared);
        EXPECT_EQ(driver.state(), State::idle);
        EXPECT_EQ(engine.has_cloud, !c.cleared);
        // Idle with nothing to ask: nothing happens.
        EXPECT_FALSE(driver.update(engine, 20 * kMs));
    }
}

// Only kind 2 follows the request: 2 when idle, 1 when armed, 4 after a failure and 2 again after
// cancel. Kind 0 stays 0 throughout, and kind 5 comes back unchanged.
TEST(NativeCloudCandidates, FrameStateFollowsTheRequest) {
    CloudTestEngine engine;
    NativeCloudCandidates driver({}, {});
    struct Row {
        std::int32_t kind;
        std::int32_t want;
    };
    const auto check = [&](const char* name, std::initializer_list<Row> rows) {
        SCOPED_TRACE(name);
        for (const auto& row : rows) EXPECT_EQ(driver.frame_state(row.kind), row.want) << row.kind;
    };
    check("idle", {{0, 0}, {2, 2}, {5, 5}});
    engine.type("ni");
    EXPECT_FALSE(driver.update(engine, 0));
    check("armed", {{0, 0}, {2, 1}});
    EXPECT_FALSE(driver.poll(engine, 180 * kMs));
    check("failed", {{0, 0}, {2, 4}});
    driver.cancel(engine, false);
    check("cancelled", {{0, 0}, {2, 2}});
}

// The whole hand-over: the query's thread queues "NATIVE_CLOUD_READY" on a real
// line server, and the loop applies the answer when that line comes round.
class CloudDriverOnTheLoop : public CloudDriver {
protected:
    // Points XDG_RUNTIME_DIR at a fresh directory open to its owner only, before the test body
    // starts its server. The old value is kept as an optional, so TearDown can tell a variable
    // that was unset from one that was empty.
    void SetUp() override {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_runtime_ = old;
        // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
        char pattern[] = "/tmp/tl-cloud-rt-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtime_ = pattern;
        std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_runtime_) {
            ::setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        // With an error code, a removal that fails does not throw out of the teardown.
        std::error_code error;
        std::filesystem::remove_all(runtime_, error);
    }

    std::string runtime_;
    std::optional<std::string> saved_runtime_;
};

TEST_F(CloudDriverOnTheLoop, TheReadyLineBringsTheAnswerToTheLoop) {
    CloudServicePeer service({answer_for});
    Linux::NativeLineServer server({"cloud_test", "", 0x20004, 256, 0, true});
    ASSERT_TRUE(server.start());
    config_path = config.service(service.url());
    // Used instead of the fixture's driver, since its wake must post to this server. Being
    // declared after the server, it is destroyed before it, and its request ends while the server
    // still exists.
    NativeCloudCandidates loop_driver(
        [this] { return Linux::make_cloud_candidate_query(config_path); },
        Linux::make_cloud_wake(server));

    engine.type("nihao");
    EXPECT_FALSE(loop_driver.update(engine, 0));
    // The request starts before the loop does, so its line may already be queued when run()
    // begins.
    EXPECT_FALSE(loop_driver.poll(engine, 180 * kMs));

    std::vector<std::u16string> posted;
    bool applied = false;
    Linux::NativeLineServer::Handlers handlers;
    // Runs inside run(), on this thread, so the engine and the locals need no lock. The stop after
    // the first line is what lets run() return.
    handlers.on_posted = [&](std::u16string_view line) {
        posted.emplace_back(line);
        applied = loop_driver.apply_results(engine);
        server.request_stop();
    };
    // Only a failure waits this long.
    handlers.on_tick = [&](std::chrono::steady_clock::time_point) { server.request_stop(); };
    ASSERT_TRUE(server.set_deadline(std::chrono::steady_clock::now() + kPatience, true));
    ASSERT_TRUE(server.run(std::move(handlers)));
    EXPECT_EQ(posted, std::vector<std::u16string>{u"NATIVE_CLOUD_READY"});
    EXPECT_TRUE(applied);
    EXPECT_EQ(shown(engine), (std::vector<std::pair<std::string, int>>{
                                 {"nihao", 0}, {"nihao one", 2}, {"nihao two", 2}}));
}

}  // namespace
}  // namespace Tesselink::input_engine::testing
