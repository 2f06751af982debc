#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/cloud_candidate_query.h"
#include "engine/tests/cloud_test_support.h"
#include "tests/peers/cloud_service_peer.h"

namespace Tesselink::input_engine::testing {
namespace {

using Linux::kCloudUnavailable;
using Linux::make_cloud_candidate_query;
using Peers::ClosedPort;
using Peers::CloudServicePeer;

// Answers each request with one phrase per member of its text, so that an
// answer shows which request it belongs to.
std::string echo(const CloudServicePeer::Request& request) {
    const auto body = nlohmann::json::parse(request.body);
    const std::string text = body.at("text");
    return CloudServicePeer::ok_answer(nlohmann::json{
        {"status", 0},
        {"phrases",
         {{{"tag", "t"},
           {"second_text", "reading " + text},
           {"text", "phrase " + text},
           {"third_text", "note"},
           {"first_value", 7},
           {"second_value", 70000}}}}}.dump());
}

std::string text_of(const CloudServicePeer::Request& request) {
    return nlohmann::json::parse(request.body).at("text");
}

class LinuxCloudQuery : public ::testing::Test {
protected:
    CloudConfigDir config;
    CloudOutcomes outcomes;

    void ask(ICloudCandidateQuery& query, const std::string& text,
             const CloudCandidateQueryOptions& options = {}) {
        query.request(text, options, outcomes.phrases_callback(text),
                      outcomes.error_callback(text));
    }
};

TEST_F(LinuxCloudQuery, WithoutAServiceUrlNothingIsSent) {
    CloudServicePeer service({});
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"no url", config.write("TimeoutMs=200\n")},
        {"empty url", config.write("ServiceUrl=\n")},
        {"plain http to another host", config.write("ServiceUrl=http://192.0.2.1/pinyin_cloud\n")},
        {"no preferences file", config.path() + "/missing.ini"},
        {"no path", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloudOutcomes refused;
        auto query = make_cloud_candidate_query(c.path);
        ASSERT_TRUE(query);
        EXPECT_FALSE(query->available());
        // The refusal arrives before request returns, on this thread.
        query->request("nihao", {}, refused.phrases_callback("nihao"),
                       refused.error_callback("nihao"));
        const auto all = refused.all();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_FALSE(all[0].ok);
        EXPECT_EQ(all[0].error, kCloudUnavailable);
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(LinuxCloudQuery, RefusesAnEmptyTextAtOnce) {
    CloudServicePeer service({});
    auto query = make_cloud_candidate_query(config.service(service.url()));
    ASSERT_TRUE(query->available());
    ask(*query, "");
    const auto all = outcomes.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].error, kCloudUnavailable);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(LinuxCloudQuery, TurnsTheAnswerIntoPhrases) {
    CloudServicePeer service({echo});
    auto query = make_cloud_candidate_query(config.service(service.url()));
    ASSERT_TRUE(query->available());

    struct Case {
        const char* mode;
        int kind;
    };
    const Case cases[] = {{"xiaohe", 8}, {"shuangpin", 4}, {"full", 2}, {"wubi", 2}};
    std::size_t done = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        CloudCandidateQueryOptions options;
        options.mode = c.mode;
        options.first_candidate = "你好";
        options.caret = 3;
        options.traditional = true;
        ask(*query, std::string("ni") + c.mode, options);
        ASSERT_TRUE(outcomes.wait_for(++done));
        const auto answer = outcomes.all().back();
        ASSERT_TRUE(answer.ok);
        const std::string text = std::string("ni") + c.mode;
        EXPECT_EQ(answer.phrases, (std::vector<CloudCandidatePhrase>{
                                      {"phrase " + text, "reading " + text, "note", 7, 70000}}));

        const auto body = nlohmann::json::parse(service.requests().back().body);
        EXPECT_EQ(body.at("id"), static_cast<int>(done));
        EXPECT_EQ(body.at("kind"), c.kind);
        EXPECT_EQ(body.at("client"), "tesselink_input");
        EXPECT_EQ(body.at("first_candidate"), "你好");
        EXPECT_EQ(body.at("caret"), 3);
        EXPECT_EQ(body.at("traditional"), true);
        EXPECT_EQ(body.at("pinyin_correction"), true);
        EXPECT_EQ(body.at("count"), 5);
        EXPECT_EQ(body.at("scheme_variant"), "xiaohe");
    }
    EXPECT_EQ(service.requests().size(), done);
}

TEST_F(LinuxCloudQuery, ReportsAServiceStatusAsItsNumber) {
    CloudServicePeer service({[](const CloudServicePeer::Request&) {
        return CloudServicePeer::ok_answer(R"({"status":-3,"phrases":[{"text":"x"}]})");
    }});
    auto query = make_cloud_candidate_query(config.service(service.url()));
    ask(*query, "nihao");
    ASSERT_TRUE(outcomes.wait_for(1));
    const auto all = outcomes.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FALSE(all[0].ok);
    EXPECT_EQ(all[0].error, "-3");
}

TEST_F(LinuxCloudQuery, ASlowServiceHitsTheTimeOut) {
    CloudServicePeer service({{}, true});
    auto query = make_cloud_candidate_query(config.service(service.url(), 200));
    ask(*query, "nihao");
    ASSERT_TRUE(outcomes.wait_for(1));
    const auto all = outcomes.all();
    EXPECT_EQ(all[0].tag, "nihao");
    EXPECT_EQ(all[0].error, "-4");
    EXPECT_TRUE(service.wait_idle(kPatience));
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(LinuxCloudQuery, ADeadServiceFailsCleanly) {
    const ClosedPort closed;
    auto query = make_cloud_candidate_query(
        config.service("http://127.0.0.1:" + std::to_string(closed.port()) + "/pinyin_cloud"));
    ASSERT_TRUE(query->available());
    ask(*query, "nihao");
    ASSERT_TRUE(outcomes.wait_for(1));
    const auto all = outcomes.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].error, "-3");
    // The query keeps working for the next request.
    ask(*query, "hao");
    ASSERT_TRUE(outcomes.wait_for(2));
    EXPECT_EQ(outcomes.all()[1].tag, "hao");
}

