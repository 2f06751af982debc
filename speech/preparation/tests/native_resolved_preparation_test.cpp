/*
 * Checks resolve_values, which combines a preparation snapshot with the context of one request
 * into hotwords, dialect, skills, voice context and the cloud hotword flag. The tests build on
 * base_snapshot, change the fields they are about and pass the result on as a shared const
 * snapshot. Both clocks are fixed, so ages are exact: learning scores count from kNow on the
 * system clock, while the age of a voice context is kSteadyNow minus requested_at.
 */
#include "speech/preparation/native_resolved_preparation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_values.h"
#include "common/sha256.h"
#include "common/utf8.h"
#include "speech/preparation/learning_ledger.h"
#include "speech/preparation/native_voice_context.h"
#include "speech/preparation/skill_settings.h"
#include "speech/preparation/speech_skills.h"
#include "speech/preparation/speech_unicode.h"

namespace Tesselink::Linux::Asr {
namespace {

namespace A = Tesselink::Asr;
using namespace std::chrono_literals;
using Words = std::vector<std::u16string>;

constexpr std::int64_t kNow = 1700000000;
// Requests get their age by subtracting from this point. It is apart from kNow because the two
// clocks have unrelated origins.
const std::chrono::steady_clock::time_point kSteadyNow{std::chrono::hours(1000)};

// The lambdas need no captures, since both constants live at namespace scope.
PreparationClocks fixed_clocks() {
    return {
        .system_now =
            [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); },
        .steady_now = [] { return kSteadyNow; },
    };
}

A::LearningKeyFunction key_function() {
    return [](std::u16string_view app, std::u16string_view word) {
        static const PreparationUnicode unicode;
        return A::learning_key(app, word, unicode,
                               [](std::string_view b) { return sha256_hex(b); });
    };
}

// A ledger entry for the word in the application, learned now with `events` events.
std::string ledger_entry(std::u16string_view app, std::u16string_view word, int events) {
    // The name is made by the same key function that loads the ledger, so the entry is never
    // misnamed. The texts are inserted without escaping and must not contain quotes or
    // backslashes.
    return "\"" + key_function()(app, word) + "\": {\"word\": \"" + Storage::encode_utf8(word) +
           "\", \"app\": \"" + Storage::encode_utf8(app) +
           "\", \"previous\": \"p\", \"last\": " + std::to_string(kNow) +
           ", \"policy\": 2, \"phonetic\": 1, \"events\": " + std::to_string(events) +
           ", \"selected_errors\": 0, \"confirmed\": 0}";
}

// One entry that breaks a rule halts the whole ledger and takes the score from all its words, so
// entries passed here must be valid.
A::LearningLedger ledger(const std::vector<std::string>& entries) {
    std::string text = "{\"version\": 1, \"history\": {";
    for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? ", " : "") + entries[i];
    return A::load_learning_ledger(text + "}}", key_function());
}

// A snapshot with the embedded catalog, its skills at their defaults and no groups.
NativePreparationSnapshot base_snapshot() {
    NativePreparationSnapshot snapshot;
    // The catalog comes first because the default skill settings below are worked out from it. The
    // result is dereferenced unchecked, which relies on the embedded catalog being parseable.
    snapshot.catalog = *A::parse_speech_skill_catalog(A::builtin_speech_skill_catalog());
    const A::SkillSettings settings =
        A::make_skill_settings(std::nullopt, {}, {}, {}, snapshot.catalog);
    snapshot.skill_states = settings.enabled;
    return snapshot;
}

std::shared_ptr<const NativePreparationSnapshot> shared(NativePreparationSnapshot snapshot) {
    return std::make_shared<const NativePreparationSnapshot>(std::move(snapshot));
}

nlohmann::json voice_document() {
    // The extra pair of braces around the fragment makes "fragments" an array with one object.
    // Without it the JSON library would build a plain object, and a test could not append a second
    // fragment.
    return {{"target_valid", true},
            {"context_kind", "voice"},
            {"has_selection", false},
            {"status", "available"},
            {"fragments", {{{"source", "voice_draft_before"}, {"text", "前文"}}}}};
}

TEST(ResolveValues, CaptureContextGivesNoTargetAndNoVoiceContext) {
    NativePreparationContext context;
    context.requested_at = kSteadyNow;
    const auto snapshot = shared(base_snapshot());
    const NativeResolvedPreparation resolved = resolve_values(snapshot, context, fixed_clocks());
    // The result keeps the same shared snapshot and does not copy it.
    EXPECT_EQ(resolved.snapshot, snapshot);
    EXPECT_EQ(resolved.target_app_id, u"");
    EXPECT_EQ(resolved.vendor_tag, u"tarvo");
    EXPECT_EQ(resolved.dialect, u"putonghua");
    EXPECT_EQ(resolved.skills_app_name, u"");
    EXPECT_EQ(resolved.voice_context, "");
    EXPECT_TRUE(resolved.hotwords.empty());
    EXPECT_FALSE(resolved.request_cloud_hotwords);
}

