#include "speech/preparation/default_native_session_preparation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "speech/preparation/tests/owner_mailbox.h"
#include "speech/preparation/tests/preparation_tree.h"

namespace Tesselink::Linux::Asr {
namespace {

using namespace std::chrono_literals;
using Testing::OwnerMailbox;
using Testing::PreparationTree;
namespace A = Tesselink::Asr;

using Snapshot = std::shared_ptr<const NativePreparationSnapshot>;

const std::chrono::steady_clock::time_point kStart{std::chrono::hours(1000)};

nlohmann::json voice_document() {
    return {{"target_valid", true},
            {"context_kind", "voice"},
            {"has_selection", false},
            {"status", "available"},
            {"fragments", {{{"source", "voice_draft_before"}, {"text", "前文"}}}}};
}

// The editor side of a round's lane: requests are kept and answered when the test says.
struct Editor {
    std::vector<A::InteractionRequest> requests;
    std::vector<std::function<void(const A::InteractionResult&)>> replies;

    A::InteractionExchange exchange() {
        return [this](const A::InteractionRequest& request,
                      std::function<void(const A::InteractionResult&)> reply) {
            requests.push_back(request);
            replies.push_back(std::move(reply));
        };
    }
    void answer(std::size_t index, bool ok, nlohmann::json scene = voice_document()) {
        A::InteractionResult result;
        result.ok = ok;
        result.scene = std::move(scene);
        replies.at(index)(result);
    }
};

class SessionPreparation : public ::testing::Test {
protected:
    void SetUp() override { front = make(); }

    std::unique_ptr<DefaultNativeSessionPreparation> make() {
        DefaultNativeSessionPreparation::Callbacks callbacks;
        callbacks.post = mailbox.port();
        NativePreparationWorker::Ports ports;
        ports.clocks.steady_now = [clock = clock] { return kStart + clock->load() * 1ms; };
        return std::make_unique<DefaultNativeSessionPreparation>(tree.paths, tree.metadata,
                                                                 std::move(callbacks), ports);
    }
    DefaultNativeSessionPreparation::Callback record() {
        return
            [this](NativeSpeechPreparationResult result) { results.push_back(std::move(result)); };
    }
    // Runs the owner until `count` results arrived.
    bool answered(std::size_t count) {
        return mailbox.run_until([&] { return results.size() >= count; });
    }
    // A prepared session from a capture.
    NativePreparedSpeechSession captured() {
        const std::size_t before = results.size();
        EXPECT_TRUE(front->capture(record()));
        EXPECT_TRUE(answered(before + 1));
        if (results.size() <= before || !results.back().session) {
            ADD_FAILURE() << "no session: " << (results.empty() ? "" : results.back().error);
            return {};
        }
        return *results.back().session;
    }
    static OfflineSnapshot round(bool had_target) {
        OfflineSnapshot snapshot;
        snapshot.id = 7;
        snapshot.session_id = u"round-7";
        snapshot.target_app_id = u" org.gnome.TextEditor ";
        snapshot.target_app_name = u"文本编辑器";
        snapshot.had_target = had_target;
        return snapshot;
    }

