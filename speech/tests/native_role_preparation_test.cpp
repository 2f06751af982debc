/*
 * Runs the role's preparation over real files in a temporary tree and checks the settings it
 * returns. A capture yields a session; prepare() then takes a round, the session's settings and an
 * interaction lane, asks the lane for the voice context and answers with settings for that round.
 * Answers from the worker come through the mailbox, so the tests pump it with run_until() until
 * the callback has fired. The optional round_settings callback has the last word on the settings,
 * and the fixture records each session it is given.
 */
#include "speech/native_role_preparation.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "speech/preparation/tests/owner_mailbox.h"
#include "speech/preparation/tests/preparation_tree.h"
#include "speech/runtime/native_speech_paths.h"

namespace Tesselink::Linux::Asr {
namespace {

namespace A = Tesselink::Asr;
using Testing::OwnerMailbox;
using Testing::PreparationTree;

// The role's preparation over the real front, worker and files: what the role gets
// for its captures and for the rounds the offline session prepares again.
class RolePreparation : public ::testing::Test {
protected:
    // The callbacks capture the fixture and its mailbox. The tests hold the result in a local,
    // which is gone before the fixture's members are destroyed.
    std::shared_ptr<IRolePreparation> make(bool with_round_settings) {
        // Cache and data directories lie under the tree's root, so the user's own home is not
        // touched.
        const NativeSpeechPaths paths(tree.paths.preferences_file, tree.paths.executable_directory,
                                      tree.root / "home" / ".cache",
                                      tree.root / "home" / ".local" / "share");
        PreparationCallbacks callbacks;
        callbacks.post = mailbox.port();
        callbacks.changed = [this](std::uint64_t generation) { changes.push_back(generation); };
        if (with_round_settings) {
            callbacks.round_settings = [this](const NativePreparedSpeechSession& session) {
                round_sessions.push_back(session);
                OfflineSettings settings = session.settings;
                // Serves as a mark only: the tests check that a factory is set and do not call it,
                // so a null session will do.
                settings.online_factory = [](NativeRecognitionEvents) {
                    return std::shared_ptr<NativeRecognitionSession>();
                };
                return settings;
            };
        }
        return make_native_role_preparation(paths, tree.metadata, std::move(callbacks));
    }
    // Turns the asynchronous capture into a plain call by pumping the mailbox until the answer is
    // in.
    NativePreparedSpeechSession captured(IRolePreparation& preparation) {
        std::optional<NativeSpeechPreparationResult> result;
        EXPECT_TRUE(preparation.capture(
            [&result](const NativeSpeechPreparationResult& answer) { result = answer; }));
        EXPECT_TRUE(mailbox.run_until([&] { return result.has_value(); }));
        if (!result || !result->session) {
            // ASSERT_* needs a function returning void, so this reports the failure and returns an
            // empty session; the caller stops on its null snapshot where it asserts one.
            ADD_FAILURE() << "no session";
            return {};
        }
        return *result->session;
    }

    PreparationTree tree;
    OwnerMailbox mailbox;
    std::vector<std::uint64_t> changes;
    std::vector<NativePreparedSpeechSession> round_sessions;
};

// The session id and target app id are what the tests look for again, in the lane's request and in
// the session given to round_settings.
OfflineSnapshot targeted_round() {
    OfflineSnapshot round;
    round.id = 3;
    round.session_id = u"round-3";
    round.target_app_id = u"org.gnome.TextEditor";
    round.target_app_name = u"文本编辑器";
    round.had_target = true;
    return round;
}

TEST_F(RolePreparation, ARoundPreparedForItsTargetGetsTheRolesSettingsOverTheNewSession) {
    for (const bool with_round_settings : {true, false}) {
        SCOPED_TRACE(with_round_settings ? "with the role's settings" : "without");
        // Cleared before the capture too, so the single entry expected below also shows that a
        // capture does not call round_settings.
        round_sessions.clear();
        const auto preparation = make(with_round_settings);
        const NativePreparedSpeechSession session = captured(*preparation);
        ASSERT_NE(session.snapshot, nullptr);

        std::vector<A::InteractionRequest> requests;
        A::InteractionExchange lane = [&requests](
                                          const A::InteractionRequest& request,
                                          std::function<void(const A::InteractionResult&)> reply) {
            requests.push_back(request);
            A::InteractionResult result;
            // The lane replies before it returns, with a scene that has no selection and one draft
            // fragment, whose text must turn up in the voice context.
            result.ok = true;
            result.scene = {{"target_valid", true},
                            {"context_kind", "voice"},
                            {"has_selection", false},
                            {"status", "available"},
                            {"fragments", {{{"source", "voice_draft"}, {"text", "草稿"}}}}};
            reply(result);
        };
        // The outer optional tells whether an answer came, the inner one whether it carries
        // settings. One level could not tell a failure from no answer yet.
        std::optional<std::optional<OfflineSettings>> answer;
        preparation->prepare(
            targeted_round(), session.settings, lane,
            [&answer](std::optional<OfflineSettings> settings) { answer = std::move(settings); });
        ASSERT_TRUE(mailbox.run_until([&] { return answer.has_value(); }));
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].kind, A::InteractionRequestKind::voice_context);
        EXPECT_EQ(requests[0].session, u"round-3");
        ASSERT_TRUE(answer->has_value());
        const OfflineSettings& settings = **answer;
        // The files have not changed since the capture, so the round gets the same snapshot and
        // generation as the captured session.
        EXPECT_EQ(settings.snapshot, session.snapshot);
        EXPECT_EQ(settings.snapshot_generation, session.settings.snapshot_generation);
        EXPECT_EQ(static_cast<bool>(settings.online_factory), with_round_settings);
        if (with_round_settings) {
            ASSERT_EQ(round_sessions.size(), 1u);
            EXPECT_EQ(round_sessions[0].target_app_id, u"org.gnome.TextEditor");
            EXPECT_NE(round_sessions[0].voice_context.find("草稿"), std::string::npos);
        }
    }
}

// Failure still calls back, with an empty optional, so the caller is not left waiting. Both cases
// share one preparation, so a failed attempt must leave it able to answer the next.
TEST_F(RolePreparation, AFailedPreparationAnswersNothing) {
    const auto preparation = make(true);
    const NativePreparedSpeechSession session = captured(*preparation);
    struct Case {
        const char* name;
        bool lane;
        bool reply_ok;
    };
    const Case cases[] = {{"no lane", false, true}, {"the editor fails", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Left empty for the first case, which makes it a null function that prepare() must check
        // before asking for context.
        A::InteractionExchange lane;
        if (c.lane) {
            lane = [ok = c.reply_ok](const A::InteractionRequest&,
                                     std::function<void(const A::InteractionResult&)> reply) {
                A::InteractionResult result;
                result.ok = ok;
                reply(result);
            };
        }
        std::optional<std::optional<OfflineSettings>> answer;
        preparation->prepare(
            targeted_round(), session.settings, lane,
            [&answer](std::optional<OfflineSettings> settings) { answer = std::move(settings); });
        // Checked without pumping the mailbox: in both cases the answer comes before prepare()
        // returns.
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->has_value());
    }
    EXPECT_TRUE(round_sessions.empty());
    // With no callback there is nobody to answer, so the capture is refused.
    EXPECT_FALSE(preparation->capture(nullptr));
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
