/*
 * Turns a captured snapshot and one target's context into the values a session starts with.
 * Weights from the learning ledger come first, because the shared option resolver needs them
 * together with the stored and cloud hotword groups. The resolver's answer is then moved into the
 * result, and the cloud hotword request is decided from it. The voice context comes last, so time
 * spent on the earlier steps counts toward its age. The snapshot is only read, and the result
 * keeps a shared reference to it.
 */
#include "speech/preparation/native_resolved_preparation.h"

#include <optional>
#include <stdexcept>

#include "common/json_values.h"
#include "common/sha256.h"
#include "speech/preparation/native_voice_context.h"
#include "speech/preparation/recognition_options.h"
#include "speech/preparation/skill_settings.h"
#include "speech/preparation/speech_unicode.h"
#include "speech/preparation/text_utilities.h"

namespace Tesselink::Linux::Asr {
namespace {

namespace A = Tesselink::Asr;

// Integer division drops the fraction toward zero: 1.9 s after the epoch gives 1, and 1.5 s before
// it gives -1.
std::int64_t whole_seconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count() /
           1000000000;
}

// The learned weights of every word of every group, enabled or not, under the
// word's folded hotword form; a later word of the same form replaces the earlier.
A::HotwordWeights learned_weights(const NativePreparationSnapshot& snapshot,
                                  std::u16string_view application, std::int64_t now,
                                  const A::PreparationUnicode& unicode) {
    const A::LearningKeyFunction key = [&unicode](std::u16string_view app,
                                                  std::u16string_view word) {
        return A::learning_key(app, word, unicode,
                               [](std::string_view bytes) { return sha256_hex(bytes); });
    };
    A::HotwordWeights weights;
    for (const A::HotwordGroup& group : snapshot.hotword_groups) {
        for (const std::u16string& word : group.words) {
            const std::int64_t score =
                A::learning_score(snapshot.learning_ledger, word, application, now, key);
            // Only positive scores get an entry. A later word of the same form that scores 0 is
            // skipped here and so leaves the earlier word's weight in place.
            if (score <= 0) continue;
            weights.insert_or_assign(
                unicode.fold_case(A::collapse_unicode_space(unicode.normalize_nfc(word))), score);
        }
    }
    return weights;
}

// The context as the hex-form object the voice context reads.
nlohmann::json semantic_object(const nlohmann::json& context) {
    // Writing the document out and parsing it again yields the form the voice context reader
    // takes; anything but an object ends in the exception below.
    const std::string text = context.dump();  // throws for invalid UTF-8
    std::optional<nlohmann::json> object = A::JsonValues::parse_object_utf8(text, false);
    if (!object) throw std::runtime_error(std::string(kInvalidSemanticContext));
    return std::move(*object);
}

}  // namespace

NativeResolvedPreparation resolve_values(
    const std::shared_ptr<const NativePreparationSnapshot>& snapshot,
    const NativePreparationContext& context, const PreparationClocks& clocks) {
    if (!snapshot) throw std::invalid_argument("preparation snapshot required");
    const PreparationUnicode unicode;
    const std::int64_t now =
        whole_seconds(clocks.system_now ? clocks.system_now() : std::chrono::system_clock::now());

    const A::HotwordWeights weights =
        learned_weights(*snapshot, context.target_app_id, now, unicode);
    // A copy, because the snapshot is const and may be shared with other sessions. The weights
    // above cover the snapshot's own groups only; cloud groups are appended after them and add no
    // weight entries.
    std::vector<A::HotwordGroup> groups = snapshot->hotword_groups;
    for (A::HotwordGroup& group : A::application_hotword_groups(
             snapshot->cloud_hotwords, context.target_app_id, context.target_app_name, unicode)) {
        groups.push_back(std::move(group));
    }

    const A::SkillSettings skill_settings{snapshot->skills_enabled, snapshot->skill_states,
                                          snapshot->allowed_applications,
                                          snapshot->disabled_applications};
    A::RecognitionOptions options = A::resolve_recognition_options(
        snapshot->preferences.language_index, skill_settings, snapshot->catalog, groups, weights,
        context.target_app_id, context.target_app_name, unicode);

    NativeResolvedPreparation result;
    result.snapshot = snapshot;
    result.target_app_id = std::move(options.host_app);
    result.vendor_tag = std::move(options.asr_model);
    result.dialect = std::move(options.src);
    result.skills = std::move(options.skill_names);
    result.skills_app_name = std::move(options.scene_app_name);
    result.hotwords = std::move(options.asr_hotword);
    // Must follow the move into result.hotwords, since the last argument tells the gate whether
    // this session has hotwords of its own.
    result.request_cloud_hotwords = A::gate_on_equal_text(
        snapshot->cloud_hotwords_enabled, snapshot->account_key, snapshot->account_key,
        snapshot->session_hotwords_allowed, result.hotwords.empty());

    const auto steady_now =
        clocks.steady_now ? clocks.steady_now() : std::chrono::steady_clock::now();
    // Whole milliseconds, cut toward zero: 80.9 ms becomes 80 and still passes the limit of 80,
    // while 81 ms does not.
    const std::int64_t age_ms =
        std::chrono::duration_cast<std::chrono::nanoseconds>(steady_now - context.requested_at)
            .count() /
        1000000;
    // Parsed before the age test, so a malformed context throws even when it would be too old to
    // use.
    const nlohmann::json semantic = semantic_object(context.semantic_context);
    // A context from the future counts as too old, like one past the limit.
    if (static_cast<std::uint64_t>(age_ms) <= static_cast<std::uint64_t>(kMaxVoiceContextAgeMs)) {
        // The unsigned comparison covers both ends: an age of -1 turns into 18446744073709551615,
        // far above 80. When the test fails, voice_context stays empty.
        result.voice_context = native_voice_context_json(
            semantic, age_ms, snapshot->preferences.non_voice_context_enabled);
    }
    return result;
}

}  // namespace Tesselink::Linux::Asr
