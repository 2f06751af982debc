#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/utf8.h"
#include "host/commit_request.h"
#include "host/tests/runtime_fixture.h"

namespace Tesselink::Linux::Testing {
namespace {

using Lines = std::vector<std::string>;

std::string stamp(const std::string& composition, int revision) {
    return kContextText + ":" + kGenerationText + ":" + composition + ":" +
           std::to_string(revision);
}

Lines four_lines(const std::string& snapshot_tail, const std::string& composition, int revision,
                 bool shown, const std::string& preedit_tail) {
    return {
        "CANDIDATE_SNAPSHOT:1:1:" + kContextText + ":" + kGenerationText + ":" +
            std::to_string(revision) + ":" + composition + ":" + snapshot_tail,
        "CANDIDATE_STATE:" + stamp(composition, revision) + (shown ? ":1" : ":0"),
        "CANDIDATE_LAYOUT:0",
        "CANDIDATE_PREEDIT:" + stamp(composition, revision) + ":" + preedit_tail,
    };
}

using CandidateLines = RuntimeFixture;

TEST_F(CandidateLines, DescribeEachStateByteForByte) {
    struct Case {
        const char* name;
        bool cloud;
        std::function<void(CandidateLines&)> setup;
        Lines want;
    };
    const std::string cid = counted_id(1);
    const Case cases[] = {
        {"empty", false, [](CandidateLines&) {},
         four_lines("0:5:0:0:0:0::0:0:0:0:1:0:0", "idle", 1, false, ":0")},
        {"composing nihao with 你好 first", false, [](CandidateLines& t) { t.compose_nihao(); },
         four_lines(
             "0:5:0:6:1:1:bmkgaGFv:0:0:0:0:1:5:0:5L2g5aW9:0:0:5ouf5aW9:0:0:5L2g:0:0:5bC8:0:0:"
             "5rOl:0:0",
             cid, 1, true, "bmkgaGFv:6")},
        {"second page", false,
         [](CandidateLines& t) {
             t.compose_nihao();
             ASSERT_TRUE(t.runtime->turn_page(1));
         },
         four_lines("1:5:0:6:1:0:bmkgaGFv:0:0:0:0:1:1:0:5ZGi:0:0", cid, 1, true, "bmkgaGFv:6")},
        {"a cloud candidate while its request runs", true,
         [](CandidateLines& t) {
             t.script->compose("nihao", "ni hao", {"你好", "你好云"});
             t.script->candidates[1].kind = 2;
             t.script->candidates[1].engine_index = -1;
             t.runtime->refill_candidates();
         },
         four_lines("0:5:0:6:1:0:bmkgaGFv:0:0:0:0:1:2:0:5L2g5aW9:0:0:5L2g5aW95LqR:1:0", cid, 1,
                    true, "bmkgaGFv:6")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build({}, c.cloud);
        connect_and_bind();
        c.setup(*this);
        ASSERT_TRUE(runtime->controller().refresh());
        EXPECT_EQ(take_lines(), c.want);
    }
}

TEST_F(CandidateLines, FollowTheCompositionThroughACommit) {
    connect_and_bind();
    compose_nihao();
    ASSERT_TRUE(runtime->controller().refresh());
    (void)take_lines();
    ASSERT_TRUE(runtime->move_highlight(1));
    ASSERT_TRUE(runtime->controller().refresh());
    const std::string cid = counted_id(1);
    EXPECT_EQ(take_lines(),
              four_lines("0:5:1:6:1:1:bmkgaGFv:0:0:0:0:1:5:0:5L2g5aW9:0:0:5ouf5aW9:0:0:5L2g:0:0:"
                         "5bC8:0:0:5rOl:0:0",
                         cid, 2, true, "bmkgaGFv:6"));

    ASSERT_TRUE(runtime->select_candidate(0, {}));
    ASSERT_TRUE(runtime->controller().refresh());
    EXPECT_EQ(take_lines(), four_lines("0:5:0:0:0:0::0:0:0:0:1:0:0", "idle", 3, false, ":0"));
}

TEST_F(CandidateLines, ShortenOneOverlongCandidateAndKeepTheRest) {
    connect_and_bind();
    // 4095 letters then a surrogate pair: cutting at 4096 units would split the pair.
    std::string long_text(4095, 'a');
    long_text += "\xF0\x9F\x98\x80";
    script->compose("nihao", "ni hao", {"你好", long_text, "你"});
    runtime->refill_candidates();
    ASSERT_TRUE(runtime->controller().refresh());
    const Lines sent = take_lines();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], "CANDIDATE_SNAPSHOT:1:1:" + kContextText + ":" + kGenerationText + ":1:" +
                           counted_id(1) + ":0:5:0:6:1:0:bmkgaGFv:0:0:0:0:1:3:0:5L2g5aW9:0:0:" +
                           base64_encode(std::string(4095, 'a')) + ":0:0:5L2g:0:0");
}

TEST_F(CandidateLines, SendNothingForAnOverlongPreedit) {
    connect_and_bind();
    script->compose(std::string(8193, 'a'), std::string(8193, 'a'), {"你好"});
    runtime->refill_candidates();
    EXPECT_FALSE(runtime->controller().refresh());
    EXPECT_TRUE(take_lines().empty());
}

TEST_F(CandidateLines, ChooseTheVersionFromCapabilitiesAndFlags) {
    struct Case {
        const char* name;
        std::function<void(CandidateLines&)> setup;
        std::string head;  // "CANDIDATE_SNAPSHOT:<version>:"
        std::string tail;  // what follows the candidates
        std::string layout;
    };
    const Case cases[] = {
        {"correction on the first and third",
         [](CandidateLines& t) {
             t.announce("CANDIDATE_CORRECTION_1:");
             t.script->candidates[0].info |= 1u << 13;
             t.script->candidates[2].info |= 1u << 13;
         },
         "CANDIDATE_SNAPSHOT:4:", ":0:5", "CANDIDATE_LAYOUT:5"},
        {"candidate mode shown",
         [](CandidateLines& t) {
             t.announce("CANDIDATE_MODE_1:");
             t.runtime->controller().set_candidate_window_shown(true);
             t.script->state = 1;
         },
         "CANDIDATE_SNAPSHOT:2:", ":1", "CANDIDATE_LAYOUT:1"},
        {"candidate mode shown, nothing converting",
         [](CandidateLines& t) {
             t.announce("CANDIDATE_MODE_1:");
             t.runtime->controller().set_candidate_window_shown(true);
         },
         "CANDIDATE_SNAPSHOT:2:", ":0", "CANDIDATE_LAYOUT:5"},
        {"letters, but letter selection off",
         [](CandidateLines& t) { t.announce("CANDIDATE_LETTERS_1:"); }, "CANDIDATE_SNAPSHOT:1:", "",
         "CANDIDATE_LAYOUT:5"},
        {"letter selection on, but the engine is not the closed engine's session",
         [](CandidateLines& t) {
             // Letters are never asked for: without the engine's modes ability the scheme
             // type that letter selection needs is unknown.
             t.build([](NativeHostRuntime::Options& o) {
                 o.layout = 5;
                 o.letter_selection = true;
             });
             t.connect_and_bind();
             t.script->compose("nihao", "ni hao", {"你好", "拟好", "你"});
             t.announce("CANDIDATE_LETTERS_1:");
         },
         "CANDIDATE_SNAPSHOT:1:", "", "CANDIDATE_LAYOUT:5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build([](NativeHostRuntime::Options& o) { o.layout = 5; });
        connect_and_bind();
        script->compose("nihao", "ni hao", {"你好", "拟好", "你"});
        c.setup(*this);
        runtime->refill_candidates();
        ASSERT_TRUE(runtime->controller().refresh());
        const Lines sent = take_lines();
        ASSERT_EQ(sent.size(), 4u);
        EXPECT_TRUE(sent[0].starts_with(c.head)) << sent[0];
        const std::string candidates = ":5L2g5aW9:0:0:5ouf5aW9:0:0:5L2g:0:0";
        EXPECT_TRUE(sent[0].ends_with(candidates + c.tail)) << sent[0];
        EXPECT_EQ(sent[2], c.layout);
    }
}

TEST_F(CandidateLines, StayQuietWhileNotReadyOrUnbound) {
    runtime->front_end_lines().connect(clock_ns);
    EXPECT_TRUE(runtime->controller().refresh());
    hello();
    EXPECT_TRUE(runtime->controller().refresh());
    EXPECT_TRUE(take_lines().empty());
}

TEST_F(CandidateLines, StopAtTheFirstFailedSend) {
    connect_and_bind();
    send_ok = false;
    EXPECT_FALSE(runtime->controller().refresh());
    EXPECT_EQ(take_lines().size(), 1u);
}

TEST_F(CandidateLines, NameTheEmptyFrameDefaults) {
    const NativeInputFrame frame = runtime->build_input_frame();
    EXPECT_EQ(frame, NativeInputFrame{});
}

std::u16string key_line(std::uint64_t sequence, int keysym, bool pressed = true) {
    const std::string line = "KEY_TXN:" + std::to_string(sequence) + ":" + kContextText + ":" +
                             kGenerationText + ":" + std::to_string(keysym) +
                             ":0:" + (pressed ? "1" : "0") + ":0";
    return {line.begin(), line.end()};
}

// The fields of the last snapshot among `lines`; empty when none was sent.
std::vector<std::string> last_snapshot(const Lines& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (!it->starts_with("CANDIDATE_SNAPSHOT:")) continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (;;) {
            const std::size_t colon = it->find(':', start);
            fields.push_back(it->substr(start, colon - start));
            if (colon == std::string::npos) return fields;
            start = colon + 1;
        }
    }
    return {};
}

class LetterSelection : public CandidateLines {
public:
    void build_letter_scheme(int scheme_type = 1, bool english = false) {
        input_engine::ZyConfiguration configuration;
        configuration.scheme_type = scheme_type;
        build_real(
            [english](NativeHostRuntime::Options& o) {
                o.letter_selection = true;
                o.english_at_start = english;
            },
            true, configuration);
        connect_and_bind();
        announce("CANDIDATE_LETTERS_1:");
    }
    void tap(int keysym) {
        EXPECT_TRUE(runtime->front_end_lines().handle_line(key_line(++sequence, keysym), clock_ns));
        EXPECT_TRUE(
            runtime->front_end_lines().handle_line(key_line(++sequence, keysym, false), clock_ns));
    }
    std::uint64_t sequence = 0;
};

TEST_F(LetterSelection, SpaceShowsTheCandidatesWithLettersAndALetterSelects) {
    build_letter_scheme();
    for (const char c : std::string_view("nihao")) tap(c);
    // Fields: 1 version, 19 count, then three per candidate from 21.
    const auto hidden = last_snapshot(take_lines());
    ASSERT_EQ(hidden.size(), 21u);
    EXPECT_EQ(hidden[1], "1");
    EXPECT_EQ(hidden[19], "0");

    ASSERT_TRUE(runtime->front_end_lines().handle_line(key_line(++sequence, ' '), clock_ns));
    const auto lettered = last_snapshot(take_lines());
    ASSERT_GT(lettered.size(), 24u);
    EXPECT_EQ(lettered[1], "3");
    const int count = std::stoi(lettered[19]);
    EXPECT_GE(count, 2);
    // The letters form has no tail after the candidates.
    EXPECT_EQ(lettered.size(), 21u + 3u * static_cast<std::size_t>(count));
    EXPECT_EQ(lettered[21], base64_encode("你好"));
    EXPECT_TRUE(runtime->pending_commit_line().empty());

    // Without the labels "a" would only lengthen the input to "nihaoa".
    ASSERT_TRUE(runtime->front_end_lines().handle_line(key_line(++sequence, ' ', false), clock_ns));
    ASSERT_TRUE(runtime->front_end_lines().handle_line(key_line(++sequence, 'a'), clock_ns));
    const std::string& pending = runtime->pending_commit_line();
    const auto request = parse_commit_request(std::u16string(pending.begin(), pending.end()));
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->text, "你好");
}

TEST_F(LetterSelection, AppliesOnlyToPinyinInputThatIsNoAddress) {
    struct Case {
        const char* name;
        int scheme_type;
        bool english;
        std::string raw;
        bool want;
    };
    const Case cases[] = {
        {"pinyin", 1, false, "nihao", true},
        {"nothing typed", 1, false, "", false},
        {"an at sign anywhere", 1, false, "ni@hao", false},
        {"a web address", 1, false, "https:x", false},
        {"a known domain label", 1, false, "www.nihao", false},
        {"English mode", 1, true, "nihao", false},
        {"a scheme without letter selection", 0, false, "nihao", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build_letter_scheme(c.scheme_type, c.english);
        EXPECT_EQ(runtime->letter_selection_applies(c.raw), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Testing
