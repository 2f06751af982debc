/*
 * Turns an editor document into a bounded reference text, failing closed with an empty result. The
 * document's flags are checked first, then its fragments are filtered, checked and cut into a map
 * by source. The map is composed into text, and while that text is too long in bytes, one fragment
 * is shortened and the whole is composed again. All cutting and formatting goes through the
 * shapers the caller supplies.
 */
#include "speech/preparation/voice_context.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/json_values.h"
#include "common/unicode_space.h"
#include "common/utf8.h"
#include "speech/preparation/speech_skills.h"

namespace Tesselink::Asr {
namespace {

constexpr std::string_view kTargetValid = "target_valid";
constexpr std::string_view kContextKind = "context_kind";
constexpr std::string_view kHasSelection = "has_selection";
constexpr std::string_view kStatus = "status";
constexpr std::string_view kFragments = "fragments";
constexpr std::string_view kSource = "source";
constexpr std::string_view kText = "text";
constexpr std::string_view kValidForMs = "valid_for_ms";

// Also serves as the list of known sources, so a source missing here is ignored in the document.
constexpr std::array<std::u16string_view, 6> kComposeOrder = {
    kPreviousVoiceMessage, kNonVoiceBefore,  kVoiceDraft,
    kVoiceDraftBefore,     kVoiceDraftAfter, kNonVoiceAfter,
};
// Context and earlier dictation give way before the draft around the caret.
constexpr std::array<std::u16string_view, 3> kFirstVictims = {kNonVoiceBefore, kNonVoiceAfter,
                                                              kPreviousVoiceMessage};
constexpr std::array<std::u16string_view, 3> kDraftVictims = {kVoiceDraft, kVoiceDraftBefore,
                                                              kVoiceDraftAfter};

// Text after the caret keeps its beginning and all other text its end, so what lies nearest the
// caret survives. The test relies on the spelling of the source names.
bool keeps_beginning(std::u16string_view source) {
    return source.ends_with(u"after");
}

bool is_non_voice(std::u16string_view source) {
    return source == kNonVoiceBefore || source == kNonVoiceAfter;
}

bool is_known_source(std::u16string_view source) {
    return std::find(kComposeOrder.begin(), kComposeOrder.end(), source) != kComposeOrder.end();
}

// The text of a string value, nothing for any other value or a string that is not
// valid hex form.
std::optional<std::u16string> text_of(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    return JsonValues::units_of_hex(value.get_ref<const std::string&>());
}

bool text_equals(const nlohmann::json& value, std::u16string_view expected) {
    const std::optional<std::u16string> text = text_of(value);
    return text && *text == expected;
}

std::u16string cut(std::u16string_view source, std::u16string_view text, std::size_t limit,
                   const VoiceContextShapers& shapers) {
    return keeps_beginning(source) ? shapers.keep_head(text, limit)
                                   : shapers.keep_tail(text, limit);
}

// Each flag must be present with the right type; a missing has_selection is refused just like a
// true one.
bool document_accepted(const nlohmann::json& document) {
    const nlohmann::json& target_valid = member_or_null(document, kTargetValid);
    if (!target_valid.is_boolean() || !target_valid.get<bool>()) return false;
    if (!text_equals(member_or_null(document, kContextKind), u"voice")) return false;
    const nlohmann::json& has_selection = member_or_null(document, kHasSelection);
    if (!has_selection.is_boolean() || has_selection.get<bool>()) return false;
    const nlohmann::json& status = member_or_null(document, kStatus);
    return text_equals(status, u"available") || text_equals(status, u"partial");
}

double validity_ms(const nlohmann::json& fragment) {
    const nlohmann::json& value = member_or_null(fragment, kValidForMs);
    // A missing or non-numeric validity becomes 0, which no accepted age is below, so the fragment
    // is left out.
    return value.is_number() ? value.get<double>() : 0.0;
}

// The fragments the document keeps, each cut to its first limit; nothing when the
// fragment set is rejected as a whole.
std::optional<VoiceFragments> kept_fragments(const nlohmann::json& document, std::int64_t age_ms,
                                             bool allow_non_voice,
                                             const VoiceContextShapers& shapers) {
    VoiceFragments kept;
    std::vector<std::u16string> seen;
    const nlohmann::json& fragments = member_or_null(document, kFragments);
    if (!fragments.is_array()) return kept;
    for (const nlohmann::json& fragment : fragments) {
        const std::u16string source = text_of(member_or_null(fragment, kSource)).value_or(u"");
        // Skipped fragments are not recorded as seen and their text is not checked, so they cannot
        // cause the whole set to be rejected.
        if (!is_known_source(source) || (is_non_voice(source) && !allow_non_voice)) continue;
        if (std::find(seen.begin(), seen.end(), source) != seen.end()) return std::nullopt;
        const std::optional<std::u16string> text = text_of(member_or_null(fragment, kText));
        if (!text || !Storage::is_well_formed_utf16(*text)) return std::nullopt;
        // Recorded before the expiry test, so a second previous message rejects the set even when
        // the first had expired.
        seen.push_back(source);
        if (source == kPreviousVoiceMessage) {
            const double valid_for = validity_ms(fragment);
            const double age = static_cast<double>(age_ms);
            // The comparisons are negated so that a NaN validity also fails. The age must be
            // strictly below the validity: 1000 ms old with a validity of 1000 ms is already
            // expired.
            if (age_ms < 0 || !(age < valid_for) || !(valid_for <= kMaxPreviousMessageValidityMs)) {
                continue;
            }
        }
        // This limit counts UTF-16 units, while the final one counts UTF-8 bytes. 4096 Han units
        // take 12288 bytes, so the shortening loop may still be needed.
        kept.insert_or_assign(source, cut(source, *text, kMaxVoiceFragmentUnits, shapers));
    }
    const bool draft = kept.contains(kVoiceDraft);
    // The draft comes either whole or split at the caret; both at once would repeat or contradict
    // text.
    if (draft && (kept.contains(kVoiceDraftBefore) || kept.contains(kVoiceDraftAfter))) {
        return std::nullopt;
    }
    return kept;
}

// The fragment to shorten next, or nullptr when every text is empty.
VoiceFragments::iterator next_victim(VoiceFragments& fragments) {
    for (std::u16string_view source : kFirstVictims) {
        auto found = fragments.find(source);
        if (found != fragments.end() && !found->second.empty()) return found;
    }
    auto victim = fragments.end();
    for (std::u16string_view source : kDraftVictims) {
        auto found = fragments.find(source);
        if (found == fragments.end() || found->second.empty()) continue;
        if (victim == fragments.end() || found->second.size() > victim->second.size())
            victim = found;
    }
    return victim;
}

}  // namespace

std::string compose_voice_references(const VoiceFragments& fragments,
                                     const VoiceContextShapers& shapers) {
    std::vector<VoiceReference> references;
    for (std::u16string_view source : kComposeOrder) {
        auto found = fragments.find(source);
        if (found == fragments.end()) continue;
        // Trimming happens on a copy at each composition; the stored fragment keeps its white
        // space, and its length still counts when a victim is chosen.
        std::u16string text = trim_unicode_space(found->second);
        if (text.empty()) continue;
        references.push_back({std::u16string(source), std::move(text)});
    }
    if (references.empty()) return {};
    return shapers.format(references, kVoiceContextPreamble);
}

std::string voice_context_reference_text(const nlohmann::json& document, std::int64_t age_ms,
                                         bool allow_non_voice, const VoiceContextShapers& shapers) {
    // Calling an empty std::function would throw, so all three are checked before any work.
    if (!shapers.keep_head || !shapers.keep_tail || !shapers.format) return {};
    if (!document_accepted(document)) return {};
    std::optional<VoiceFragments> fragments =
        kept_fragments(document, age_ms, allow_non_voice, shapers);
    if (!fragments) return {};
    std::string text = compose_voice_references(*fragments, shapers);
    // The size is measured on the formatted text, so the preamble and whatever format adds count
    // too. Each round makes one fragment strictly shorter, and once no text is left the
    // composition is empty, so the loop ends.
    while (text.size() > kMaxVoiceContextBytes) {
        auto victim = next_victim(*fragments);
        if (victim == fragments->end()) return {};
        const std::size_t length = victim->second.size();
        // The guard keeps the unsigned subtraction from wrapping: 100 units are cut to 68, while
        // 20 units go to 0.
        const std::size_t limit =
            length > kVoiceShorteningUnits ? length - kVoiceShorteningUnits : 0;
        std::u16string shortened = cut(victim->first, victim->second, limit, shapers);
        // A cutter that does not shorten would loop for ever; treat it as having cut all.
        if (shortened.size() >= length) shortened.clear();
        victim->second = std::move(shortened);
        text = compose_voice_references(*fragments, shapers);
    }
    return text;
}

}  // namespace Tesselink::Asr