// At 500 ms a voice context is too old to be used, yet a wrong type still throws. The type is
// therefore checked before the age, and a stale request does not hide a malformed one.
TEST(ResolveValues, ContextThatIsNoObjectThrowsWhateverItsAge) {
    const nlohmann::json values[] = {nlohmann::json::array({1}), "text", 5, nullptr};
    for (const nlohmann::json& value : values) {
        for (const auto age : {0ms, 500ms}) {
            SCOPED_TRACE(value.dump() + " at " + std::to_string(age.count()));
            NativePreparationContext context;
            context.semantic_context = value;
            context.requested_at = kSteadyNow - age;
            try {
                (void)resolve_values(shared(base_snapshot()), context, fixed_clocks());
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "invalid semantic context object");
            }
        }
    }
}

TEST(ResolveValues, VoiceContextOnlyWhileRecent) {
    struct Case {
        const char* name;
        // Nanoseconds, so that a case can lie just below a whole millisecond.
        std::chrono::nanoseconds age;
        bool used;
    };
    // The age is cut to whole milliseconds and must lie from 0 to 80. One nanosecond under 81 ms
    // becomes 80 and passes, 81 does not, and -1 ms is refused as lying in the future.
    const Case cases[] = {
        {"now", 0ns, true},
        {"80 ms", 80ms, true},
        {"just under 81 ms", 81ms - 1ns, true},
        {"81 ms", 81ms, false},
        {"a second", 1s, false},
        {"from the future", -1ms, false},
        {"a nanosecond ahead", -1ns, true},  // truncated toward zero: age 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativePreparationContext context;
        context.semantic_context = voice_document();
        // A negative age puts the request later than the fixed clock.
        context.requested_at = kSteadyNow - c.age;
        const NativeResolvedPreparation resolved =
            resolve_values(shared(base_snapshot()), context, fixed_clocks());
        if (c.used) {
            EXPECT_EQ(resolved.voice_context,
                      native_voice_context_json(*Tesselink::Asr::JsonValues::parse_object_utf8(
                                                    voice_document().dump(), false),
                                                0, false));
            // Keeps the comparison above from passing with two empty strings.
            EXPECT_NE(resolved.voice_context, "");
        } else {
            EXPECT_EQ(resolved.voice_context, "");
        }
    }
}

TEST(ResolveValues, NonVoiceContextFollowsThePreference) {
    nlohmann::json document = voice_document();
    // A second fragment from outside the voice draft; the first one stays valid whatever the
    // preference says.
    document["fragments"].push_back({{"source", "non_voice_before"}, {"text", "别处"}});
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        NativePreparationSnapshot snapshot = base_snapshot();
        snapshot.preferences.non_voice_context_enabled = allowed;
        // The fields in order are the target application's id, its name, the semantic context and
        // the time of the request.
        NativePreparationContext context{u"", u"", document, kSteadyNow};
        const std::string text =
            resolve_values(shared(snapshot), context, fixed_clocks()).voice_context;
        // Looks for this fragment's text alone, so the test does not depend on how the rest of the
        // context is written.
        EXPECT_EQ(text.find("别处") != std::string::npos, allowed);
    }
}

TEST(ResolveValues, InvalidUtf8InTheContextThrows) {
    // The byte 0xFF never occurs in UTF-8. The context is an object, so it passes the type check,
    // and the JSON library's own exception reaches the caller.
    NativePreparationContext context{u"", u"", {{"text", std::string("\xFF")}}, kSteadyNow};
    EXPECT_THROW((void)resolve_values(shared(base_snapshot()), context, fixed_clocks()),
                 nlohmann::json::exception);
}

