/*
 * Checks how typed letters become Chinese words, from the syllable table and the double pinyin
 * schemes up to the converter. The small tests compare exact answers over a handful of words held
 * in memory, while the ResumedConversion tests open the built dictionaries and compare one
 * converter with another. Lexicons reach a Converter as pointers; convert then takes the input,
 * and the sentence, words and pieces are asked for afterwards. Since the lexicons and the blocked
 * set are shared by pointer, they must outlive the converter, and the tests change them under a
 * converter that already exists.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/zyengine/dict_file.h"
#include "platform/zyengine/double_pinyin.h"
#include "platform/zyengine/language_model.h"
#include "platform/zyengine/pinyin_converter.h"
#include "platform/zyengine/pinyin_lexicon.h"
#include "platform/zyengine/syllable_table.h"

namespace {

using namespace ZY_W::Pinyin;

// The spelling must be in the table, because the optional is dereferenced unchecked.
SyllableId id(const char* s) {
    return *find_syllable(s);
}

std::vector<std::string> spellings(const std::vector<SyllableId>& ids) {
    std::vector<std::string> out;
    for (auto i : ids) out.emplace_back(syllable_spelling(i));
    return out;
}

TEST(SyllableTable, PrefixesAreContiguousRanges) {
    // A prefix answers with its first and last id, both included, so this holds only while ids
    // follow the order of the spellings.
    auto zh = syllables_with_prefix("zh");
    ASSERT_TRUE(zh);
    EXPECT_EQ(syllable_spelling(zh->first), "zha");
    EXPECT_EQ(syllable_spelling(zh->last), "zhuo");
    EXPECT_FALSE(syllables_with_prefix("zx"));
    EXPECT_FALSE(find_syllable("zhx"));
    // The two-letter initial wins over a plain "z", and a syllable without an initial gives an
    // empty first half.
    EXPECT_EQ(split_syllable("zhuang"),
              std::make_pair(std::string_view("zh"), std::string_view("uang")));
    EXPECT_EQ(split_syllable("ang"), std::make_pair(std::string_view(), std::string_view("ang")));
}

TEST(SyllableTable, FuzzyAlternativesFollowTheFlags) {
    EXPECT_EQ(spellings(fuzzy_alternatives(id("zhang"), 0)), (std::vector<std::string>{"zhang"}));
    EXPECT_EQ(spellings(fuzzy_alternatives(id("zhang"), kFuzzyZZh)),
              (std::vector<std::string>{"zhang", "zang"}));
    // The syllable itself comes first. With both flags the final changes before the initial does:
    // zhang, zhan, then zang, zan.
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
        // A spelling the table lacks drops out of the wanted list, so a case may name every
        // spelling its keys could form. If "zhiao" is no syllable, the pair "ub" in scheme 6 must
        // give nothing.
        for (const auto& s : c.syllables)
            if (find_syllable(s)) want.push_back(s);
        EXPECT_EQ(got, want);
    }
    // Numbers on either side of the range 3 to 9 used above give no scheme.
    EXPECT_FALSE(DoublePinyinScheme::builtin(2));
    EXPECT_FALSE(DoublePinyinScheme::builtin(10));
}

TEST(Converter, SegmentsAndJoinsWords) {
    // The weights decide the cases below: "xian" gives 先 at 800 rather than 西安 at 100, until an
    // apostrophe forces the break between xi and an. The store holds the words and must stay alive
    // as long as its view.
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
        // A piece that matched no word has no text to ask for, so its letters are cut from the
        // input by position: in "niq" the q covers 2 to 3 and the sentence becomes 你q.
        for (const auto& p : conv.sentence())
            sentence += p.is_word ? std::string(conv.text_of(p.match))
                                  : std::string(c.raw).substr(p.start, p.end - p.start);
        EXPECT_EQ(sentence, c.sentence);
        auto words = conv.words_from_start(10);
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(conv.text_of(words[0]), c.first_word);
    }
    // The converter holds a pointer to this set, so a key added now counts in the next conversion.
    // The key joins text and reading, so the single words 你 and 好 stay available.
    blocked.insert(blocked_key("你好", {id("ni"), id("hao")}));
    conv.convert("nihao");
    std::string sentence;
    for (const auto& p : conv.sentence()) sentence += conv.text_of(p.match);
    EXPECT_EQ(sentence, "你好");  // 你 + 好 now
    // The text reads the same with or without the block; only the number of pieces shows that the
    // two-syllable word is gone.
    EXPECT_EQ(conv.sentence().size(), 2u);
}

}  // namespace

// A conversion that resumes from the letters kept since the last one must give
// what converting the whole input afresh gives, after every kind of edit.
class ResumedConversion : public ::testing::Test {
protected:
    // The model may be missing and the tests then run without it, but each test asserts both
    // dictionaries before using them, as sources() dereferences them.
    ResumedConversion() {
        const char* build = std::getenv("TESSELINK_BUILD_DIR");
        const std::string dict = std::string(build ? build : ".") + "/dict/";
        core_ = LexiconFile::open(dict + "pycore.lexon", ZY_W::Dict::kKindPinyinCore);
        common_ = LexiconFile::open(dict + "pycom.lexon", ZY_W::Dict::kKindPinyinCommon);
        model_ = ZY_W::Model::LanguageModelFile::open(dict + "pylm.lexon");
    }
    // The learned lexicon goes in by the address of the member, so assigning a new view to
    // learned_ changes what existing converters read.
    std::vector<LexiconSource> sources() const {
        return {{&core_->lexicon(), false}, {&common_->lexicon(), false}, {&learned_, true}};
    }
    static constexpr std::size_t kMaxInput = 64;  // the longest input below
    // Everything a conversion answers, as one comparable text.
    static std::string outcome(const Converter& c) {
        std::string out = c.any_syllable() ? "syllables\n" : "none\n";
        for (const auto& p : c.sentence())
            out += std::to_string(p.start) + "-" + std::to_string(p.end) + " " +
                   (p.is_word ? std::string(c.text_of(p.match)) : std::string("?")) + "\n";
        out += "|";
        for (const auto& m : c.words_from_start(24)) out += std::string(c.text_of(m)) + " ";
        // Every word from the start with its reading, and the pieces from every
        // letter: the latter rest on the cheapest word of each span.
        out += "\n|";
        for (const auto& m : c.words_from_start(512)) {
            out += std::string(c.text_of(m)) + ":" + std::to_string(m.end);
            for (std::size_t k = 0; k < m.length; ++k)
                out += "," + std::to_string(m.syllables[k].id);
            out += " ";
        }
        // Positions past the end of a shorter input are asked for too, so both converters must
        // also agree there.
        for (std::size_t from = 0; from < kMaxInput; ++from) {
            out += "\n|";
            for (const auto& [s, e] : c.pieces_from(from))
                out += std::to_string(s) + "-" + std::to_string(e) + " ";
        }
        return out;
    }
    std::unique_ptr<LexiconFile> core_, common_;
    std::unique_ptr<ZY_W::Model::LanguageModelFile> model_;
    // Must be declared before learned_, whose initializer takes a view of this store: members are
    // initialized in the order of declaration.
    LexiconStore learned_store_{std::vector<LexiconEntry>{{{id("wo"), id("men")}, "我们", 3}}};
    Lexicon learned_ = learned_store_.view();
};

TEST_F(ResumedConversion, GivesWhatAFreshConversionGivesAfterEveryEdit) {
    ASSERT_TRUE(core_ && common_);
    auto double_scheme = DoublePinyinScheme::builtin(8);
    ASSERT_TRUE(double_scheme);
    struct Case {
        const char* name;
        InputScheme scheme;
        // Inputs converted one after the other by the same converter.
        std::vector<std::string> steps;
        std::uint32_t fuzzy_flags = 0;
        std::uint32_t correction_flags = 0;
    };
    // Gives each prefix of the line in turn: "abc" becomes "a", "ab", "abc".
    auto typed = [](std::string_view line) {
        std::vector<std::string> out;
        for (std::size_t i = 1; i <= line.size(); ++i) out.emplace_back(line.substr(0, i));
        return out;
    };
    auto then = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::string longer = "womenxuyaozaizhouwuzhiqianwanchengzhegexiangmuxitonghuizidong";
    std::vector<std::string> backspaces;
    // The index is tested before it is lowered, so for the 61 letters of the line the lengths run
    // from 60 down to 20.
    for (std::size_t i = longer.size(); i-- > 20;) backspaces.push_back(longer.substr(0, i));
    // Each case aims at a different amount of kept work. The changed letter is the one at index
    // 30, with 30 letters before it still valid and the length unchanged. In the last case the
    // backspaces belong to another line than the one typed, so the first of them replaces the
    // whole input, and the rest shorten it under fuzzy matching.
    const Case cases[] = {
        {"typed letter by letter", InputScheme::kFull, typed(longer)},
        {"backspaces from the end", InputScheme::kFull, then(typed(longer), backspaces)},
        {"a letter changed in the middle",
         InputScheme::kFull,
         {longer, longer.substr(0, 30) + "x" + longer.substr(31), longer}},
        {"apostrophes", InputScheme::kFull, typed("xi'an'''ren'zhongguo''")},
        {"a new line sharing the start", InputScheme::kFull,
         then(typed("jintiantianqihenhao"), typed("jintianwanshang"))},
        {"the same input twice", InputScheme::kFull, {"nihao", "nihao", "niha", "nihao"}},
        {"an abbreviated run", InputScheme::kFull, typed("zgrmdwdtjwansui")},
        {"double pinyin", InputScheme::kDouble, typed("vsgorfmbdewzdatrjcle")},
        {"nine keys", InputScheme::kNineKey, typed("946448664264369")},
        // Long words reach back over the letters a key changes.
        {"long words", InputScheme::kFull,
         then(typed("zhonghuarenmingongheguozhongyangrenminzhengfu"),
              typed("yiyidaishuizhongxinxingzhongguo"))},
        {"an abbreviation in the middle, then edits before the end",
         InputScheme::kFull,
         {"womenzgrmdwdtjwansui", "womenzgrmdwdtjwansu", "womenzgrmdwdtjwansui",
          "womenzgrmdwdtjwxansui", "womenzgrmdwdtjwansui"}},
        {"fuzzy syllables and corrections", InputScheme::kFull,
         then(typed("zongguorenminjiefangjunwansuiliulangdezhishifenzi"), backspaces), 0xFFFFFFFFu,
         0xFFFFu},
    };
    for (const bool with_model : {true, false}) {
        if (with_model && !model_) continue;  // built without libime
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (with_model ? " with the model" : " without it"));
            ConverterSettings settings;
            settings.scheme = c.scheme;
            // Set for every case, whatever its scheme; it points into the local optional, which
            // outlives the converters.
            settings.double_pinyin = &*double_scheme;
            settings.fuzzy_flags = c.fuzzy_flags;
            settings.correction_flags = c.correction_flags;
            const auto* model = with_model ? &model_->model() : nullptr;
            BlockedSet blocked;
            // Lives through all steps of the case, so each conversion starts from what the
            // previous one left, while the fresh converter below has no past.
            Converter resumed(settings, sources(), &blocked, model);
            for (const auto& input : c.steps) {
                SCOPED_TRACE(input);
                // The second argument stays 1 because the words do not change here; a new number
                // would discard the kept work that this test is about.
                resumed.convert(input, 1);
                Converter fresh(settings, sources(), &blocked, model);
                fresh.convert(input, 1);
                // An assert rather than an expect: after the first difference the resumed
                // converter carries a wrong state, and later steps would only repeat the failure.
                ASSERT_EQ(outcome(resumed), outcome(fresh));
            }
        }
    }
}

// New words (the learned lexicon changed) are never hidden by what was kept.
TEST_F(ResumedConversion, StartsAfreshWhenTheWordsChange) {
    ASSERT_TRUE(core_ && common_);
    BlockedSet blocked;
    Converter converter(ConverterSettings{}, sources(), &blocked,
                        model_ ? &model_->model() : nullptr);
    converter.convert("xiaoxiaoming", 1);
    // Replacing the store leaves the old view pointing at words that are gone, so the view must be
    // renewed before the next conversion.
    learned_store_ = LexiconStore(
        std::vector<LexiconEntry>{{{id("xiao"), id("xiao"), id("ming")}, "筱晓明", 99}});
    learned_ = learned_store_.view();
    // The letters are the same as before, so the number going from 1 to 2 is the one sign that the
    // words changed.
    converter.convert("xiaoxiaoming", 2);
    std::vector<std::string> words;
    for (const auto& m : converter.words_from_start(4)) words.emplace_back(converter.text_of(m));
    EXPECT_EQ(words.front(), "筱晓明");
}
