#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/preparation/speech_skills.h"

// The user's skill switches, built from the preferences and the catalog, and the choice
// of skills for one session. Pure functions over read-only values.
namespace Tesselink::Asr {

class PreparationUnicode;

// The key of the clean-up skill in SkillSettings::enabled.
inline constexpr std::u16string_view kTextCleanupEnabledKey = u"text_cleanup_enabled";

struct SkillSettings {
    std::optional<bool> master;  // "SpeechSkills/MasterEnabled"; absent reads as off
    // One entry per catalog skill (the clean-up under "text_cleanup_enabled"): the
    // user's choice or the skill's default.
    std::map<std::u16string, bool> enabled;
    std::vector<std::u16string> allowed_applications;
    std::vector<std::u16string> disabled_applications;

    bool operator==(const SkillSettings&) const = default;
};

// `stored_switches` holds the skills with a stored preference, by skill id.
[[nodiscard]] SkillSettings make_skill_settings(
    std::optional<bool> master, const std::map<std::u16string, bool>& stored_switches,
    std::vector<std::u16string> allowed, std::vector<std::u16string> disabled,
    const std::vector<SpeechSkill>& catalog);

// The "id" texts of a JSON array's elements ("" for an element without one); an empty
// list when the text is no array.
[[nodiscard]] std::vector<std::u16string> application_ids_from_json(std::string_view utf8);

struct SkillSelection {
    std::vector<std::u16string> skill_ids;  // catalog order
    std::u16string scene_application_name;  // only with skills and a name

    bool operator==(const SkillSelection&) const = default;
};

// Whether the simple case foldings of the two texts are equal; no trimming.
[[nodiscard]] bool equal_folded(std::u16string_view a, std::u16string_view b,
                                const PreparationUnicode& unicode);

// Whether the application's skills are switched off by the disabled list; an allowed
// application, or a blank id, never is.
[[nodiscard]] bool skills_suppressed_for_application(const SkillSettings& settings,
                                                     std::u16string_view application_id,
                                                     const PreparationUnicode& unicode);

[[nodiscard]] std::vector<std::u16string> select_skills(const SkillSettings& settings,
                                                        const std::vector<SpeechSkill>& catalog,
                                                        std::u16string_view application_id,
                                                        const PreparationUnicode& unicode);

[[nodiscard]] SkillSelection resolve_skill_selection(const SkillSettings& settings,
                                                     const std::vector<SpeechSkill>& catalog,
                                                     std::u16string_view application_id,
                                                     std::u16string_view application_name,
                                                     const PreparationUnicode& unicode);

}  // namespace Tesselink::Asr
