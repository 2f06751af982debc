#include "speech/preparation/skill_settings.h"

#include <algorithm>

#include "common/ini_variant.h"
#include "common/json_values.h"
#include "common/unicode_space.h"
#include "speech/preparation/hotword_groups.h"
#include "speech/preparation/speech_unicode.h"

namespace Tesselink::Asr {
namespace {

constexpr std::string_view kId = "id";

bool skill_switch(const SkillSettings& settings, std::u16string_view key, bool fallback) {
    const auto it = settings.enabled.find(std::u16string(key));
    return it == settings.enabled.end() ? fallback : it->second;
}

}  // namespace

SkillSettings make_skill_settings(std::optional<bool> master,
                                  const std::map<std::u16string, bool>& stored_switches,
                                  std::vector<std::u16string> allowed,
                                  std::vector<std::u16string> disabled,
                                  const std::vector<SpeechSkill>& catalog) {
    SkillSettings settings;
    settings.master = master;
    settings.allowed_applications = std::move(allowed);
    settings.disabled_applications = std::move(disabled);
    for (const SpeechSkill& skill : catalog) {
        const auto stored = stored_switches.find(skill.id);
        const bool value = stored != stored_switches.end() ? stored->second : skill.default_enabled;
        const std::u16string key =
            skill.id == kTextCleanupSkillId ? std::u16string(kTextCleanupEnabledKey) : skill.id;
        settings.enabled.insert_or_assign(key, value);
    }
    return settings;
}

std::vector<std::u16string> application_ids_from_json(std::string_view utf8) {
    std::vector<std::u16string> ids;
    const std::optional<nlohmann::json> array = JsonValues::parse_array_utf8(utf8, false);
    if (!array) return ids;
    ids.reserve(array->size());
    for (const nlohmann::json& element : *array)
        ids.push_back(ini_variant_from_json_scalar(member_or_null(element, kId)).text);
    return ids;
}

bool equal_folded(std::u16string_view a, std::u16string_view b, const PreparationUnicode& unicode) {
    return unicode.fold_case(a) == unicode.fold_case(b);
}

bool skills_suppressed_for_application(const SkillSettings& settings,
                                       std::u16string_view application_id,
                                       const PreparationUnicode& unicode) {
    if (trim_unicode_space(application_id).empty()) return false;
    const auto matches = [&](const std::u16string& entry) {
        return equal_folded(entry, application_id, unicode);
    };
    if (std::any_of(settings.allowed_applications.begin(), settings.allowed_applications.end(),
                    matches))
        return false;
    return std::any_of(settings.disabled_applications.begin(), settings.disabled_applications.end(),
                       matches);
}

std::vector<std::u16string> select_skills(const SkillSettings& settings,
                                          const std::vector<SpeechSkill>& catalog,
                                          std::u16string_view application_id,
                                          const PreparationUnicode& unicode) {
    const bool master = settings.master.value_or(false);
    const bool suppressed = skills_suppressed_for_application(settings, application_id, unicode);
    std::vector<std::u16string> ids;
    for (const SpeechSkill& skill : catalog) {
        bool selected = false;
        if (skill.id == kTextCleanupSkillId) {
            // The clean-up is not an optional skill: the master switch turns it on, not off.
            selected = skill.available && (master || skill_switch(settings, kTextCleanupEnabledKey,
                                                                  skill.default_enabled));
        } else if (master && !suppressed) {
            selected = skill.available && skill_switch(settings, skill.id, skill.default_enabled);
        }
        if (selected) ids.push_back(skill.id);
    }
    return ids;
}

SkillSelection resolve_skill_selection(const SkillSettings& settings,
                                       const std::vector<SpeechSkill>& catalog,
                                       std::u16string_view application_id,
                                       std::u16string_view application_name,
                                       const PreparationUnicode& unicode) {
    SkillSelection selection;
    selection.skill_ids = select_skills(settings, catalog, application_id, unicode);
    if (!selection.skill_ids.empty() && !application_name.empty()) {
        selection.scene_application_name = std::u16string(application_name);
    }
    return selection;
}

}  // namespace Tesselink::Asr
