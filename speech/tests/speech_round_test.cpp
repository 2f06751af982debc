// Whole speech rounds with real processes and sockets: a PCM file through the capture
// source into an online round over TLS to the recognition service double, the text
// through the interaction core and the stream client to the fcitx5 double; and the
// same round begun and ended on the real role's activation socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/executable_directory.h"
#include "common/sha256.h"
#include "speech/online/online_session.h"
#include "speech/tests/support/online_round_owner.h"
#include "speech/tests/support/speech_round_harness.h"
#include "tests/support/private_runtime_dir.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux::Asr {
namespace {

using Peers::AsrServicePeer;
using Step = AsrServicePeer::Step;
using Testing::SpeechRoundHarness;
using Testing::SpeechRoundOutcome;
using Testing::SpeechRoundSetup;

constexpr const char* kDelivering =
    "begin has_target=1 target_app_name=Editor\nend has_target=1 editor_delivered=1\n"
    "* has_target=1\n";

// `seconds` of a 440 Hz tone, 16 kHz 16-bit mono little-endian.
std::string tone(double seconds) {
    const auto samples = static_cast<std::size_t>(seconds * 16000);
    std::string bytes(samples * 2, '\0');
    for (std::size_t i = 0; i < samples; ++i) {
        const auto value =
            static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * M_PI * 440 * i / 16000.0)));
        bytes[2 * i] = static_cast<char>(value & 0xff);
        bytes[2 * i + 1] = static_cast<char>((value >> 8) & 0xff);
    }
    return bytes;
}

std::vector<std::string> texts_of(const std::vector<AsrServicePeer::Record>& records,
                                  const std::string& kind) {
    std::vector<std::string> texts;
    for (const auto& record : records)
        if (record.kind == kind) texts.push_back(record.text);
    return texts;
}

std::vector<std::string> ops_of(const SpeechRoundOutcome& outcome) {
    std::vector<std::string> ops;
    for (const auto& line : outcome.front_end_lines) {
        const std::size_t space = line.find(' ', 8);
        ops.push_back(line.substr(8, space - 8));
    }
    return ops;
}

bool has_line_starting(const SpeechRoundOutcome& outcome, const std::string& start) {
    return std::any_of(outcome.front_end_lines.begin(), outcome.front_end_lines.end(),
                       [&](const std::string& line) { return line.starts_with(start); });
}

class SpeechRoundTest : public ::testing::Test {
protected:
    SpeechRoundSetup setup(std::vector<Step> steps, std::string script = kDelivering) {
        SpeechRoundSetup made;
        made.front_end_program = TESSELINK_FCITX5_PEER;
        made.front_end_script = std::move(script);
        made.service_steps = std::move(steps);
        return made;
    }
    std::filesystem::path pcm_file(double seconds) {
        const std::filesystem::path path = directory_.path() / "speech.pcm";
        pcm_ = tone(seconds);
        Tesselink::Testing::write_file(path, pcm_);
        return path;
    }

    Tesselink::Testing::PrivateRuntimeDir runtime_;
    Tesselink::Testing::TempDir directory_{"tl-speech-round-test"};
    std::string pcm_;
};

TEST_F(SpeechRoundTest, AThreeSecondRoundReachesTheEditor) {
    SpeechRoundHarness harness(setup({
        {10, Testing::text_segment(1, "今天", true)},
        {40, Testing::text_segment(2, "天气很好", false)},
        {AsrServicePeer::kAfterEnd, Testing::text_segment(2, "天气很好", true)},
        {AsrServicePeer::kAfterEnd, Testing::session_end_message()},
    }));
    ASSERT_TRUE(harness.ready());
    const SpeechRoundOutcome outcome = harness.play(pcm_file(3.0));
    ASSERT_TRUE(outcome.closed);

    const auto records = harness.service().records();
    EXPECT_EQ(texts_of(records, "request_error"), std::vector<std::string>{});
    EXPECT_EQ(texts_of(records, "frame_error"), std::vector<std::string>{});
    ASSERT_EQ(texts_of(records, "document").size(), 1u);
    EXPECT_EQ(texts_of(records, "pcm"), std::vector<std::string>{sha256_hex(pcm_)});

    const std::vector<std::string> ops = ops_of(outcome);
    ASSERT_GE(ops.size(), 4u);
    EXPECT_EQ(ops.front(), "begin");
    EXPECT_TRUE(has_line_starting(outcome, "request update session=round-1 id=000002 text=今天 "));
    EXPECT_TRUE(has_line_starting(outcome, "request end session=round-1"));
    const auto end =
        std::find_if(outcome.front_end_lines.begin(), outcome.front_end_lines.end(),
                     [](const std::string& l) { return l.starts_with("request end "); });
    ASSERT_NE(end, outcome.front_end_lines.end());
    EXPECT_NE(end->find(" text=今天天气很好 "), std::string::npos) << *end;
    EXPECT_EQ(ops.back(), "close");
    EXPECT_EQ(outcome.message, "");
    EXPECT_FALSE(outcome.copied);
    EXPECT_EQ(outcome.text, "今天天气很好");
    EXPECT_EQ(outcome.round_events.front(), "ready");
    EXPECT_EQ(outcome.round_events.back(), "final");
}

