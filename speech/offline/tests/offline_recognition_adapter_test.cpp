/*
 * Checks the adapter that presents a provider session as a NativeRecognitionSession. Each test
 * opens one through the fixture, whose HandlerRecord receives what the recogniser reports and
 * whose CallLog shows the library calls behind it. Audio goes in between start and finish, the
 * final text is awaited, and join ends the run. The drop tests compare the complete log, because
 * there the order of calls is the point.
 */
#include "speech/offline/offline_recognition_adapter.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "speech/offline/tests/offline_provider_support.h"

namespace Tesselink::Linux::Asr {
namespace {

using Testing::CallLog;
using Testing::ControlledModel;
using Testing::HandlerRecord;
using Testing::kToneModelDir;
using Testing::test_punctuation;
using Testing::tone_speech;

class OfflineRecognitionAdapterTest : public ::testing::Test {
protected:
    std::shared_ptr<NativeRecognitionSession> adapter(
        const std::filesystem::path& model = kToneModelDir) {
        // Null here lets the test's own ASSERT report a provider that could not be created.
        if (!provider) return nullptr;
        return make_offline_recognition_adapter(provider->open_session(
            model, "zh-Hans", 0, false, test_punctuation, record.handlers()));
    }

    // Must stay ahead of provider: members are built in this order, and the log's variable has to
    // be set before the library creates its context.
    CallLog log;
    HandlerRecord record;
    std::shared_ptr<NativeOfflineProvider> provider = NativeOfflineProvider::create(nullptr);
};

TEST_F(OfflineRecognitionAdapterTest, SubmitAnswersAcceptedOrRejected) {
    auto round = adapter();
    ASSERT_TRUE(round);
    round->start();
    const std::string pcm = tone_speech(u"你");
    struct Case {
        const char* name;
        std::size_t bytes;
        int want;
    };
    // Samples are two bytes wide, so 3 bytes make one and a half samples and are rejected whole.
    const Case cases[] = {
        {"whole samples", pcm.size(), kSubmitAccepted},
        {"half a sample more", 3, kSubmitRejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(round->submit_audio(pcm.data(), c.bytes), c.want);
    }
    EXPECT_TRUE(round->append_audio(pcm.data(), 2));
    round->finish();
    // One whole sample, accepted just before finish, so only the end of audio can be the reason
    // for the refusal.
    EXPECT_EQ(round->submit_audio(pcm.data(), 2), kSubmitRejected) << "after the end of audio";
    EXPECT_FALSE(round->append_audio(pcm.data(), 2));
    ASSERT_TRUE(record.wait_for("final"));
    round->join();
    EXPECT_EQ(record.texts().back(), u"你");
}

TEST_F(OfflineRecognitionAdapterTest, ASecondStartThrowsAndLeavesTheRoundRunning) {
    auto round = adapter();
    ASSERT_TRUE(round);
    round->start();
    EXPECT_THROW(round->start(), std::logic_error);
    const std::string pcm = tone_speech(u"界");
    EXPECT_EQ(round->submit_audio(pcm.data(), pcm.size()), kSubmitAccepted);
    round->finish();
    ASSERT_TRUE(record.wait_for("final"));
    round->join();
    // Partial and final texts are recorded alike, so the one spoken character appears twice.
    EXPECT_EQ(record.texts(), (std::vector<std::u16string>{u"界", u"界"}));
}

TEST_F(OfflineRecognitionAdapterTest, DroppingAStartedRoundJoinsItBeforeClosing) {
    // A run that would go on until cancelled: only the drop's cancel ends it.
    const ControlledModel stuck(R"({"run_until_cancelled": true})");
    auto round = adapter(stuck.path());
    ASSERT_TRUE(round);
    round->start();
    ASSERT_TRUE(record.wait_for("ready"));
    round->finish();
    // The final text arrives although the run goes on, so the drop meets a run still in progress.
    // In the log "run end" must precede "close".
    ASSERT_TRUE(record.wait_for("final"));
    round.reset();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"create_context", "open", "run", "finish",
                                                     "cancel", "run end", "close"}));
}

TEST_F(OfflineRecognitionAdapterTest, DroppingAnUnstartedRoundCancelsAndClosesIt) {
    auto round = adapter();
    ASSERT_TRUE(round);
    round.reset();
    // Without a start there is no run to join, yet the cancel still comes before the close.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"create_context", "open", "cancel", "close"}));
}

TEST_F(OfflineRecognitionAdapterTest, NoProviderSessionMakesNoAdapter) {
    EXPECT_EQ(make_offline_recognition_adapter(nullptr), nullptr);
    // A folder that cannot be opened yields no provider session, and the adapter passes that null
    // on.
    EXPECT_EQ(adapter("/nonexistent/model"), nullptr);
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
