/*
 * Checks how a skill catalogue and stored switches turn into a list of chosen skills. The settings
 * tests give make_skill_settings a master switch, per-skill switches and two application lists,
 * then compare the completed map. The selection tests pass those settings on to
 * resolve_skill_selection with the same catalogue, because the settings were filled from its ids
 * and defaults. A separate table covers reading application ids from JSON text.
 */
#include "speech/preparation/skill_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "speech/preparation/speech_unicode.h"

namespace Tesselink::Asr {
namespace {

// Sets just the three fields these tests depend on; an unavailable skill has to be asked for.
SpeechSkill skill(std::u16string id, bool default_enabled, bool available = true) {
    SpeechSkill s;
    s.id = std::move(id);
    s.default_enabled = default_enabled;
    s.available = available;
    return s;
}

const std::vector<SpeechSkill>& catalog() {
    // Built once on first use and shared by reference. Besides the clean-up it holds a skill that
    // is on by default, one that is off, and one that is on but unavailable, so default and
    // availability can be told apart.
    static const std::vector<SpeechSkill> skills = {
        skill(u"asr-social-rewrite", true),
        skill(u"meeting-minutes", true),
        skill(u"work-report", false),
        skill(u"calculate", true, false),
    };
    return skills;
}

// The result has an entry for each catalogue skill, even the unavailable calculate. The clean-up
// is stored as asr-social-rewrite but comes back as text_cleanup_enabled. In the third case
// work-report turns true against its default, meeting-minutes turns false against its own, and
// gone is dropped because the catalogue lacks it.
TEST(SkillSettings, FillsEverySkillFromStoredSwitchesOrDefaults) {
    struct Case {
        const char* name;
        std::optional<bool> master;
        std::map<std::u16string, bool> stored;
        std::map<std::u16string, bool> want;
    };
    const Case cases[] = {
        {"no preferences",
         std::nullopt,
         {},
         {{u"text_cleanup_enabled", true},
          {u"meeting-minutes", true},
          {u"work-report", false},
          {u"calculate", true}}},
        {"clean-up switched off under its own id",
         true,
         {{u"asr-social-rewrite", false}},
         {{u"text_cleanup_enabled", false},
          {u"meeting-minutes", true},
          {u"work-report", false},
          {u"calculate", true}}},
        {"stored switches win, unknown ids ignored",
         false,
         {{u"work-report", true}, {u"meeting-minutes", false}, {u"gone", true}},
         {{u"text_cleanup_enabled", true},
          {u"meeting-minutes", false},
          {u"work-report", true},
          {u"calculate", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SkillSettings settings =
            make_skill_settings(c.master, c.stored, {u"a"}, {u"b"}, catalog());
        // The master switch passes through as given; a missing one is not turned into false here.
        EXPECT_EQ(settings.master, c.master);
        EXPECT_EQ(settings.enabled, c.want);
        EXPECT_EQ(settings.allowed_applications, std::vector<std::u16string>{u"a"});
        EXPECT_EQ(settings.disabled_applications, std::vector<std::u16string>{u"b"});
    }
}

// One output per array element, so positions are kept: an element without a usable id gives an
// empty string. Numbers and booleans become text, 2.0 as 2, and spaces around an id stay. Text
// that isn't a JSON array gives an empty list and no exception.
TEST(SkillSettings, ReadsApplicationIdsFromJson) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::u16string> want;
    };
    const Case cases[] = {
        {"objects with and without an id and a number",
         R"([{"id":"code"},{"name":"x"},7])",
         {u"code", u"", u""}},
        {"number and boolean ids",
         R"([{"id":42},{"id":-3},{"id":2.0},{"id":true}])",
         {u"42", u"-3", u"2", u"true"}},
        {"null and object ids", R"([{"id":null},{"id":{}}])", {u"", u""}},
        {"an object instead of an array", R"({"id":"code"})", {}},
        {"empty text", "", {}},
        {"broken JSON", R"([{"id":"code"})", {}},
        {"Chinese id kept", R"([{"id":" 微信 "}])", {u" 微信 "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(application_ids_from_json(c.text), c.want);
    }
}

// With the master off or missing, the clean-up follows its own switch and a disabled application
// makes no difference. With it on, the clean-up is selected even when switched off, and the others
// follow their switches unless the application is disabled. Id Code and entry code are equal after
// folding, so meeting-minutes drops out there. An allowed match overrides that, and a blank id
// never counts as disabled.
TEST(SkillSelection, ChoosesSkillsForTheApplication) {
    struct Case {
        const char* name;
        std::optional<bool> master;
        std::map<std::u16string, bool> stored;
        std::vector<std::u16string> allowed;
        std::vector<std::u16string> disabled;
        std::u16string application_id;
        std::u16string application_name;
        SkillSelection want;
    };
    const Case cases[] = {
        {"master off, clean-up on, application disabled",
         false,
         {},
         {},
         {u"code"},
         u"code",
         u"VS Code",
         {{u"asr-social-rewrite"}, u"VS Code"}},
        {"master missing reads as off",
         std::nullopt,
         {},
         {},
         {},
         u"x",
         u"",
         {{u"asr-social-rewrite"}, u""}},
        {"master off, clean-up off",
         false,
         {{u"asr-social-rewrite", false}},
         {},
         {},
         u"x",
         u"X",
         {{}, u""}},
        {"master on, clean-up off still selects it",
         true,
         {{u"asr-social-rewrite", false}},
         {},
         {},
         u"x",
         u"",
         {{u"asr-social-rewrite", u"meeting-minutes"}, u""}},
        {"master on, disabled by folded match",
         true,
         {},
         {},
         {u"code"},
         u"Code",
         u"Code",
         {{u"asr-social-rewrite"}, u"Code"}},
        {"master on, disabled by a folded non-ASCII match",
         true,
         {},
         {},
         {u"ÉDITEUR"},
         u"éditeur",
         u"",
         {{u"asr-social-rewrite"}, u""}},
        {"allowed wins over disabled",
         true,
         {},
         {u"CODE"},
         {u"code"},
         u"code",
         u"",
         {{u"asr-social-rewrite", u"meeting-minutes"}, u""}},
        {"no trimming when matching",
         true,
         {},
         {},
         {u"code"},
         u" code",
         u"",
         {{u"asr-social-rewrite", u"meeting-minutes"}, u""}},
        {"blank id never suppressed",
         true,
         {},
         {},
         {u"  ", u""},
         u"  ",
         u"",
         {{u"asr-social-rewrite", u"meeting-minutes"}, u""}},
        {"stored switches on",
         true,
         {{u"work-report", true}, {u"calculate", true}},
         {},
         {},
         u"x",
         u" 名字 ",
         {{u"asr-social-rewrite", u"meeting-minutes", u"work-report"}, u" 名字 "}},
        {"master on keeps the clean-up with every switch off",
         true,
         {{u"asr-social-rewrite", false}, {u"meeting-minutes", false}},
         {},
         {},
         u"x",
         u"X",
         {{u"asr-social-rewrite"}, u"X"}},
    };
    const Linux::Asr::PreparationUnicode unicode;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SkillSettings settings =
            make_skill_settings(c.master, c.stored, c.allowed, c.disabled, catalog());
        // The application name is compared too: it comes through untrimmed when something is
        // selected and empty when nothing is.
        EXPECT_EQ(resolve_skill_selection(settings, catalog(), c.application_id, c.application_name,
                                          unicode),
                  c.want);
    }
}

TEST(SkillSelection, NeverSelectsUnavailableSkillsAndKeepsCatalogOrder) {
    // Sorted output would fail here, as b-skill must stay ahead of a-skill. The unavailable
    // clean-up is left out although the master is on.
    std::vector<SpeechSkill> skills = {skill(u"b-skill", true),
                                       skill(u"asr-social-rewrite", true, false),
                                       skill(u"a-skill", true)};
    const Linux::Asr::PreparationUnicode unicode;
    const SkillSettings on = make_skill_settings(true, {}, {}, {}, skills);
    EXPECT_EQ(select_skills(on, skills, u"app", unicode),
              (std::vector<std::u16string>{u"b-skill", u"a-skill"}));
    const SkillSettings off = make_skill_settings(false, {}, {}, {}, skills);
    // With the master off the clean-up is the one candidate, and it is unavailable, so no id
    // remains and the name App is dropped.
    const SkillSelection none = resolve_skill_selection(off, skills, u"app", u"App", unicode);
    EXPECT_TRUE(none.skill_ids.empty());
    EXPECT_EQ(none.scene_application_name, u"");
    // U+1E9E, the capital sharp s, folds to U+00DF, so lowering ASCII letters alone would not
    // pass.
    EXPECT_TRUE(equal_folded(u"ABC\u1E9E", u"abc\u00DF", unicode));
    EXPECT_FALSE(equal_folded(u"abc", u"abc ", unicode));
}

}  // namespace
}  // namespace Tesselink::Asr
