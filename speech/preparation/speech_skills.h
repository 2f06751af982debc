#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The speech skill catalog ("speech_skills.json"): which skills the online service may
// apply, with their display texts and defaults. Validation is all or nothing; texts
// are kept exactly as the document gives them. Pure functions, any thread.
namespace Tesselink::Asr {

// The general text clean-up, first in every catalog that has it.
inline constexpr std::u16string_view kTextCleanupSkillId = u"asr-social-rewrite";

struct SkillResultSection {
    std::u16string label;  // at most 80 units, may be empty
    std::u16string text;   // non-blank, at most 8000 units

    bool operator==(const SkillResultSection&) const = default;
};

struct SpeechSkill {
    std::u16string id;           // at most 64 units, unique in its catalog
    std::u16string title;        // at most 80 units
    std::u16string description;  // at most 500 units
    std::u16string icon;         // "skill_vibe.svg" unless the document names a valid one
    std::u16string color;        // "#4F8CFF" unless the document gives a valid one
    std::u16string unavailable_reason;
    std::u16string original;  // the example dictation, at most 8000 units
    std::vector<std::u16string> tags;
    std::vector<SkillResultSection> result;
    bool default_enabled = false;
    bool available = false;

    bool operator==(const SpeechSkill&) const = default;
};

// The catalog in order, "text_cleanup" first; nothing when any rule is broken.
[[nodiscard]] std::optional<std::vector<SpeechSkill>> parse_speech_skill_catalog(
    std::string_view utf8);

// The catalog the program carries for when no catalog file is valid.
[[nodiscard]] std::string_view builtin_speech_skill_catalog();

// Operations on values parsed by JsonValues (strings in hex form).
// The member `name` of an object; a shared null value otherwise. A name that is not
// ASCII is read as UTF-8 (U+FFFD for invalid sequences).
[[nodiscard]] const nlohmann::json& member_or_null(const nlohmann::json& value,
                                                   std::string_view name);
// Whether `value` is an object holding `name`, of any type (null included).
[[nodiscard]] bool has_object_member(const nlohmann::json& value, std::string_view name);
// A string member goes to `out`; true when it is non-blank and at most `max_units`
// long. A missing or non-string member gives false and leaves `out` alone.
[[nodiscard]] bool read_required_text(const nlohmann::json& object, std::string_view name,
                                      std::size_t max_units, std::u16string& out);
// The texts of an array's elements, "" for an element that is no string; an empty list
// for a value that is no array.
[[nodiscard]] std::vector<std::u16string> string_list(const nlohmann::json& value);

}  // namespace Tesselink::Asr