TEST_F(LinuxCloudQuery, KeepsOneConversionInFlightAndOnlyTheNewestWaiting) {
    CloudServicePeer service({echo, true});
    auto query = make_cloud_candidate_query(config.service(service.url(), 60000));
    ask(*query, "n");
    ASSERT_TRUE(service.wait_for_requests(1, kPatience));
    ask(*query, "ni");
    ask(*query, "nih");
    service.release();
    ASSERT_TRUE(outcomes.wait_for(1));
    ASSERT_TRUE(service.wait_for_requests(2, kPatience));
    ASSERT_TRUE(service.wait_idle(kPatience));

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(text_of(requests[0]), "n");
    EXPECT_EQ(text_of(requests[1]), "nih");
    EXPECT_EQ(service.max_concurrent(), 1);
    // "n" was superseded while it ran and "ni" while it waited: only "nih" answers.
    const auto all = outcomes.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].tag, "nih");
    EXPECT_TRUE(all[0].ok);
}

TEST_F(LinuxCloudQuery, CancelDropsTheRunningAnswer) {
    CloudServicePeer service({echo, true});
    auto query = make_cloud_candidate_query(config.service(service.url(), 60000));
    ask(*query, "ni");
    ASSERT_TRUE(service.wait_for_requests(1, kPatience));
    query->cancel();
    service.release();
    // The worker takes requests in order, so once "hao" answered, "ni" was dropped.
    ask(*query, "hao");
    ASSERT_TRUE(outcomes.wait_for(1));
    const auto all = outcomes.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].tag, "hao");
}

TEST_F(LinuxCloudQuery, DestroyingTheQueryEndsItsConversionAtOnce) {
    CloudServicePeer service({echo, true});
    auto query = make_cloud_candidate_query(config.service(service.url(), 60000));
    ask(*query, "ni");
    ASSERT_TRUE(service.wait_for_requests(1, kPatience));
    const auto before = std::chrono::steady_clock::now();
    query.reset();
    // Far below the 60 s time-out: the conversion was aborted, its thread joined.
    EXPECT_LT(std::chrono::steady_clock::now() - before, kPatience);
    EXPECT_TRUE(service.wait_idle(kPatience));
    EXPECT_TRUE(outcomes.all().empty());
}

}  // namespace
}  // namespace Tesselink::input_engine::testing
