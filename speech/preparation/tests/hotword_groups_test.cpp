#include "speech/preparation/hotword_groups.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_values.h"
#include "speech/preparation/speech_skills.h"
#include "speech/preparation/speech_unicode.h"

namespace Tesselink::Asr {
namespace {

using Words = std::vector<std::u16string>;

const Linux::Asr::PreparationUnicode& unicode() {
    static const Linux::Asr::PreparationUnicode service;
    return service;
}

const ControlOrFormatPredicate& control_or_format() {
    static const ControlOrFormatPredicate predicate = [](char16_t unit) {
        return Linux::Asr::has_unicode_class(unit);
    };
    return predicate;
}

std::vector<ResolvedHotwordGroup> resolve(const std::vector<StoredHotwordGroup>& stored) {
    return resolve_hotword_groups(stored, unicode(), control_or_format());
}

std::string user_group(const std::string& id, const std::string& extra = R"("enabled": true)") {
    return R"({"id": ")" + id + R"(", "name": "Team", "scope": "global", "words": ["w-)" + id +
           R"("], )" + extra + "}";
}

TEST(HotwordGroups, BuiltinTableHoldsBothVocabulariesInOrder) {
    const auto& table = builtin_hotword_groups();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].id, u"builtin-development");
    EXPECT_EQ(table[0].name, "软件开发");
    ASSERT_EQ(table[0].words.size(), 38u);
    EXPECT_EQ(table[0].words.front(), u"GitHub");
    EXPECT_EQ(table[0].words[14], u"C++");
    EXPECT_EQ(table[0].words.back(), u"HTTPS");
    EXPECT_EQ(table[1].id, u"builtin-ai");
    EXPECT_EQ(table[1].name, "AI 常用词");
    ASSERT_EQ(table[1].words.size(), 32u);
    EXPECT_EQ(table[1].words[7], u"通义千问");
    EXPECT_EQ(table[1].words.back(), u"FunASR");
    EXPECT_EQ(&table, &builtin_hotword_groups());
}

