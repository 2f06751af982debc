#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "speech/preparation/speech_unicode.h"
#include "speech/preparation/tests/unicode_fixtures.h"
#include "speech/preparation/unicode/unicode_lookup.h"

namespace Tesselink::Asr {
namespace {

using Testing::hex_of_text;

TEST(GraphemeBoundaries, KeepsClustersWhole) {
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<std::size_t> want;
    };
    const Case cases[] = {
        {"empty", u"", {0}},
        {"CR LF", u"\r\n", {0, 2}},
        {"LF CR", u"\n\r", {0, 1, 2}},
        {"ASCII and Han", u"a中", {0, 1, 2}},
        {"surrogate pair", u"\U0001F600x", {0, 2, 3}},
        {"combining acute", u"e\u0301x", {0, 2, 3}},
        {"three regional indicators", u"\U0001F1E8\U0001F1F3\U0001F1FA", {0, 4, 6}},
        {"four regional indicators", u"\U0001F1E8\U0001F1F3\U0001F1FA\U0001F1F8", {0, 4, 8}},
        {"Devanagari conjunct", u"\u0915\u094D\u0937", {0, 3}},
        {"conjunct with nukta between", u"\u0915\u093C\u094D\u0937", {0, 4}},
        {"linker without a consonant before", u"a\u094D\u0937", {0, 2, 3}},
        {"ZWJ family", u"\U0001F468\u200D\U0001F469\u200D\U0001F467", {0, 8}},
        {"ZWJ after a letter does not join", u"a\u200D\U0001F469", {0, 2, 4}},
        {"emoji with skin tone and variation selector",
         u"\U0001F44D\U0001F3FD\u2764\uFE0F",
         {0, 4, 6}},
        {"Hangul jamo syllable", u"\u1100\u1161\u11A8\u1100", {0, 3, 4}},
        {"Hangul LV and T", u"\uAC00\u11A8\uAC00", {0, 2, 3}},
        {"prepend joins what follows", u"\u0600\u0661", {0, 2}},
        {"spacing mark", u"\u0915\u093E", {0, 2}},
        {"control breaks everywhere", u"a\u0007\u0301", {0, 1, 2, 3}},
        {"lone surrogates",
         u"\xD800"
         u"a\xDC00",
         {0, 1, 2, 3}},
        {"lone surrogate then mark", u"\xDC00\u0301", {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(grapheme_boundaries(c.text), c.want);
    }
}

// GraphemeBreakTest.txt of Unicode 16.0.0.
TEST(GraphemeBoundaries, PassesTheGraphemeBreakTest) {
    const auto lines = Testing::fixture_lines("grapheme_break_test.txt");
    ASSERT_GT(lines.size(), 700u);
    std::size_t failures = 0;
    for (const std::string& line : lines) {
        std::istringstream tokens(line);
        std::u16string text;
        std::vector<std::size_t> want;
        for (std::string token; tokens >> token;) {
            if (token == "\xC3\xB7") {
                want.push_back(text.size());
            } else if (token != "\xC3\x97") {
                UnicodeTables::append_utf16(text,
                                            static_cast<char32_t>(std::stoul(token, nullptr, 16)));
            }
        }
        if (grapheme_boundaries(text) != want && ++failures <= 20) {
            ADD_FAILURE() << line;
        }
    }
    EXPECT_EQ(failures, 0u);
}

TEST(GraphemeBoundaries, CutsPrefixesAndSuffixesAtBoundaries) {
    struct Case {
        const char* name;
        std::u16string text;
        std::size_t limit;
        std::u16string prefix;
        std::u16string suffix;
    };
    const Case cases[] = {
        {"fits whole", u"abc", 3, u"abc", u"abc"},
        {"plain cut", u"abcdef", 2, u"ab", u"ef"},
        {"limit 0", u"abc", 0, u"", u""},
        {"limit 0 on empty", u"", 0, u"", u""},
        {"never inside a pair", u"\U0001F600\U0001F601", 3, u"\U0001F600", u"\U0001F601"},
        {"never inside a combining sequence", u"e\u0301e\u0301", 3, u"e\u0301", u"e\u0301"},
        {"a cluster longer than the limit", u"\U0001F468\u200D\U0001F469", 4, u"", u""},
        {"flag pairs", u"\U0001F1E8\U0001F1F3\U0001F1FA\U0001F1F8", 6, u"\U0001F1E8\U0001F1F3",
         u"\U0001F1FA\U0001F1F8"},
        {"Chinese", u"你好世界", 3, u"你好世", u"好世界"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex_of_text(grapheme_prefix(c.text, c.limit)), hex_of_text(c.prefix));
        EXPECT_EQ(hex_of_text(grapheme_suffix(c.text, c.limit)), hex_of_text(c.suffix));
    }
}

TEST(GraphemeBoundaries, KeepsItsInvariants) {
    static const char32_t pool[] = {
        u'a',    u'\r',   u'\n',  0x0007, 0x0301, 0x200D, 0x094D, 0x0915,  0x0937,
        0x093E,  0x0600,  0x1100, 0x1161, 0x11A8, 0xAC00, 0xAC01, 0x1F1E8, 0x1F1F3,
        0x1F468, 0x1F3FD, 0x2764, 0xFE0F, 0x4E2D, 0xD800, 0xDC00, 0x3000,  0x0E33,
    };
    std::mt19937 random(1729);
    std::uniform_int_distribution<std::size_t> length(0, 16);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1);
    for (int round = 0; round < 20000; ++round) {
        std::u16string text;
        for (std::size_t n = length(random); n > 0; --n) {
            UnicodeTables::append_utf16(text, pool[pick(random)]);
        }
        SCOPED_TRACE(hex_of_text(text));
        const std::vector<std::size_t> boundaries = grapheme_boundaries(text);
        ASSERT_EQ(boundaries.front(), 0u);
        ASSERT_EQ(boundaries.back(), text.size());
        for (std::size_t i = 1; i < boundaries.size(); ++i) {
            ASSERT_LT(boundaries[i - 1], boundaries[i]);
            // Never between the halves of a pair.
            const std::size_t at = boundaries[i];
            ASSERT_FALSE(at < text.size() && UnicodeTables::is_low_surrogate(text[at]) &&
                         UnicodeTables::is_high_surrogate(text[at - 1]));
        }
        for (std::size_t limit = 0; limit <= text.size() + 1; ++limit) {
            const std::u16string prefix = grapheme_prefix(text, limit);
            const std::u16string suffix = grapheme_suffix(text, limit);
            ASSERT_LE(prefix.size(), limit);
            ASSERT_LE(suffix.size(), limit);
            ASSERT_EQ(text.substr(0, prefix.size()), prefix);
            ASSERT_EQ(text.substr(text.size() - suffix.size()), suffix);
            ASSERT_TRUE(std::binary_search(boundaries.begin(), boundaries.end(), prefix.size()));
            ASSERT_TRUE(std::binary_search(boundaries.begin(), boundaries.end(),
                                           text.size() - suffix.size()));
        }
    }
}

}  // namespace
}  // namespace Tesselink::Asr
