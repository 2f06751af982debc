/*
 * Checks the phrase index from rows to displayed candidates. Rows go into an immutable shared
 * CandidateIndex, lookups return pointers to its rows, and merge_candidates places those rows
 * among the engine's candidates. A merged phrase can later be tested against a newer index to see
 * whether it still stands. Since results point into the index, each test keeps the index alive
 * while it uses them. Most expectations are written as row ids or texts so that order is checked
 * too.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/daily_phrase_index.h"

namespace Tesselink::DailyPhrase {
namespace {

using input_engine::NativeCandidate;

// The defaults describe one snapshot: hints on, epoch "e1", revision 7. A test overrides just the
// part it varies, and the snapshot's revision is separate from the revision each row carries.
std::shared_ptr<const CandidateIndex> make_index(std::vector<Phrase> rows, bool hints = true,
                                                 std::string epoch = "e1",
                                                 std::int64_t revision = 7) {
    return std::make_shared<const CandidateIndex>(std::move(epoch), revision, hints,
                                                  std::move(rows));
}

std::vector<std::string> ids(const std::vector<const Phrase*>& rows) {
    std::vector<std::string> out;
    for (const Phrase* row : rows) out.push_back(row->id);
    return out;
}

NativeCandidate engine_candidate(std::string text, std::uint32_t info = 0) {
    NativeCandidate c;
    c.text = std::move(text);
    c.info = info;
    return c;
}

std::vector<std::string> texts(const std::vector<NativeCandidate>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.text);
    return out;
}

// Row ids say what is special about each row, so a case reads as typed input plus engine codes
// giving row ids. The input is matched against input codes as it stands, while the engine's codes
// are matched against pinyin after blanks and apostrophes are dropped from both.
TEST(DailyPhraseIndex, FindsRowsByCodeAndPinyinAsTheTableSays) {
    const std::vector<Phrase> rows = {
        {"code", "早上好", "zsh", "", 1},
        {"ideographic blank", "晚安", "\u3000", "wanan", 1},
        {"empty code", "好的", "", "haode", 1},
        {"leading blank", "收到", " sd", "", 1},
        {"spaced pinyin", "谢谢你", "", "xie xie ni", 1},
        {"apostrophes", "谢谢您", "", "xie'xie'nin", 1},
        {"capitals", "北京", "", "Bei Jing", 1},
        {"only blanks", "空白", "kb", " ' ' ", 1},
        {"first of two", "同一句", "tyj", "", 1},
        {"second of two", "同一句", "tyj", "tongyiju", 1},
        {"later only", "再见", "", "", 1},
        {"later only copy", "再见", "zj", "", 1},
        {"engine offers", "你好", "nh", "", 1},
    };
    const auto index = make_index(rows);
    const auto hints_off = make_index(rows, false);
    // This text equals the content of the row "engine offers", so that row must not be offered a
    // second time.
    const std::vector<NativeCandidate> engine = {engine_candidate("你好")};
    struct Case {
        const char* name;
        std::shared_ptr<const CandidateIndex> index;
        std::string input;
        std::vector<std::string> codes;
        std::vector<std::string> want;
    };
    // Some cases turn on a second rule. Both "tyj" rows match but have equal content, so the first
    // one alone is returned; "zj" finds the later copy because the earlier row with that content
    // has no code. A code of " ' " normalises to nothing and must not match the row whose pinyin
    // also normalises to nothing. With codes "", "haode" and "zsh", the row matched by the typed
    // "zsh" still comes first, and the repeated match adds nothing.
    const Case cases[] = {
        {"input code", index, "zsh", {"zsh"}, {"code"}},
        {"hints off", hints_off, "zsh", {"zsh"}, {}},
        {"hints off, pinyin", hints_off, "haode", {"haode"}, {}},
        {"U+3000 code is no code", index, "\u3000", {"\u3000"}, {}},
        {"U+3000 code row by pinyin", index, "wanan", {"wanan"}, {"ideographic blank"}},
        {"empty code row by pinyin", index, "haode", {"haode"}, {"empty code"}},
        {"leading blank kept", index, "sd", {"sd"}, {}},
        {"leading blank typed", index, " sd", {" sd"}, {"leading blank"}},
        {"pinyin without blanks", index, "xiexieni", {"xiexieni"}, {"spaced pinyin"}},
        {"pinyin without apostrophes", index, "xiexienin", {"xiexienin"}, {"apostrophes"}},
        {"code normalised like pinyin", index, "x", {"xie'xie nin"}, {"apostrophes"}},
        {"capitals not folded", index, "beijing", {"beijing"}, {}},
        {"capitals matched as sent", index, "BeiJing", {"BeiJing"}, {"capitals"}},
        {"only-blank pinyin by code", index, "kb", {"kb"}, {"only blanks"}},
        {"only-blank pinyin never by pinyin", index, "x", {" ' "}, {}},
        {"one of two equal contents", index, "tyj", {"tyj"}, {"first of two"}},
        {"code before pinyin among equals", index, "tongyiju", {"tongyiju"}, {"second of two"}},
        {"later row when only it matches", index, "zj", {"zj"}, {"later only copy"}},
        {"engine's text left out", index, "nh", {"nh"}, {}},
        {"codes in order, no repeats", index, "zsh", {"", "haode", "zsh"}, {"code", "empty code"}},
        {"empty input", index, "", {"zsh"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit of 10 is above every expected count, so it cuts nothing here, and the final
        // true stands for a front end that takes large commits.
        EXPECT_EQ(ids(c.index->find_candidates(c.input, c.codes, engine, 10, true)), c.want);
    }
}

TEST(DailyPhraseIndex, LookupStopsAtTheLimit) {
    std::vector<Phrase> rows;
    for (int i = 0; i < 5; ++i)
        rows.push_back({"c" + std::to_string(i), "句" + std::to_string(i), "dp", "", 1});
    for (int i = 0; i < 5; ++i)
        rows.push_back({"p" + std::to_string(i), "拼" + std::to_string(i), "", "dp", 1});
    // Five rows match "dp" by input code and five by pinyin. Code matches come first, so a limit
    // of 7 gives the five c rows and then p0 and p1.
    const auto index = make_index(rows);
    EXPECT_EQ(ids(index->lookup("dp", "dp", 3, true)),
              (std::vector<std::string>{"c0", "c1", "c2"}));
    EXPECT_EQ(ids(index->lookup("dp", "dp", 7, true)),
              (std::vector<std::string>{"c0", "c1", "c2", "c3", "c4", "p0", "p1"}));
    // A limit of zero or below yields an empty result and not an unlimited one.
    EXPECT_TRUE(index->lookup("dp", "dp", 0, true).empty());
    EXPECT_TRUE(index->lookup("dp", "dp", -1, true).empty());
    // Each code contributes up to the limit; the whole result has no cap.
    EXPECT_EQ(index->find_candidates("dp", {"dp", "x"}, {}, 2, true).size(), 2u);
}

std::string repeated(std::string_view part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
}

// A phrase no front end could insert (past a plain commit's 32,768 bytes and
// a large one's 60,000 bytes or 20,000 UTF-16 units) is never offered; one at
// the limits is, and one past a plain commit only to a front end that takes
// large commits.
TEST(DailyPhraseIndex, APhraseIsOfferedOnlyWhereTheFrontEndCanCommitIt) {
    struct Case {
        const char* name;
        std::string content;
        bool offered_large;
        bool offered_plain;
    };
    // The limits are counted in different units. 10,923 Han characters at 3 bytes make 32,769
    // bytes, one past a plain commit, yet are just 10,923 units. 10,000 supplementary characters
    // are 40,000 bytes but two units each, exactly 20,000. 32,768 ASCII bytes are over 20,000
    // units and are still offered to both, because fitting a plain commit is enough; one byte more
    // fits neither.
    const Case cases[] = {
        {"32,768 ASCII bytes", std::string(32'768, 'a'), true, true},
        {"32,769 ASCII bytes (as many units)", std::string(32'769, 'a'), false, false},
        {"90,000 bytes", std::string(90'000, 'a'), false, false},
        {"10,923 CJK characters (32,769 bytes)", repeated("字", 10'923), true, false},
        {"20,000 CJK characters (60,000 bytes)", repeated("字", 20'000), true, false},
        {"20,001 CJK characters", repeated("字", 20'001), false, false},
        {"8,192 supplementary characters (32,768 bytes)", repeated("\xF0\x9F\x98\x80", 8'192), true,
         true},
        {"10,000 supplementary characters (20,000 units)", repeated("\xF0\x9F\x98\x80", 10'000),
         true, false},
        {"10,001 supplementary characters", repeated("\xF0\x9F\x98\x80", 10'001), false, false},
    };
    const std::vector<std::string> both = {"long", "short"};
    const std::vector<std::string> short_only = {"short"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The short row shares the input code, so a refused long phrase shows up as a missing id
        // next to one that must stay. The apostrophe in the pinyin is dropped, which lets
        // "changyu" match it as well.
        const auto index =
            make_index({{"long", c.content, "cy", "chang'yu", 1}, {"short", "短语", "cy", "", 1}});
        EXPECT_EQ(ids(index->lookup("cy", "changyu", 9, true)),
                  c.offered_large ? both : short_only);
        EXPECT_EQ(ids(index->lookup("cy", "changyu", 9, false)),
                  c.offered_plain ? both : short_only);
        EXPECT_EQ(ids(index->find_candidates("cy", {"changyu"}, {}, 9, false)),
                  c.offered_plain ? both : short_only);
        // Size is checked on lookup and not when the index is built, so the id table holds the
        // long row in every case.
        EXPECT_EQ(index->by_id.count("long"), 1u) << "still known by its id";
    }
}

// A long phrase left out for a front end of plain commits takes no place under the
// limit.
TEST(DailyPhraseIndex, ALongPhraseLeftOutLeavesItsPlaceToTheNextRow) {
    // 11,000 characters at 3 bytes are 33,000 bytes: past a plain commit, within a large one.
    const std::string long_text = repeated("字", 11'000);
    const auto index = make_index(
        {{"long", long_text, "cy", "", 1}, {"a", "一", "cy", "", 1}, {"b", "二", "cy", "", 1}});
    // If the long row were counted before being left out, the limit of 2 would return "a" alone.
    EXPECT_EQ(ids(index->lookup("cy", "", 2, false)), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ids(index->lookup("cy", "", 2, true)), (std::vector<std::string>{"long", "a"}));
}

TEST(DailyPhraseIndex, BuildsOwnersAndIdsOverTheRows) {
    const auto index = make_index({{"a", "一", "", "", 1},
                                   {"b", "二", "", "", 2},
                                   {"c", "一", "", "", 3},
                                   {"d", "二", "", "", 4}});
    // Each entry is the position of the first row with the same content: rows 0 and 2 share one
    // text, rows 1 and 3 the other.
    EXPECT_EQ(index->content_owner, (std::vector<std::uint32_t>{0, 1, 0, 1}));
    ASSERT_EQ(index->by_id.size(), 4u);
    EXPECT_EQ(index->by_id.at("c"), 2u);
    // Empty codes and empty pinyin are not entered as keys, so an empty key cannot bring up these
    // rows.
    EXPECT_TRUE(index->by_input_code.empty());
    EXPECT_TRUE(index->by_pinyin.empty());
}

TEST(DailyPhraseIndex, NormalizingPinyinDropsOnlyBlanksAndApostrophes) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {{"ni hao", "nihao"},
                          {"xi'an", "xian"},
                          {" ' ", ""},
                          {"Ni\tHao", "Ni\tHao"},
                          {"ni-hao", "ni-hao"}};
    // The case is copied because normalize_pinyin edits its argument in place.
    for (auto c : cases) {
        SCOPED_TRACE(c.in);
        normalize_pinyin(c.in);
        EXPECT_EQ(c.in, c.want);
    }
}

TEST(DailyPhraseIndex, DisplayTextIsOneLineOfAtMostEightyUnits) {
    const std::string eighty(80, 'a');
    // 78 letters and two emoji of two units each make 82 units. Keeping 79 would leave half of an
    // emoji, so that half is dropped too and the result is 78 letters and the ellipsis, 79 units
    // in all.
    std::string cut_pair(78, 'a');
    cut_pair += "\U0001F600\U0001F600";  // the cut falls inside the second pair
    struct Case {
        const char* name;
        std::string content;
        std::string want;
    };
    // A text over 80 units keeps 79 and gives the last place to the ellipsis. The length is
    // counted in UTF-16 units and not bytes: 80 Han characters are 240 bytes and stay whole.
    const Case cases[] = {
        {"80 units whole", eighty, eighty},
        {"81 units cut", std::string(81, 'b'), std::string(79, 'b') + "…"},
        {"80 Han characters whole",
         [] {
             std::string s;
             for (int i = 0; i < 80; ++i) s += "字";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 80; ++i) s += "字";
             return s;
         }()},
        {"tab, line feed, carriage return", "a\tb\nc\rd", "a b c d"},
        {"vertical tab and form feed stay", "a\vb\fc", "a\vb\fc"},
        {"cut surrogate pair dropped", cut_pair, std::string(78, 'a') + "…"},
        {"invalid byte shown as replacement", "a\xff", "a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(display_text(c.content), c.want);
    }
}

// Fixed engine candidates keep their positions, phrases take the free ones from the top, and the
// remaining engine candidates follow. With A and C fixed at 0 and 2, X goes to 1 and Y to 3, which
// pushes B to 4. The result stops at the wanted count, or earlier when both sources run out.
TEST(DailyPhraseIndex, MergeFillsTheFreePositionsFromTheTop) {
    constexpr std::uint32_t kFixed = 0x20;
    const auto index = make_index({{"x", "X", "", "", 3}, {"y", "Y", "", "", 4}});
    // These point into the index's own rows, as a lookup's result would, so the index has to
    // outlive them.
    const std::vector<const Phrase*> matches = {&index->phrases[0], &index->phrases[1]};
    struct Case {
        const char* name;
        std::vector<NativeCandidate> engine;
        std::vector<bool> fixed;
        std::int32_t wanted;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"only the first fixed",
         {engine_candidate("A"), engine_candidate("B"), engine_candidate("C")},
         {true, false, false},
         4,
         {"A", "X", "Y", "B"}},
        {"third fixed too",
         {engine_candidate("A"), engine_candidate("B"), engine_candidate("C", kFixed)},
         {true, false, true},
         5,
         {"A", "X", "C", "Y", "B"}},
        {"no engine candidates", {}, {}, 9, {"X", "Y"}},
        {"wanted below the count",
         {engine_candidate("A"), engine_candidate("B")},
         {true, false},
         2,
         {"A", "X"}},
        {"nothing wanted", {engine_candidate("A")}, {true}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(texts(merge_candidates(c.engine, matches, *index, "xy", c.wanted, c.fixed)),
                  c.want);
    }
}

TEST(DailyPhraseIndex, AMergedPhraseCarriesItsRow) {
    const std::string content = "第一行\n第二行";
    const auto index = make_index({{"r1", content, "dh", "", 12}}, true, "epoch-9");
    // The displayed text has its line feed turned into a blank, while phrase_content keeps the
    // original for insertion checks against the row. The revision expected is the row's 12, not
    // the snapshot's 7, and the epoch comes from the index.
    const auto merged = merge_candidates({}, {&index->phrases[0]}, *index, "dh", 4, {});
    ASSERT_EQ(merged.size(), 1u);
    NativeCandidate want;
    want.text = "第一行 第二行";
    want.comment = "常用语";
    want.score = 0;
    want.input = "dh";
    want.weight = 1.0;
    want.engine_index = -1;
    want.match = 0;
    want.origin = "dailyPhrase";
    want.phrase_id = "r1";
    want.phrase_epoch = "epoch-9";
    want.phrase_revision = 12;
    want.phrase_content = content;
    EXPECT_EQ(merged[0], want);
}

TEST(DailyPhraseIndex, APhraseIsCurrentOnlyWhileItsRowIsUnchanged) {
    // A phrase stays current across a reload if epoch, row and input agree, even when the index
    // object or the snapshot revision differs. An edit shows as a changed row revision, here 4 to
    // 5 with the same text.
    const std::vector<Phrase> rows = {{"a1", "早上好", "zsh", "", 4}};
    const auto merged = make_index(rows);
    const Phrase& phrase = merged->phrases[0];
    struct Case {
        const char* name;
        std::shared_ptr<const CandidateIndex> latest;
        const char* input;
        bool want;
    };
    const Case cases[] = {
        {"same index", merged, "zsh", true},
        {"reload of the same data", make_index(rows), "zsh", true},
        {"other snapshot revision, same row", make_index(rows, true, "e1", 8), "zsh", true},
        {"input changed", merged, "zs", false},
        {"no latest index", nullptr, "zsh", false},
        {"other epoch", make_index(rows, true, "e2"), "zsh", false},
        {"hints off", make_index(rows, false), "zsh", false},
        {"row edited", make_index({{"a1", "早上好", "zsh", "", 5}}), "zsh", false},
        {"row deleted", make_index({}), "zsh", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fourth argument is the input as it is now and the fifth the input the phrase was
        // merged for; they must be equal.
        EXPECT_EQ(is_current_candidate(phrase, merged, c.latest, c.input, "zsh"), c.want);
    }
    // Without the index the phrase came from there is no epoch to compare, so the answer is false.
    EXPECT_FALSE(is_current_candidate(phrase, nullptr, merged, "zsh", "zsh"));
}

}  // namespace
}  // namespace Tesselink::DailyPhrase