TEST(HotwordGroups, SplitVocabularyKeepsEmptyPieces) {
    const struct {
        std::u16string text;
        Words want;
    } cases[] = {
        {u"a||b", {u"a", u"", u"b"}}, {u"a|", {u"a", u""}}, {u"|", {u"", u""}}, {u"", {u""}},
        {u"word", {u"word"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        EXPECT_EQ(split_vocabulary(c.text), c.want);
    }
}

TEST(HotwordGroups, NoStoredGroupsGiveTwoDisabledBuiltins) {
    const auto result = resolve({});
    ASSERT_EQ(result.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(result[i].builtin);
        EXPECT_EQ(result[i].builtin_index, i);
        EXPECT_EQ(result[i].user_index, -1);
        EXPECT_FALSE(result[i].group.enabled);
        EXPECT_TRUE(result[i].group.provided);
        EXPECT_EQ(result[i].group.scope, u"global");
        EXPECT_FALSE(result[i].words_customized);
    }
    EXPECT_EQ(result[0].group.words.size(), 38u);
    EXPECT_EQ(result[1].group.words.size(), 32u);
}

TEST(HotwordGroups, BuiltinEnabledSwitchReadsEveryScalar) {
    const struct {
        const char* json;
        bool enabled;
    } cases[] = {
        {R"({"enabled": true})", true},
        {R"({"enabled": false})", false},
        {R"({"enabled": "false"})", false},
        {R"({"enabled": "FaLsE"})", false},
        {R"({"enabled": "0"})", false},
        {R"({"enabled": 0})", false},
        {R"({"enabled": "yes"})", true},
        {R"({"enabled": ""})", false},
        {R"({"enabled": 2})", true},
        {R"({"enabled": 0.25})", true},
        {R"({"enabled": 0.0})", false},
        {R"({"enabled": null})", false},
        {R"({"enabled": {}})", false},
        {R"({"enabled": ["1"]})", false},
        {"\xEF\xBB\xBF{\"enabled\": true}", true},
        {"not json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto result = resolve({read_hotword_group(u"builtin-ai", c.json)});
        ASSERT_EQ(result.size(), 2u);
        EXPECT_EQ(result[1].group.enabled, c.enabled);
        EXPECT_EQ(result[1].group.words, builtin_hotword_groups()[1].words);
        EXPECT_FALSE(result[0].group.enabled);
        EXPECT_EQ(result[1].user_index, 0);
    }
}

TEST(HotwordGroups, BuiltinOverrideReplacesWordsOnlyWhenTheyNormalise) {
    const std::string long_word(65, 'x');
    const struct {
        const char* name;
        std::string json;
        bool customized;
        Words words;  // empty: the built-in words
    } cases[] = {
        {"customised",
         R"({"words_customized": true, "words": ["A", "a", " b "]})",
         true,
         {u"A", u"b"}},
        {"customised as number", R"({"words_customized": 1, "words": ["A"]})", true, {u"A"}},
        {"one string", R"({"words_customized": "yes", "words": "solo"})", true, {u"solo"}},
        {"not customised", R"({"words": ["A"]})", false, {}},
        {"65 units",
         R"({"words_customized": true, "words": ["ok", ")" + long_word + R"("]})",
         false,
         {}},
        {"format character", "{\"words_customized\": true, \"words\": [\"a\\u200bb\"]}", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = resolve({read_hotword_group(u"builtin-development", c.json)});
        ASSERT_EQ(result.size(), 2u);
        EXPECT_EQ(result[0].words_customized, c.customized);
        EXPECT_EQ(result[0].group.words,
                  c.words.empty() ? builtin_hotword_groups()[0].words : c.words);
    }
}

TEST(HotwordGroups, BuiltinOverrideTakesScopeAppsAndTheFirstRecordOnly) {
    const auto result =
        resolve({read_hotword_group(u"builtin-ai", R"({"scope": "apps", "apps": ["code"]})"),
                 read_hotword_group(u"builtin-ai", R"({"enabled": true})")});
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[1].group.scope, u"apps");
    EXPECT_EQ(result[1].group.apps, Words{u"code"});
    EXPECT_FALSE(result[1].group.enabled);
    EXPECT_EQ(result[1].user_index, 0);
}

TEST(HotwordGroups, UserGroupsAreCheckedOneByOne) {
    const struct {
        const char* name;
        std::u16string key;
        std::string json;
        bool used;
    } cases[] = {
        {"valid", u"team-1", user_group("team-1"), true},
        {"key with a trailing line feed", u"team\n",
         R"({"id": "team\n", "name": "T", "words": ["a"]})", true},
        {"blank name", u"team", R"({"id": "team", "name": " \t ", "words": ["a"]})", false},
        {"missing name", u"team", R"({"id": "team", "words": ["a"]})", false},
        {"id differs in case", u"team", user_group("Team"), false},
        {"builtin prefix", u"builtin-x", user_group("builtin-x"), false},
        {"key with a dot", u"te.am", user_group("te.am"), false},
        {"key of 65 units", std::u16string(65, u'k'), user_group(std::string(65, 'k')), false},
        {"invalid words", u"team", R"({"id": "team", "name": "T", "words": ["a\u0007"]})", false},
        {"not an object", u"team", R"(["team"])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = resolve({read_hotword_group(c.key, c.json)});
        ASSERT_EQ(result.size(), c.used ? 3u : 2u);
        if (c.used) {
            EXPECT_FALSE(result[2].builtin);
            EXPECT_FALSE(result[2].group.provided);
            EXPECT_EQ(result[2].user_index, 0);
        }
    }
}

TEST(HotwordGroups, UserGroupWithoutScopeOrEnabledIsEmptyAndOff) {
    const auto result =
        resolve({read_hotword_group(u"g", R"({"id": "g", "name": "G", "words": [" x  y ", 5]})")});
    ASSERT_EQ(result.size(), 3u);
    EXPECT_FALSE(result[2].group.enabled);
    EXPECT_EQ(result[2].group.scope, u"");
    EXPECT_TRUE(result[2].group.apps.empty());
    EXPECT_EQ(result[2].group.words, (Words{u"x y", u"5"}));
}

TEST(HotwordGroups, SeventyUserGroupsGiveSixtyFourEntries) {
    std::vector<StoredHotwordGroup> stored;
    for (int i = 0; i < 70; ++i) {
        const std::string id = "g" + std::to_string(i);
        stored.push_back(read_hotword_group(std::u16string(id.begin(), id.end()), user_group(id)));
    }
    const auto result = resolve(stored);
    ASSERT_EQ(result.size(), 64u);
    EXPECT_EQ(result[2].user_index, 0);
    EXPECT_EQ(result[63].user_index, 61);
    EXPECT_EQ(result[63].group.words, Words{u"w-g61"});
}

TEST(HotwordGroups, WordListStatuses) {
    Words distinct501;
    for (int i = 0; i < 501; ++i) {
        const std::string w = "w" + std::to_string(i);
        distinct501.emplace_back(w.begin(), w.end());
    }
    Words folded600(distinct501.begin(), distinct501.begin() + 500);
    for (int i = 0; i < 100; ++i) {
        std::string w = "W" + std::to_string(i);
        folded600.emplace_back(w.begin(), w.end());
    }
    const struct {
        const char* name;
        Words words;
        HotwordWordList want;
    } cases[] = {
        {"zero width space", {u"ok", u"\u200b"}, {1, {}}},
        {"control before a long word", {u"a\u0001", std::u16string(70, u'x')}, {1, {}}},
        {"65 units", {std::u16string(65, u'x')}, {2, {}}},
        {"64 units after collapsing",
         {u"  " + std::u16string(64, u'x') + u"  "},
         {0, {std::u16string(64, u'x')}}},
        {"501 distinct", distinct501, {3, {}}},
        {"600 with 500 distinct",
         folded600,
         {0, Words(distinct501.begin(), distinct501.begin() + 500)}},
        {"blank only", {u"", u" \u3000 "}, {0, {}}},
        {"NFC", {u"e\u0301", u"\u00e9"}, {0, {u"\u00e9"}}},
        {"case duplicates", {u"Kube", u"KUBE", u"kube"}, {0, {u"Kube"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalize_hotword_words(c.words, unicode(), control_or_format()), c.want);
    }
}

TEST(HotwordGroups, MissingPredicateIsRefused) {
    try {
        (void)normalize_hotword_words({u"a"}, unicode(), {});
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Unicode control/format facility required");
    }
}

TEST(HotwordGroups, JsonValuesBecomePreferenceVariants) {
    const struct {
        const char* json;
        bool has_scalar;
        std::u16string text;
        bool boolean;
        Words items;
    } cases[] = {
        {R"("abc")", true, u"abc", true, {u"abc"}},
        {"true", true, u"true", true, {}},
        {"false", true, u"false", false, {}},
        {"-3", true, u"-3", true, {}},
        {"18446744073709551615", true, u"18446744073709551615", true, {}},
        {"4.0", true, u"4", true, {}},
        {"0.5", true, u"0.5", true, {}},
        {"null", false, u"", false, {}},
        {"{}", false, u"", false, {}},
        {R"(["a", 1, 2.5, true, null, [1]])",
         false,
         u"",
         false,
         {u"a", u"1", u"2.5", u"true", u"", u""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const std::string wrapped = std::string("{\"v\": ") + c.json + "}";
        const auto document = JsonValues::parse_object_utf8(wrapped, false);
        ASSERT_TRUE(document);
        const nlohmann::json& value = (*document)[JsonValues::key("v")];
        const Storage::IniVariant variant = ini_variant_from_json(value);
        EXPECT_EQ(variant.scalar.has_value(), c.has_scalar);
        EXPECT_EQ(variant.text, c.text);
        if (variant.scalar) {
            EXPECT_EQ(variant.scalar->boolean, c.boolean);
        }
        EXPECT_EQ(variant.items, c.items);
        if (value.is_array()) {
            EXPECT_FALSE(ini_variant_from_json_scalar(value).scalar);
        }
    }
}

TEST(HotwordGroups, MembersAreNamedInAnyCharacters) {
    const auto document =
        JsonValues::parse_object_utf8(R"({"词": 1, "\ufffd": 2, "id": 3, "\u00e9": 4})", false);
    ASSERT_TRUE(document);
    const struct {
        std::string name;
        bool present;
        int value;
    } cases[] = {
        {"词", true, 1},       {"\xff", true, 2},       {"id", true, 3},
        {"\xC3\xA9", true, 4}, {"e\xCC\x81", false, 0}, {"词语", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(has_object_member(*document, c.name), c.present);
        const nlohmann::json& member = member_or_null(*document, c.name);
        EXPECT_EQ(member.is_null(), !c.present);
        if (c.present) {
            EXPECT_EQ(member.get<int>(), c.value);
        }
    }
}

}  // namespace
}  // namespace Tesselink::Asr
