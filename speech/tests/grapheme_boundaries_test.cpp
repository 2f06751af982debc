/*
 * Runs grapheme_boundaries over a table of short UTF-16 texts and compares the whole list of
 * offsets, so a missing boundary and an extra one fail alike. Offsets count code units, begin with
 * 0 and end with the text's length.
 */
#include "speech/grapheme_boundaries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tesselink::Asr {
namespace {

TEST(GraphemeBoundaries, KeepsClustersWhole) {
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<std::size_t> want;
    };
    // The family is three surrogate pairs and two joiners, 3 * 2 + 2 = 8 units, so it has
    // boundaries at 0 and 8 alone.
    const Case cases[] = {
        {"empty", u"", {0}},
        {"CR LF", u"\r\n", {0, 2}},
        {"LF CR", u"\n\r", {0, 1, 2}},
        {"ASCII and Han", u"a中", {0, 1, 2}},
        {"surrogate pair", u"\U0001F600x", {0, 2, 3}},
        {"combining acute", u"e\u0301x", {0, 2, 3}},
        {"three regional indicators", u"\U0001F1E8\U0001F1F3\U0001F1FA", {0, 4, 6}},
        {"Devanagari conjunct", u"\u0915\u094D\u0937", {0, 3}},
        {"ZWJ family", u"\U0001F468\u200D\U0001F469\u200D\U0001F467", {0, 8}},
        {"emoji with skin tone and variation selector",
         u"\U0001F44D\U0001F3FD\u2764\uFE0F",
         {0, 4, 6}},
        {"lone surrogates",
         u"\xD800"
         u"a\xDC00",
         {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(grapheme_boundaries(c.text), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Asr
