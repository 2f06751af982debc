#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "speech/preparation/hotword_groups.h"
#include "speech/preparation/skill_settings.h"
#include "speech/preparation/speech_skills.h"

// The per-session values the online recognition request carries besides the audio:
// host application, model, language, skills and the session's hotwords.
namespace Tesselink::Asr {

class PreparationUnicode;

// Folded hotword key to its learned, positive weight; absent keys weigh 0.
using HotwordWeights = std::unordered_map<std::u16string, std::int64_t>;

inline constexpr std::u16string_view kRecognitionModel = u"tarvo";
inline constexpr std::size_t kMaxSessionHotwords = 200;
inline constexpr std::size_t kMaxSessionHotwordBytes = 4096;
inline constexpr std::size_t kMaxSessionHotwordUnits = 64;

struct RecognitionOptions {
    std::u16string host_app;
    std::u16string asr_model;
    std::u16string src;
    std::vector<std::u16string> skill_names;
    std::u16string scene_app_name;
    std::vector<std::u16string> asr_hotword;

    bool operator==(const RecognitionOptions&) const = default;
};

// NFC with white space collapsed.
[[nodiscard]] std::u16string hotword_text(std::u16string_view word,
                                          const PreparationUnicode& unicode);
// The weight stored under the folded hotword text of the word, else 0.
[[nodiscard]] std::int64_t hotword_weight(std::u16string_view word, const HotwordWeights& weights,
                                          const PreparationUnicode& unicode);

// The user's "apps" groups for the application, the user's global groups, then the
// same two kinds of provided groups; heavier words first within each, no two equal
// folded keys, at most 200 words of 1 to 64 units and 4096 UTF-8 bytes in all.
[[nodiscard]] std::vector<std::u16string> select_hotwords(const std::vector<HotwordGroup>& groups,
                                                          std::u16string_view application_id,
                                                          const HotwordWeights& weights,
                                                          const PreparationUnicode& unicode);

// The recognition language or dialect name of a language index; "putonghua" for any
// index outside the table.
[[nodiscard]] std::u16string_view recognition_source(std::int32_t language_index);

[[nodiscard]] RecognitionOptions resolve_recognition_options(
    std::int32_t language_index, const SkillSettings& skill_settings,
    const std::vector<SpeechSkill>& catalog, const std::vector<HotwordGroup>& groups,
    const HotwordWeights& weights, std::u16string_view application_id,
    std::u16string_view application_name, const PreparationUnicode& unicode);

}  // namespace Tesselink::Asr