TEST_F(SpeechRoundTest, EveryFailureEndsTheRoundWithItsMessage) {
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::string script;
        bool key_file;
        double seconds;
        std::string message;
    };
    const std::string error = R"({"err_code":40001,"data":{"session_id":"s1"}})";
    const Row rows[] = {
        {"the service answers an error",
         {{5, error}},
         kDelivering,
         true,
         1.0,
         "服务异常，请稍后重试"},
        {"the service closes with 1011",
         {{5, "", 1011}},
         kDelivering,
         true,
         1.0,
         "服务异常，请稍后重试"},
        {"the service says nothing", {}, kDelivering, true, 0.5, "识别超时，请重试"},
        {"no key file", {}, kDelivering, false, 0.5, "识别失败，请重试"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SpeechRoundSetup made = setup(row.steps, row.script);
        made.key_file = row.key_file;
        SpeechRoundHarness harness(std::move(made));
        ASSERT_TRUE(harness.ready());
        const SpeechRoundOutcome outcome = harness.play(pcm_file(row.seconds));
        ASSERT_TRUE(outcome.closed);
        ASSERT_FALSE(outcome.round_events.empty());
        EXPECT_EQ(outcome.round_events.back(), "failed:" + row.message);
        EXPECT_EQ(outcome.message, row.message);
        EXPECT_EQ(ops_of(outcome).front(), "begin");
    }
}

TEST_F(SpeechRoundTest, AFrontEndRefusingTheBeginEndsTheRound) {
    SpeechRoundHarness harness(setup({{AsrServicePeer::kAfterEnd, Testing::session_end_message()}},
                                     "begin ok=0\n* has_target=1\n"));
    ASSERT_TRUE(harness.ready());
    const SpeechRoundOutcome outcome = harness.play(pcm_file(0.5));
    ASSERT_TRUE(outcome.closed);
    EXPECT_EQ(ops_of(outcome).front(), "begin");
    EXPECT_EQ(ops_of(outcome).size(), 1u);
    EXPECT_TRUE(outcome.round_events.empty());
    EXPECT_EQ(outcome.message, "文字尚未投递，请点击麦克风重试");
}

TEST_F(SpeechRoundTest, AnEndTheFrontEndDoesNotConfirmEndsWithItsNotice) {
    SpeechRoundHarness harness(
        setup({{AsrServicePeer::kAfterEnd, Testing::text_segment(1, "留着", true)},
               {AsrServicePeer::kAfterEnd, Testing::session_end_message()}},
              "begin has_target=1 target_app_name=Editor\nend ok=0\n* has_target=1\n"));
    ASSERT_TRUE(harness.ready());
    const SpeechRoundOutcome outcome = harness.play(pcm_file(0.5));
    ASSERT_TRUE(outcome.closed);
    EXPECT_EQ(outcome.round_events.back(), "final");
    EXPECT_TRUE(has_line_starting(outcome, "request end session=round-1"));
    EXPECT_EQ(outcome.text, "留着");
    EXPECT_EQ(outcome.message, "上屏结果未确认，请检查原输入位置");
    EXPECT_FALSE(outcome.copied);
}

// The role's own online factory makes the round: BEGIN_REALTIME, the whole file, then
// END_REALTIME on its socket, and the final text reaches the editor.
TEST_F(SpeechRoundTest, ARoundBegunAndEndedOnTheRolesSocketReachesTheEditor) {
    SpeechRoundHarness harness(setup({
        {10, Testing::text_segment(1, "今天", true)},
        {AsrServicePeer::kAfterEnd, Testing::text_segment(2, "天气很好", true)},
        {AsrServicePeer::kAfterEnd, Testing::session_end_message()},
    }));
    ASSERT_TRUE(harness.ready());
    const SpeechRoundOutcome outcome = harness.play_through_role(pcm_file(2.0));
    ASSERT_TRUE(outcome.closed);
    EXPECT_TRUE(outcome.role_online_factory);

    // One round, made as the role makes it: the key beside the executable, the
    // native socket and a 25 s finish.
    ASSERT_EQ(outcome.made_rounds.size(), 1u);
    const auto beside = executable_directory();
    ASSERT_TRUE(beside);
    EXPECT_EQ(outcome.made_rounds[0].key_path, *beside / "data" / "rsa_public_key.pem");
    EXPECT_EQ(outcome.made_rounds[0].finish_timeout_ms, 25000u);
    EXPECT_FALSE(outcome.made_rounds[0].socket_factory);

    const auto records = harness.service().records();
    EXPECT_EQ(texts_of(records, "request_error"), std::vector<std::string>{});
    ASSERT_EQ(texts_of(records, "document").size(), 1u);
    EXPECT_EQ(texts_of(records, "pcm"), std::vector<std::string>{sha256_hex(pcm_)});

    const std::vector<std::string> ops = ops_of(outcome);
    ASSERT_GE(ops.size(), 3u);
    EXPECT_EQ(ops.front(), "begin");
    const auto end =
        std::find_if(outcome.front_end_lines.begin(), outcome.front_end_lines.end(),
                     [](const std::string& l) { return l.starts_with("request end "); });
    ASSERT_NE(end, outcome.front_end_lines.end());
    EXPECT_NE(end->find(" text=今天天气很好 "), std::string::npos) << *end;
    EXPECT_EQ(ops.back(), "close");
    EXPECT_EQ(outcome.message, "");
    EXPECT_EQ(outcome.text, "今天天气很好");
    EXPECT_EQ(outcome.round_events.back(), "final");
    // The finished snapshot the round published ended it in the role.
    EXPECT_TRUE(outcome.role_ended_round);
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
