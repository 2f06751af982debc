#include <gtest/gtest.h>

#include <algorithm>

#include "common/base64.h"
#include "host/candidate_lines.h"
#include "host/commit_request.h"
#include "host/tests/runtime_fixture.h"

namespace Tesselink::Linux::Testing {
namespace {

constexpr std::int64_t kMs = 1'000'000;

std::string expected_request(const std::string& text, int composition, int commit, int request,
                             int revision) {
    return "COMMIT_REQUEST:" + kContextText + ":" + counted_id(composition) + ":" +
           kGenerationText + ":" + counted_id(request) + ":" + counted_id(commit) + ":" +
           std::to_string(revision) + ":" + base64_encode(text);
}

using CommitStaging = RuntimeFixture;

TEST_F(CommitStaging, StagesTheSelectedCandidateAndClearsTheComposition) {
    connect_and_bind();
    compose_nihao();
    ASSERT_TRUE(runtime->controller().refresh());  // makes composition id 1
    (void)take_lines();
    ASSERT_TRUE(runtime->select_candidate(0, {}));
    EXPECT_EQ(runtime->pending_commit_line(), expected_request("你好", 1, 2, 3, 1));
    EXPECT_EQ(script->selected, std::vector<int>{0});
    EXPECT_EQ(script->resets, 3);       // connecting, binding, then the commit
    EXPECT_TRUE(take_lines().empty());  // the caller sends it
}

TEST_F(CommitStaging, ResendsTwelveTimesEightyMillisecondsApartThenDrops) {
    connect_and_bind();
    const std::int64_t start = clock_ns;
    compose_nihao();
    ASSERT_TRUE(runtime->select_candidate(0, {}));
    const std::string line = runtime->pending_commit_line();
    ASSERT_TRUE(runtime->send_pending_commit(start));
    std::vector<std::int64_t> sent_at = {0};
    (void)take_lines();
    bool dropped = false;
    std::int64_t dropped_at = 0;
    for (std::int64_t t = start + 10 * kMs; t <= start + 1100 * kMs; t += 10 * kMs) {
        front_end_alive(t);  // only the ack is missing
        if (!runtime->front_end_lines().tick(t)) {
            dropped = true;
            dropped_at = (t - start) / kMs;
            break;
        }
        for (const auto& sent : take_lines()) {
            EXPECT_EQ(sent, line);
            sent_at.push_back((t - start) / kMs);
        }
    }
    EXPECT_EQ(sent_at,
              (std::vector<std::int64_t>{0, 80, 160, 240, 320, 400, 480, 560, 640, 720, 800, 880}));
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped_at, 960);  // the first resend due after 0.9 s
    EXPECT_TRUE(take_lines().empty());
}

TEST_F(CommitStaging, NextDeadlineFollowsTheResendAndLiveness) {
    connect_and_bind();
    EXPECT_EQ(runtime->front_end_lines().next_deadline(), clock_ns + 1'200'000'000);
    compose_nihao();
    ASSERT_TRUE(runtime->select_candidate(0, {}));
    ASSERT_TRUE(runtime->send_pending_commit(clock_ns));
    EXPECT_EQ(runtime->front_end_lines().next_deadline(), clock_ns + 80 * kMs);
    runtime->front_end_lines().disconnect();
    EXPECT_EQ(runtime->front_end_lines().next_deadline(), std::nullopt);
}

TEST_F(CommitStaging, DropsASilentFrontEndAfterOnePointTwoSeconds) {
    connect_and_bind();
    EXPECT_TRUE(runtime->front_end_lines().tick(clock_ns + 1'199'999'999));
    EXPECT_FALSE(runtime->front_end_lines().tick(clock_ns + 1'200'000'000));
}

TEST_F(CommitStaging, KeepsTheCompositionWhenNoCommitIdCanBeMade) {
    connect_and_bind();
    compose_nihao();
    ASSERT_TRUE(runtime->controller().refresh());  // composition id from call 1
    fail_random_call = 3;                          // the commit's second id
    EXPECT_FALSE(runtime->select_candidate(0, {}));
    EXPECT_TRUE(runtime->pending_commit_line().empty());
    EXPECT_TRUE(script->selected.empty());  // the engine kept its composition
    EXPECT_EQ(script->raw, "nihao");
    EXPECT_EQ(runtime->candidates_on_page(), 5);

    fail_random_call = 0;  // the source recovers: the same selection goes through
    ASSERT_TRUE(runtime->select_candidate(0, {}));
    EXPECT_EQ(runtime->pending_commit_line(), expected_request("你好", 1, 4, 5, 1));
}

TEST_F(CommitStaging, RefusesASecondCommitWhileOneIsPending) {
    connect_and_bind();
    ASSERT_TRUE(runtime->stage_commit("a", true, 0, false));
    const std::string first = runtime->pending_commit_line();
    EXPECT_FALSE(runtime->stage_commit("b", true, 0, false));
    const auto& frame = runtime->controller().input_frame();
    EXPECT_FALSE(frame.has_value());
    Input::HostIntent intent;
    EXPECT_FALSE(runtime->panels().commit_panel_text(intent, "c"));
    EXPECT_EQ(runtime->pending_commit_line(), first);
}

TEST_F(CommitStaging, ConvertsToFullWidthWhenAsked) {
    EXPECT_EQ(to_full_width("a b", false), "\xEF\xBD\x81\xE3\x80\x80\xEF\xBD\x82");
    EXPECT_EQ(to_full_width("a b", true), "a b");
    EXPECT_EQ(to_full_width("\xE4\xBD\xA0~", false), "\xE4\xBD\xA0\xEF\xBD\x9E");
    build([](NativeHostRuntime::Options& o) { o.full_width_symbols = true; });
    connect_and_bind();
    ASSERT_TRUE(runtime->stage_commit("a b", false, 0, false));
    const auto request = parse_commit_request(std::u16string(runtime->pending_commit_line().begin(),
                                                             runtime->pending_commit_line().end()));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->text, "\xEF\xBD\x81\xE3\x80\x80\xEF\xBD\x82");
}

TEST_F(CommitStaging, NeedsABoundContext) {
    hello();
    EXPECT_FALSE(runtime->stage_commit("a", true, 0, false));
    EXPECT_TRUE(runtime->pending_commit_line().empty());
}

TEST_F(CommitStaging, ResendsAPanelKeyUntilNinetyHundredthsOfASecond) {
    connect_and_bind();
    announce("PANEL_KEY_ORDERED_1:");
    ASSERT_TRUE(runtime->controller().refresh());
    script->accept_keys = false;  // the application gets the key
    const std::int64_t start = clock_ns;
    ASSERT_TRUE(runtime->panels().submit_panel_key(stamped(9, 0), 'a', 0x1, true));
    std::string line;
    for (const auto& sent : take_lines()) {
        if (sent.starts_with("NATIVE_PANEL_KEY:")) line = sent;
    }
    EXPECT_TRUE(line.starts_with("NATIVE_PANEL_KEY:" + kContextText + ":" + kGenerationText + ":"));
    EXPECT_TRUE(line.ends_with(":1:97:1:1"));
    std::vector<std::int64_t> sent_at;
    std::int64_t dropped_at = 0;
    for (std::int64_t t = start + 10 * kMs; t <= start + 1100 * kMs; t += 10 * kMs) {
        front_end_alive(t);
        if (!runtime->front_end_lines().tick(t)) {
            dropped_at = (t - start) / kMs;
            break;
        }
        for (const auto& sent : take_lines()) {
            EXPECT_EQ(sent, line);
            sent_at.push_back((t - start) / kMs);
        }
    }
    EXPECT_EQ(sent_at,
              (std::vector<std::int64_t>{80, 160, 240, 320, 400, 480, 560, 640, 720, 800, 880}));
    EXPECT_EQ(dropped_at, 960);
}

TEST_F(CommitStaging, WritesNoPanelKeyLineForABrokenRecord) {
    const NativePanelKey good{kContext, kGeneration, {0, 1}, 1, 0xff08, 0x4d, 1};
    EXPECT_FALSE(NativeHostRuntime::format_panel_key(good).empty());
    struct Case {
        const char* name;
        std::function<void(NativePanelKey&)> spoil;
    };
    const Case cases[] = {
        {"not valid", [](NativePanelKey& r) { r.valid = 0; }},
        {"zero key id", [](NativePanelKey& r) { r.panel_key_id = {}; }},
        {"zero sequence", [](NativePanelKey& r) { r.sequence = 0; }},
        {"a key outside the set", [](NativePanelKey& r) { r.key = 0xff1b; }},
        {"a modifier outside 0x4d", [](NativePanelKey& r) { r.modifiers = 0x2; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativePanelKey record = good;
        c.spoil(record);
        EXPECT_EQ(NativeHostRuntime::format_panel_key(record), "");
    }
}

using Paging = RuntimeFixture;

TEST_F(Paging, TurnsWithinTheListAndRefusesItsEnds) {
    connect_and_bind();
    script->compose("nihao", "ni hao",
                    {"a1", "a2", "a3", "a4", "a5", "b1", "b2", "b3", "b4", "b5"});
    runtime->refill_candidates();
    EXPECT_FALSE(runtime->turn_page(-1));
    EXPECT_FALSE(runtime->turn_page(0));
    ASSERT_TRUE(runtime->turn_page(1));
    EXPECT_EQ(runtime->build_input_frame().page, 1);
    EXPECT_FALSE(runtime->turn_page(1));  // exactly two pages of candidates
    EXPECT_EQ(runtime->build_input_frame().page, 1);
    ASSERT_TRUE(runtime->move_highlight(-1));  // back to page 0, its last candidate
    const NativeInputFrame back = runtime->build_input_frame();
    EXPECT_EQ(back.page, 0);
    EXPECT_EQ(back.highlight, 4);
}

TEST_F(Paging, StopsAtTheLastPageTheLinesCanName) {
    build([](NativeHostRuntime::Options& o) { o.page_size = 3; });
    connect_and_bind();
    std::vector<std::string> texts;
    for (int i = 0; i < 3 * (kMaxPage + 1) + 1; ++i) texts.push_back("c" + std::to_string(i));
    script->compose("nihao", "ni hao", std::move(texts));
    runtime->refill_candidates();
    for (int page = 1; page <= kMaxPage; ++page) ASSERT_TRUE(runtime->turn_page(1)) << page;
    EXPECT_EQ(runtime->build_input_frame().page, kMaxPage);
    EXPECT_FALSE(runtime->turn_page(1));  // candidates are left, but no page to show them
    EXPECT_EQ(runtime->build_input_frame().page, kMaxPage);
}

TEST_F(Paging, ClampsPageSizeAndLayout) {
    struct Case {
        int page_size, layout, want_size, want_layout;
    };
    for (const Case c : {Case{2, 7, 3, 5}, Case{12, -1, 9, 0}, Case{6, 3, 6, 3}}) {
        SCOPED_TRACE(c.page_size);
        build([&](NativeHostRuntime::Options& o) {
            o.page_size = c.page_size;
            o.layout = c.layout;
        });
        EXPECT_EQ(runtime->build_input_frame().page_size, c.want_size);
        connect_and_bind();
        script->compose("nihao", "ni hao", {"\xE4\xBD\xA0\xE5\xA5\xBD"});
        runtime->refill_candidates();
        ASSERT_TRUE(runtime->controller().refresh());
        const std::vector<std::string> sent = take_lines();
        EXPECT_NE(std::find(sent.begin(), sent.end(),
                            "CANDIDATE_LAYOUT:" + std::to_string(c.want_layout)),
                  sent.end());
    }
    EXPECT_FALSE(runtime->controller().set_candidate_page(2, 0));
    EXPECT_FALSE(runtime->controller().set_candidate_page(5, 6));
}

TEST_F(Paging, OffersMenuActionsByCandidateKind) {
    connect_and_bind();
    build([](NativeHostRuntime::Options& o) {
        o.candidate_search = [](const std::string&) { return true; };
    });
    connect_and_bind();
    script->compose("nihao", "ni hao", {"你好", "你", "daily"});
    script->candidates[2].engine_index = -1;
    script->candidates[2].origin = "dailyPhrase";
    script->candidates[2].match = 0;
    runtime->refill_candidates();
    ASSERT_TRUE(runtime->controller().refresh());
    EXPECT_EQ(runtime->controller().candidate_menu_actions(0, true), (std::vector<int>{5, 7, 2}));
    EXPECT_EQ(runtime->controller().candidate_menu_actions(1, true), (std::vector<int>{5, 7}));
    EXPECT_EQ(runtime->controller().candidate_menu_actions(2, true), (std::vector<int>{7}));
    EXPECT_TRUE(runtime->controller().candidate_menu_actions(3, true).empty());
}

}  // namespace
}  // namespace Tesselink::Linux::Testing