    PreparationTree tree;
    OwnerMailbox mailbox;
    std::shared_ptr<std::atomic<std::int64_t>> clock =
        std::make_shared<std::atomic<std::int64_t>>(0);
    std::unique_ptr<DefaultNativeSessionPreparation> front;
    std::vector<NativeSpeechPreparationResult> results;
    Editor editor;
};

TEST_F(SessionPreparation, CaptureComposesTheSettingsOfASession) {
    tree.write_preferences(
        "[Speech]\nRecognitionMode=1\nPunctuationMode=3\nDeliveryMode=1\nMicrophoneId=mic-2\n");
    front = make();
    const NativePreparedSpeechSession session = captured();
    ASSERT_NE(session.snapshot, nullptr);
    const OfflineSettings& settings = session.settings;
    EXPECT_EQ(settings.snapshot, session.snapshot);
    EXPECT_EQ(settings.snapshot_generation, session.snapshot->generation);
    EXPECT_EQ(settings.model_directory, session.snapshot->model_folder);
    EXPECT_EQ(settings.language, "zh-Hans");
    EXPECT_EQ(settings.microphone_id, "mic-2");
    EXPECT_EQ(settings.punctuation_mode, 3);
    EXPECT_EQ(settings.delivery_mode, 1);
    EXPECT_FALSE(settings.offline_fallback);
    EXPECT_TRUE(settings.prepare_for_target);
    EXPECT_FALSE(settings.online_factory);
    EXPECT_EQ(settings.option_value, 0u);
    EXPECT_FALSE(settings.option_flag);
    ASSERT_TRUE(settings.is_punctuation);
    EXPECT_TRUE(settings.is_punctuation(u'。'));
    EXPECT_EQ(session.target_app_id, u"");
    EXPECT_EQ(session.voice_context, "");
    EXPECT_EQ(session.dialect, u"putonghua");

    ASSERT_TRUE(settings.is_valid && settings.is_current);
    EXPECT_TRUE(settings.is_valid());
    EXPECT_TRUE(settings.is_current());
    tree.write_preferences("[Speech]\nRecognitionMode=0\n");
    ASSERT_TRUE(Testing::eventually([&] { return !settings.is_valid(); }));
    EXPECT_TRUE(settings.is_current());
    front.reset();
    EXPECT_FALSE(settings.is_valid());
    EXPECT_FALSE(settings.is_current());
}

TEST_F(SessionPreparation, ComposeTakesThePreferencesOfTheSnapshot) {
    const NativePreparedSpeechSession base = captured();
    ASSERT_NE(base.snapshot, nullptr);
    struct Case {
        const char* name;
        std::u16string language;
        std::int32_t recognition_mode;
        const char* language_wanted;
        bool fallback_wanted;
    };
    const Case cases[] = {
        {"automatic falls back", u"en", 0, "en", true},
        {"online only", u"ja", 1, "ja", false},
        {"offline only", u"zh-Hant-yue", 2, "zh-Hant-yue", false},
        {"empty language kept", u"", 0, "", true},
        {"unpaired surrogate skipped", std::u16string(u"k\xD800o"), 0, "ko", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same ownership as the captured snapshot, so the worker still knows it.
        auto changed = std::make_shared<NativePreparationSnapshot>(*base.snapshot);
        changed->preferences.language = c.language;
        changed->preferences.recognition_mode = c.recognition_mode;
        changed->preferences.microphone_id = u"麦克风";
        changed->model_folder = "/models/tone";
        const Snapshot alias(base.snapshot, changed.get());
        OfflineSettings settings = base.settings;
        settings.snapshot = alias;

        const std::size_t before = results.size();
        front->prepare(round(false), settings, nullptr, record());
        ASSERT_TRUE(answered(before + 1));
        ASSERT_TRUE(results.back().session) << results.back().error;
        const OfflineSettings& made = results.back().session->settings;
        EXPECT_EQ(made.language, c.language_wanted);
        EXPECT_EQ(made.offline_fallback, c.fallback_wanted);
        EXPECT_EQ(made.microphone_id, "麦克风");
        EXPECT_EQ(made.model_directory, std::filesystem::path("/models/tone"));
        EXPECT_EQ(made.snapshot, alias);
    }
}

TEST_F(SessionPreparation, EmptyCallbacksAskForNothing) {
    const NativePreparedSpeechSession session = captured();
    EXPECT_FALSE(front->capture(nullptr));
    front->prepare(round(true), session.settings, editor.exchange(), nullptr);
    EXPECT_TRUE(editor.requests.empty());
    mailbox.drain();
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(SessionPreparation, EightPendingRequestsRefuseTheNext) {
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(front->capture(record())) << i;
    bool called = false;
    EXPECT_FALSE(front->capture([&called](NativeSpeechPreparationResult) { called = true; }));
    // Each capture's resolution takes its slot again once the capture's has run.
    ASSERT_TRUE(answered(8));
    for (const NativeSpeechPreparationResult& result : results)
        EXPECT_TRUE(result.session) << result.error;
    EXPECT_FALSE(called);
}

TEST_F(SessionPreparation, AFullQueueFailsAResolution) {
    const NativePreparedSpeechSession session = captured();
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(front->capture(record())) << i;
    front->prepare(round(false), session.settings, nullptr, record());
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[1].session);
    EXPECT_EQ(results[1].error, kPreparationQueueFull);
    ASSERT_TRUE(answered(10));
}

TEST_F(SessionPreparation, RetiredSettingsAnswerAtOnceWithoutTheEditor) {
    const NativePreparedSpeechSession session = captured();
    struct Case {
        const char* name;
        std::function<void(OfflineSettings&)> change;
    };
    const Case cases[] = {
        {"generation differs", [](OfflineSettings& s) { s.snapshot_generation += 1; }},
        {"no snapshot", [](OfflineSettings& s) { s.snapshot = nullptr; }},
        {"unknown snapshot",
         [](OfflineSettings& s) {
             auto other = std::make_shared<NativePreparationSnapshot>(*s.snapshot);
             other->key = u"native-asr:other:1";
             s.snapshot = other;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OfflineSettings settings = session.settings;
        c.change(settings);
        results.clear();
        front->prepare(round(true), settings, editor.exchange(), record());
        ASSERT_EQ(results.size(), 1u);
        EXPECT_FALSE(results[0].session);
        EXPECT_EQ(results[0].error, kSourcesRetired);
        EXPECT_TRUE(editor.requests.empty());
    }
}

TEST_F(SessionPreparation, ARoundWithoutATargetResolvesWithoutTheEditor) {
    const NativePreparedSpeechSession session = captured();
    front->prepare(round(false), session.settings, nullptr, record());
    ASSERT_TRUE(answered(2));
    ASSERT_TRUE(results[1].session) << results[1].error;
    EXPECT_EQ(results[1].session->target_app_id, u"");
    EXPECT_EQ(results[1].session->voice_context, "");
    EXPECT_EQ(results[1].session->snapshot, session.snapshot);
}

TEST_F(SessionPreparation, ATargetedRoundAsksItsEditorForTheVoiceContext) {
    tree.write_preferences("[Speech]\nNonVoiceContextEnabled=true\n");
    front = make();
    const NativePreparedSpeechSession session = captured();
    ASSERT_TRUE(session.snapshot->preferences.non_voice_context_enabled);

    // Without an exchange it fails at once.
    front->prepare(round(true), session.settings, nullptr, record());
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].error, kTargetContextUnavailable);

    front->prepare(round(true), session.settings, editor.exchange(), record());
    ASSERT_EQ(editor.requests.size(), 1u);
    A::InteractionRequest wanted;
    wanted.kind = A::InteractionRequestKind::voice_context;
    wanted.session = u"round-7";
    wanted.include_non_voice = true;
    EXPECT_EQ(editor.requests[0], wanted);
    // A failed reply answers on the reply's own thread.
    std::thread([&] { editor.answer(0, false); }).join();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_FALSE(results[2].session);
    EXPECT_EQ(results[2].error, kTargetContextFailed);
}

TEST_F(SessionPreparation, AVoiceContextCountsOnlyWhileItIsFresh) {
    const NativePreparedSpeechSession session = captured();
    struct Case {
        const char* name;
        std::int64_t reply_after_ms;
        bool context_wanted;
    };
    const Case cases[] = {
        {"at once", 0, true},
        {"at 80 ms", 80, true},
        {"at 81 ms", 81, false},
        {"at 200 ms", 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = results.size();
        const std::size_t reply = editor.replies.size();
        front->prepare(round(true), session.settings, editor.exchange(), record());
        ASSERT_EQ(editor.replies.size(), reply + 1);
        // The reply comes late; the resolution still counts from the request.
        clock->fetch_add(c.reply_after_ms);
        std::thread([&] { editor.answer(reply, true); }).join();
        ASSERT_TRUE(answered(before + 1));
        const NativeSpeechPreparationResult& result = results.back();
        ASSERT_TRUE(result.session) << result.error;
        EXPECT_EQ(result.session->target_app_id, u"org.gnome.TextEditor");
        EXPECT_EQ(!result.session->voice_context.empty(), c.context_wanted);
        if (c.context_wanted) {
            EXPECT_NE(result.session->voice_context.find("前文"), std::string::npos);
        }
    }
}

TEST_F(SessionPreparation, ABadContextFailsThePreparation) {
    const NativePreparedSpeechSession session = captured();
    // The document the editor side answers with is no JSON object.
    const nlohmann::json contexts[] = {nlohmann::json::array({"前文"}), nlohmann::json("前文")};
    for (const nlohmann::json& context : contexts) {
        SCOPED_TRACE(context.dump());
        const std::size_t reply = editor.replies.size();
        results.clear();
        front->prepare(round(true), session.settings, editor.exchange(), record());
        ASSERT_EQ(editor.replies.size(), reply + 1);
        editor.answer(reply, true, context);
        ASSERT_TRUE(answered(1));
        EXPECT_FALSE(results[0].session);
        EXPECT_EQ(results[0].error, kValuesUnavailable);
    }
}

TEST_F(SessionPreparation, AChangeBeforeTheReplyRetiresTheRound) {
    const NativePreparedSpeechSession session = captured();
    front->prepare(round(true), session.settings, editor.exchange(), record());
    ASSERT_EQ(editor.replies.size(), 1u);
    tree.write_preferences("[Speech]\nPunctuationMode=1\n");
    ASSERT_TRUE(Testing::eventually([&] { return !session.settings.is_valid(); }));
    editor.answer(0, true);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].error, kSourcesRetired);
}

TEST_F(SessionPreparation, ACaptureFailureKeepsItsCode) {
    tree.paths.hotword_cache_directory = "relative";
    front = make();
    EXPECT_TRUE(front->capture(record()));
    ASSERT_TRUE(answered(1));
    EXPECT_FALSE(results[0].session);
    EXPECT_EQ(results[0].error, kSourceUnavailable);
}

TEST_F(SessionPreparation, NothingIsAnsweredOnceTheWorkerHasGone) {
    const NativePreparedSpeechSession session = captured();
    results.clear();
    ASSERT_TRUE(front->capture(record()));
    front->prepare(round(false), session.settings, nullptr, record());
    front->prepare(round(true), session.settings, editor.exchange(), record());
    ASSERT_EQ(editor.replies.size(), 1u);
    front.reset();
    editor.answer(0, true);
    mailbox.drain();
    EXPECT_TRUE(results.empty());
    EXPECT_FALSE(session.settings.is_valid());
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
