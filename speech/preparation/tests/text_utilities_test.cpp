/*
 * Tests three text helpers: trimming at both ends, collapsing runs of white space, and a boolean
 * gate that depends on two texts being equal. Each test is a table of named cases run in one loop,
 * with no state shared between them.
 */
#include "speech/preparation/text_utilities.h"

#include <gtest/gtest.h>

#include <string>

namespace Tesselink::Asr {
namespace {

TEST(SpeechTextUtilities, TrimsWhiteSpaceAtBothEnds) {
    struct Case {
        const char* name;
        std::u16string text;
        std::u16string want;
    };
    // A character that is not white space stops the trimming even when it is invisible: with
    // U+200B in front, only the space at the far end goes.
    const Case cases[] = {
        {"ideographic and no-break space, paragraph separator", u"\u3000\u00A0x y\u2029", u"x y"},
        {"zero width space stays", u"\u200Bx ", u"\u200Bx"},
        {"empty", u"", u""},
        {"tab, line feed and space only", u"\t\n ", u""},
        {"inner white space untouched", u" a \t b ", u"a \t b"},
        {"Mongolian vowel separator is no white space", u"\u180Ex\u180E", u"\u180Ex\u180E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_unicode_space(c.text), c.want);
    }
}

TEST(SpeechTextUtilities, CollapsesInnerWhiteSpace) {
    struct Case {
        const char* name;
        std::u16string text;
        std::u16string want;
    };
    // The ends are trimmed and each inner run becomes a single U+0020, whatever it was made of:
    // space, tab, line feed, space between a and b shrinks to one space.
    const Case cases[] = {
        {"mixed runs", u" a \t\n b\u3000c  ", u"a b c"},
        {"zero width space is kept", u"\u200Ba\u200B b", u"\u200Ba\u200B b"},
        {"byte-order mark is kept", u"\uFEFFa", u"\uFEFFa"},
        {"empty", u"", u""},
        {"white space only", u" \u2028\u0085 ", u""},
        {"one inner space stays one", u"a b", u"a b"},
        {"every kind becomes U+0020", u"a\u00A0b\u2009c\u205Fd", u"a b c d"},
        {"surrogate pairs copied", u" \U0001F600 \U0001F600 ", u"\U0001F600 \U0001F600"},
        {"Chinese", u"  语音  输入\u3000\u3000测试 ", u"语音 输入 测试"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(collapse_unicode_space(c.text), c.want);
    }
}

TEST(SpeechTextUtilities, GatesOnEqualText) {
    struct Case {
        const char* name;
        bool flag;
        std::u16string a;
        std::u16string b;
        bool x;
        bool y;
        bool want;
    };
    // The rows agree with flag && a == b && (x || y). Equality is exact, so a trailing space makes
    // the texts differ, and two empty texts count as equal.
    const Case cases[] = {
        {"equal, both false", true, u"key", u"key", false, false, false},
        {"equal, y true", true, u"key", u"key", false, true, true},
        {"equal, x true", true, u"key", u"key", true, false, true},
        {"one unit differs", true, u"key", u"kez", true, true, false},
        {"length differs", true, u"key", u"key ", true, true, false},
        {"flag false", false, u"key", u"key", true, true, false},
        {"both empty", true, u"", u"", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gate_on_equal_text(c.flag, c.a, c.b, c.x, c.y), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Asr
