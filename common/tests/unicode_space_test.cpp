/*
 * Checks which UTF-16 units trim_unicode_space removes from the ends of a text. One test runs
 * through the table of white space units, the other holds inputs whose remaining units must come
 * back unchanged, including lone surrogates.
 */
#include "common/unicode_space.h"

#include <gtest/gtest.h>

#include <string>

namespace Tesselink::Asr {
namespace {

// Every Unicode White_Space code point; all lie in the Basic Multilingual Plane.
constexpr char16_t kWhiteSpace[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                    0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                    0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                    0x2029, 0x202F, 0x205F, 0x3000};

TEST(TrimUnicodeSpace, DropsEveryWhiteSpaceUnitAtBothEnds) {
    for (const char16_t space : kWhiteSpace) {
        // The cast makes the trace show a number, such as 8195 for 0x2003.
        SCOPED_TRACE(static_cast<int>(space));
        // The same unit stands at both ends and between the letters, so the test also shows that
        // inner white space stays.
        const std::u16string text = std::u16string(1, space) + u"a" + space + u"b" + space;
        EXPECT_EQ(trim_unicode_space(text), std::u16string(u"a") + space + u"b");
        // A text of nothing but white space must become empty, with neither end running past the
        // other.
        EXPECT_EQ(trim_unicode_space(std::u16string(3, space)), u"");
    }
}

TEST(TrimUnicodeSpace, KeepsOtherUnits) {
    struct Case {
        const char* name;
        std::u16string text;
        std::u16string want;
    };
    // Some literals are split because a hex escape takes every hex digit that follows: \x200B
    // directly before an "a" would read as one longer escape.
    const Case cases[] = {
        {"empty", u"", u""},
        {"surrogate pair", u" \U0001F600 ", u"\U0001F600"},
        {"lone surrogates", u"\xD800 \xDC00", u"\xD800 \xDC00"},
        {"zero width space is no white space",
         u"\x200B"
         u"a\x200B",
         u"\x200B"
         u"a\x200B"},
        {"byte-order mark is no white space",
         u"\xFEFF"
         u"a",
         u"\xFEFF"
         u"a"},
        {"next line and no-break space", u"\x85\xA0x\xA0\x85", u"x"},
        {"ideographic space", u"\x3000中文\x3000", u"中文"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_unicode_space(c.text), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Asr