// Spellings that differ in case and spacing share one hotword key, and the score read last
// replaces the earlier one. The higher score is not what counts: the second case would come out
// differently if it were.
TEST(ResolveValues, LaterScoreOfTheSameKeyFormWins) {
    NativePreparationSnapshot snapshot = base_snapshot();
    // The second spelling sits in a disabled group: it still lends its score.
    snapshot.hotword_groups = {
        A::HotwordGroup{true, false, u"global", {}, {u"Alpha", u"hello world"}},
        A::HotwordGroup{false, false, u"global", {}, {u"HELLO   WORLD"}},
    };
    struct Case {
        const char* name;
        int first_events;
        int later_events;
        Words want;
    };
    // Entries learned today score 30000 plus their events. First case: hello world gets 30010,
    // then 30090, and passes Alpha's 30050. Second case: 30090 is replaced by 30010, so Alpha
    // leads. The spelling shown is the one from the enabled group.
    const Case cases[] = {
        {"later is heavier", 10, 90, {u"hello world", u"Alpha"}},
        {"later is lighter", 90, 10, {u"Alpha", u"hello world"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativePreparationSnapshot scored = snapshot;
        scored.learning_ledger = ledger({ledger_entry(u"code", u"Alpha", 50),
                                         ledger_entry(u"code", u"hello world", c.first_events),
                                         ledger_entry(u"code", u"HELLO   WORLD", c.later_events)});
        // The application id has to equal the app in the ledger entries, or none of the words
        // would have a score.
        NativePreparationContext context{u"code", u"", nlohmann::json::object(), kSteadyNow};
        EXPECT_EQ(resolve_values(shared(scored), context, fixed_clocks()).hotwords, c.want);
    }
}

TEST(ResolveValues, SkillsAndTheirApplicationName) {
    struct Case {
        const char* name;
        bool cleanup_on;
        std::u16string app_name;
        std::u16string want_name;
    };
    const Case cases[] = {
        {"skills and a name", true, u"编辑器", u"编辑器"},
        {"skills without a name", true, u"", u""},
        {"no skills, a name", false, u"编辑器", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativePreparationSnapshot snapshot = base_snapshot();
        // With the cleanup skill off, the default settings leave no skill at all, which is what
        // the last case needs.
        snapshot.skill_states[std::u16string(A::kTextCleanupEnabledKey)] = c.cleanup_on;
        NativePreparationContext context{u"  /usr/bin/editor ", c.app_name,
                                         nlohmann::json::object(), kSteadyNow};
        const NativeResolvedPreparation resolved =
            resolve_values(shared(snapshot), context, fixed_clocks());
        EXPECT_EQ(resolved.skills.empty(), !c.cleanup_on);
        // The application's name is passed on only together with skills; without any it is
        // dropped, even when known.
        EXPECT_EQ(resolved.skills_app_name, c.want_name);
        // The id was given with spaces around it and comes back trimmed, with or without skills.
        EXPECT_EQ(resolved.target_app_id, u"/usr/bin/editor");
    }
}

// The cases amount to: enabled, and either the session's hotwords are allowed or there are none.
// Having hotwords that are not allowed is thus the one situation that blocks an enabled request.
TEST(ResolveValues, CloudHotwordRequestRule) {
    struct Case {
        const char* name;
        bool enabled;
        bool session_allowed;
        bool hotwords;
        bool want;
    };
    const Case cases[] = {
        {"off, whatever else", false, true, false, false},
        {"off with hotwords", false, true, true, false},
        {"on, allowed, hotwords", true, true, true, true},
        {"on, allowed, none", true, true, false, true},
        {"on, not allowed, hotwords", true, false, true, false},
        {"on, not allowed, none", true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativePreparationSnapshot snapshot = base_snapshot();
        // Set alike in every case, so that the three flags alone decide the outcome.
        snapshot.account_key = u"42";
        snapshot.cloud_hotwords_enabled = c.enabled;
        snapshot.session_hotwords_allowed = c.session_allowed;
        if (c.hotwords)
            snapshot.hotword_groups = {A::HotwordGroup{true, false, u"global", {}, {u"词"}}};
        NativePreparationContext context{u"", u"", nlohmann::json::object(), kSteadyNow};
        const NativeResolvedPreparation resolved =
            resolve_values(shared(snapshot), context, fixed_clocks());
        // Confirms that the case really has, or lacks, hotwords before the flag that depends on
        // them is judged.
        EXPECT_EQ(resolved.hotwords.empty(), !c.hotwords);
        EXPECT_EQ(resolved.request_cloud_hotwords, c.want);
    }
}

TEST(ResolveValues, CloudGroupsOfTheTargetFollowTheSnapshotsGroups) {
    NativePreparationSnapshot snapshot = base_snapshot();
    snapshot.hotword_groups = {A::HotwordGroup{true, true, u"global", {}, {u"内置"}}};
    // The target /usr/bin/code matches the entry named Code, so neither the directory nor the
    // capital letter matters. Mail is another application, and its word must stay out.
    snapshot.cloud_hotwords = {A::CloudHotwordEntry{u"Code", u"t", {u"云端"}},
                               A::CloudHotwordEntry{u"Mail", u"t", {u"邮件"}}};
    snapshot.preferences.language_index = 2;
    NativePreparationContext context{u"/usr/bin/code", u"", nlohmann::json::object(), kSteadyNow};
    const NativeResolvedPreparation resolved =
        resolve_values(shared(snapshot), context, fixed_clocks());
    // The cloud word stands before the word from the snapshot's global group.
    EXPECT_EQ(resolved.hotwords, (Words{u"云端", u"内置"}));
    // Follows from language_index 2; the untouched default in the first test gives putonghua.
    EXPECT_EQ(resolved.dialect, u"yue");
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
