/*
 * Checks NFC and NFKC normalization from three sides. A table of hand-picked texts pins single
 * rules, a fixture of conformance lines gives broad coverage with known answers, and random texts
 * are held to laws that need no expected value. Results are mostly compared as hex strings,
 * because combining marks and lone surrogates would be unreadable in a failure message.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "speech/preparation/speech_unicode.h"
#include "speech/preparation/tests/unicode_fixtures.h"
#include "speech/preparation/unicode/unicode_lookup.h"

namespace Tesselink::Asr {
namespace {

using Testing::hex_of_text;

TEST(UnicodeNormalization, ComposesAndDecomposes) {
    struct Case {
        const char* name;
        std::u16string text;
        std::u16string nfc;
        std::u16string nfkc;
    };
    // Both orders of U+0300 and U+0323 end as U+1EA0 U+0300: the dot below has the lower combining
    // class, so it sorts first and composes with A, and no composite takes in the grave. Hangul
    // composes in steps: U+1100 U+1161 gives U+AC00, and U+11A8 then makes it U+AC01. The literals
    // with lone surrogates are split because a \x escape would swallow a following hex digit such
    // as "a".
    const Case cases[] = {
        {"ASCII", u"Hello, world", u"Hello, world", u"Hello, world"},
        {"already NFC Chinese", u"语音输入，你好", u"语音输入，你好", u"语音输入,你好"},
        {"e and combining acute", u"e\u0301", u"\u00E9", u"\u00E9"},
        {"ligature fi", u"\uFB01", u"\uFB01", u"fi"},
        {"Hangul jamo L V T", u"\u1100\u1161\u11A8", u"\uAC01", u"\uAC01"},
        {"Hangul LV then T", u"\uAC00\u11A8", u"\uAC01", u"\uAC01"},
        {"Hangul syllable stays", u"\uD55C\uAE00", u"\uD55C\uAE00", u"\uD55C\uAE00"},
        {"dot below then grave", u"A\u0323\u0300", u"\u1EA0\u0300", u"\u1EA0\u0300"},
        {"grave then dot below", u"A\u0300\u0323", u"\u1EA0\u0300", u"\u1EA0\u0300"},
        {"supplementary composite", u"\U000105D2\u0307", u"\U000105C9", u"\U000105C9"},
        {"Kaithi composite", u"\U00011099\U000110BA", u"\U0001109A", u"\U0001109A"},
        {"singleton Angstrom sign", u"\u212B", u"\u00C5", u"\u00C5"},
        {"composition exclusion", u"\u0958", u"\u0915\u093C", u"\u0915\u093C"},
        {"fullwidth letters", u"\uFF21\uFF42", u"\uFF21\uFF42", u"Ab"},
        {"ideographic space under NFKC", u"a\u3000b", u"a\u3000b", u"a b"},
        {"square unit", u"\u3392", u"\u3392", u"MHz"},
        {"blocked by an equal class", u"a\u0301\u0301", u"\u00E1\u0301", u"\u00E1\u0301"},
        {"blocked by a starter", u"e\u0041\u0301", u"e\u00C1", u"e\u00C1"},
        {"kept prefix before the last starter", u"xyz e\u0301", u"xyz \u00E9", u"xyz \u00E9"},
        {"leading non-starter", u"\u0301e", u"\u0301e", u"\u0301e"},
        {"unpaired surrogates in NFC text",
         u"\xD800"
         u"a\xDC00\u00E9",
         u"\xD800"
         u"a\xDC00\u00E9",
         u"\xD800"
         u"a\xDC00\u00E9"},
        {"unpaired surrogate in text that changes",
         u"\xDC00"
         u"e\u0301\xD800",
         u"\xDC00\u00E9\xD800", u"\xDC00\u00E9\xD800"},
        {"empty", u"", u"", u""},
    };
    const Linux::Asr::PreparationUnicode unicode;
    const PreparationUnicode& port = unicode;
    for (const Case& c : cases) {
        // The case name goes into each failure message, and the EXPECT checks let the remaining
        // cases run.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex_of_text(port.normalize_nfc(c.text)), hex_of_text(c.nfc));
        EXPECT_EQ(hex_of_text(port.normalize_nfkc(c.text)), hex_of_text(c.nfkc));
    }
}

// NormalizationTest.txt of Unicode 16.0.0: c2 = NFC(c1) and c4 = NFKC(c1), and the
// normal forms are fixed points.
TEST(UnicodeNormalization, PassesTheNormalizationTest) {
    const Linux::Asr::PreparationUnicode unicode;
    const auto lines = Testing::fixture_lines("normalization_test.txt");
    // An empty or truncated fixture would otherwise pass, since the loop would find nothing wrong.
    ASSERT_GT(lines.size(), 19000u);
    std::size_t failures = 0;
    for (const std::string& line : lines) {
        const auto fields = Testing::split_fields(line);
        // Stops at a malformed line before fields[1] and fields[2] are read.
        ASSERT_EQ(fields.size(), 3u) << line;
        const std::u16string source = Testing::text_of_hex(fields[0]);
        const std::u16string nfc = Testing::text_of_hex(fields[1]);
        const std::u16string nfkc = Testing::text_of_hex(fields[2]);
        const bool ok = unicode.normalize_nfc(source) == nfc && unicode.normalize_nfc(nfc) == nfc &&
                        unicode.normalize_nfkc(source) == nfkc &&
                        unicode.normalize_nfkc(nfkc) == nfkc;
        // The increment runs only for a failing line, so failures counts them all while at most 20
        // are printed. With 25 bad lines there are 20 messages, and the last check reports 25.
        if (!ok && ++failures <= 20) {
            ADD_FAILURE() << line << ": nfc " << hex_of_text(unicode.normalize_nfc(source))
                          << ", nfkc " << hex_of_text(unicode.normalize_nfkc(source));
        }
    }
    EXPECT_EQ(failures, 0u);
}

// Random texts from a pool that stresses composition: starters, marks of many classes,
// Hangul jamo and syllables, compatibility characters, surrogate pairs and lone units.
std::u16string random_text(std::mt19937& random) {
    // 0x11A7 lies one below the first trailing consonant 0x11A8 and must not compose with a
    // syllable. 0xD800 drawn right before 0xDC00 forms a valid pair, otherwise they stay lone. The
    // letter e is listed twice, as u'e' and 0x0065, and so comes up twice as often.
    static const char32_t pool[] = {
        u'a',    u'A',    u'e',    u'E',    u'o',    u'u',    u' ',    0x00C5, 0x00E9,
        0x0300,  0x0301,  0x0307,  0x0308,  0x0323,  0x0327,  0x0328,  0x031B, 0x0345,
        0x05B0,  0x0591,  0x093C,  0x094D,  0x0915,  0x0958,  0x1100,  0x1161, 0x11A8,
        0x11A7,  0xAC00,  0xAC01,  0x1E0A,  0x1EA0,  0x212B,  0x2126,  0xFB01, 0xFF21,
        0x3000,  0x3099,  0x304B,  0x30AB,  0x4E00,  0x0F73,  0x0F71,  0x0F72, 0x0344,
        0x1D15E, 0x1D165, 0x105D2, 0x105C9, 0x11099, 0x110BA, 0x1F600, 0xFDFA, 0x0390,
        0x03B9,  0x1FBE,  0xD800,  0xDC00,  0x0065,  0x1E9B,  0x017F,  0x00A8, 0x2000,
    };
    std::uniform_int_distribution<std::size_t> length(0, 12);
    // The distribution includes its upper bound, hence the minus one.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1);
    std::u16string text;
    for (std::size_t n = length(random); n > 0; --n) {
        UnicodeTables::append_utf16(text, pool[pick(random)]);
    }
    return text;
}

// Uses only relations between the two forms, so it can judge inputs for which nobody has written
// down the answer. The fixed seed makes a failing round come up again in the next run.
TEST(UnicodeNormalization, KeepsItsInvariants) {
    const Linux::Asr::PreparationUnicode unicode;
    std::mt19937 random(20261228);
    for (int round = 0; round < 20000; ++round) {
        const std::u16string text = random_text(random);
        SCOPED_TRACE(hex_of_text(text));
        const std::u16string nfc = unicode.normalize_nfc(text);
        const std::u16string nfkc = unicode.normalize_nfkc(text);
        // Each form must leave its own output unchanged.
        ASSERT_EQ(hex_of_text(unicode.normalize_nfc(nfc)), hex_of_text(nfc));
        ASSERT_EQ(hex_of_text(unicode.normalize_nfkc(nfkc)), hex_of_text(nfkc));
        // NFKC output is already in NFC, so composing it again changes nothing.
        ASSERT_EQ(hex_of_text(unicode.normalize_nfc(nfkc)), hex_of_text(nfkc));
        // Normalizing canonically first must not alter the compatibility form.
        ASSERT_EQ(hex_of_text(unicode.normalize_nfkc(nfc)), hex_of_text(nfkc));
    }
}

}  // namespace
}  // namespace Tesselink::Asr
