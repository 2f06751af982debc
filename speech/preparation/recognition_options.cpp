#include "speech/preparation/recognition_options.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "common/unicode_space.h"
#include "speech/preparation/speech_unicode.h"
#include "speech/preparation/text_utilities.h"

namespace Tesselink::Asr {
namespace {

constexpr std::array<std::u16string_view, 9> kSources = {
    u"putonghua",   u"en",       u"yue", u"sichuanhua", u"hubeihua",
    u"shandonghua", u"henanhua", u"ja",  u"ko",
};

bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// UTF-8 length with pairs as one four-byte character and unpaired surrogates left out.
std::size_t utf8_length(std::u16string_view text) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (is_high_surrogate(unit)) {
            if (i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
                bytes += 4;
                ++i;
            }
        } else if (!is_low_surrogate(unit)) {
            bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        }
    }
    return bytes;
}

bool takes_part(const HotwordGroup& group, int pass, std::u16string_view application_id) {
    if (!group.enabled) return false;
    const bool provided = pass >= 2;
    if (group.provided != provided) return false;
    if (pass % 2 == 0) {
        if (group.scope != u"apps" || application_id.empty()) return false;
        return std::find(group.apps.begin(), group.apps.end(), application_id) != group.apps.end();
    }
    return group.scope == u"global";
}

struct Candidate {
    std::u16string text;
    std::u16string key;
    std::int64_t weight = 0;
};

}  // namespace

std::u16string hotword_text(std::u16string_view word, const PreparationUnicode& unicode) {
    return collapse_unicode_space(unicode.normalize_nfc(word));
}

std::int64_t hotword_weight(std::u16string_view word, const HotwordWeights& weights,
                            const PreparationUnicode& unicode) {
    if (weights.empty()) return 0;
    const auto it = weights.find(unicode.fold_case(hotword_text(word, unicode)));
    return it == weights.end() ? 0 : it->second;
}

std::vector<std::u16string> select_hotwords(const std::vector<HotwordGroup>& groups,
                                            std::u16string_view application_id,
                                            const HotwordWeights& weights,
                                            const PreparationUnicode& unicode) {
    std::vector<std::u16string> result;
    std::unordered_set<std::u16string> seen;
    std::size_t total = 0;
    std::vector<Candidate> candidates;
    for (int pass = 0; pass < 4; ++pass) {
        candidates.clear();
        for (const HotwordGroup& group : groups) {
            if (!takes_part(group, pass, application_id)) continue;
            for (const std::u16string& word : group.words) {
                // The text and key are needed for both the weight and the walk.
                Candidate candidate;
                candidate.text = hotword_text(word, unicode);
                candidate.key = unicode.fold_case(candidate.text);
                if (!weights.empty()) {
                    const auto it = weights.find(candidate.key);
                    if (it != weights.end()) candidate.weight = it->second;
                }
                candidates.push_back(std::move(candidate));
            }
        }
        if (candidates.empty()) continue;
        std::stable_sort(
            candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.weight > b.weight; });
        for (Candidate& candidate : candidates) {
            if (candidate.text.empty() || candidate.text.size() > kMaxSessionHotwordUnits) continue;
            const std::size_t bytes = utf8_length(candidate.text);
            if (total + bytes > kMaxSessionHotwordBytes) continue;
            if (!seen.insert(candidate.key).second) continue;
            total += bytes;
            result.push_back(std::move(candidate.text));
            if (result.size() >= kMaxSessionHotwords) return result;
        }
    }
    return result;
}

std::u16string_view recognition_source(std::int32_t language_index) {
    if (language_index < 0 || static_cast<std::size_t>(language_index) >= kSources.size())
        return kSources[0];
    return kSources[static_cast<std::size_t>(language_index)];
}

RecognitionOptions resolve_recognition_options(
    std::int32_t language_index, const SkillSettings& skill_settings,
    const std::vector<SpeechSkill>& catalog, const std::vector<HotwordGroup>& groups,
    const HotwordWeights& weights, std::u16string_view application_id,
    std::u16string_view application_name, const PreparationUnicode& unicode) {
    RecognitionOptions options;
    options.host_app = trim_unicode_space(application_id);
    options.asr_model = kRecognitionModel;
    options.src = recognition_source(language_index);
    SkillSelection skills =
        resolve_skill_selection(skill_settings, catalog, application_id, application_name, unicode);
    options.skill_names = std::move(skills.skill_ids);
    options.scene_app_name = std::move(skills.scene_application_name);
    options.asr_hotword = select_hotwords(groups, application_id, weights, unicode);
    return options;
}

}  // namespace Tesselink::Asr
