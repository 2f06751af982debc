#include <gtest/gtest.h>

#include "platform/zyengine/double_pinyin.h"
#include "platform/zyengine/pinyin_converter.h"
#include "platform/zyengine/syllable_table.h"

namespace {

using namespace ZY_W::Pinyin;

SyllableId id(const char* s) {
    return *find_syllable(s);
}

std::vector<std::string> spellings(const std::vector<SyllableId>& ids) {
    std::vector<std::string> out;
    for (auto i : ids) out.emplace_back(syllable_spelling(i));
    return out;
}

TEST(SyllableTable, PrefixesAreContiguousRanges) {
    auto zh = syllables_with_prefix("zh");
    ASSERT_TRUE(zh);
    EXPECT_EQ(syllable_spelling(zh->first), "zha");
    EXPECT_EQ(syllable_spelling(zh->last), "zhuo");
    EXPECT_FALSE(syllables_with_prefix("zx"));
    EXPECT_FALSE(find_syllable("zhx"));
    EXPECT_EQ(split_syllable("zhuang"),
              std::make_pair(std::string_view("zh"), std::string_view("uang")));
    EXPECT_EQ(split_syllable("ang"), std::make_pair(std::string_view(), std::string_view("ang")));
}

TEST(SyllableTable, FuzzyAlternativesFollowTheFlags) {
    EXPECT_EQ(spellings(fuzzy_alternatives(id("zhang"), 0)), (std::vector<std::string>{"zhang"}));
    EXPECT_EQ(spellings(fuzzy_alternatives(id("zhang"), kFuzzyZZh)),
              (std::vector<std::string>{"zhang", "zang"}));
    EXPECT_EQ(spellings(fuzzy_alternatives(id("zhang"), kFuzzyZZh | kFuzzyAnAng)),
              (std::vector<std::string>{"zhang", "zhan", "zang", "zan"}));
    EXPECT_EQ(spellings(fuzzy_alternatives(id("lin"), kFuzzyNL | kFuzzyInIng)),
              (std::vector<std::string>{"lin", "ling", "nin", "ning"}));
}

TEST(DoublePinyin, BuiltinSchemesTypeTheirSyllables) {
    struct Case {
        int scheme;
        const char* keys;
        std::vector<std::string> syllables;
    };
    const Case cases[] = {
        {8, "hc", {"hao"}},   {8, "ui", {"shi"}},  {8, "vs", {"zhong"}},
        {8, "aa", {"a"}},     {8, "lk", {"ling"}}, {3, "ak", {"zhao"}},
        {4, "d;", {"ding"}},  {5, "ee", {"e"}},    {9, "oj", {"an"}},
        {6, "ub", {"zhiao"}}, {7, "ah", {"ang"}},  {8, "xl", {"xiang", "xuang"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " in " + std::to_string(c.scheme));
        auto scheme = DoublePinyinScheme::builtin(c.scheme);
        ASSERT_TRUE(scheme);
        std::vector<std::string> got;
        for (auto i : scheme->pair(c.keys[0], c.keys[1])) got.emplace_back(syllable_spelling(i));
        std::vector<std::string> want;
        for (const auto& s : c.syllables)
            if (find_syllable(s)) want.push_back(s);
        EXPECT_EQ(got, want);
    }
    EXPECT_FALSE(DoublePinyinScheme::builtin(2));
    EXPECT_FALSE(DoublePinyinScheme::builtin(10));
}

TEST(Converter, SegmentsAndJoinsWords) {
    LexiconStore store({
        {{id("ni")}, "你", 1000},
        {{id("hao")}, "好", 900},
        {{id("ni"), id("hao")}, "你好", 500},
        {{id("xian")}, "先", 800},
        {{id("xi"), id("an")}, "西安", 100},
        {{id("xi")}, "西", 300},
        {{id("an")}, "安", 300},
    });
    Lexicon lexicon = store.view();
    BlockedSet blocked;
    Converter conv({}, {{&lexicon, false}}, &blocked);
    struct Case {
        const char* raw;
        const char* sentence;
        const char* first_word;
    };
    const Case cases[] = {
        {"nihao", "你好", "你好"}, {"xian", "先", "先"}, {"xi'an", "西安", "西安"},
        {"nih", "你好", "你好"},   {"niq", "你q", "你"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        conv.convert(c.raw);
        std::string sentence;
        for (const auto& p : conv.sentence())
            sentence += p.is_word ? std::string(conv.text_of(p.match))
                                  : std::string(c.raw).substr(p.start, p.end - p.start);
        EXPECT_EQ(sentence, c.sentence);
        auto words = conv.words_from_start(10);
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(conv.text_of(words[0]), c.first_word);
    }
    blocked.insert(blocked_key("你好", {id("ni"), id("hao")}));
    conv.convert("nihao");
    std::string sentence;
    for (const auto& p : conv.sentence()) sentence += conv.text_of(p.match);
    EXPECT_EQ(sentence, "你好");  // 你 + 好 now
    EXPECT_EQ(conv.sentence().size(), 2u);
}

}  // namespace
