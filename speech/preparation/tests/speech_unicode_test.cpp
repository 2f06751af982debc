/*
 * Checks the generated Unicode tables and the classification, case-folding and normalization code
 * on top of them. The first two tests look at the tables themselves: row counts, order, and
 * indexes that stay in range. The next three run small tables of hand-picked units and strings,
 * and the last sweeps the whole code point range against a fixture read through the Testing
 * helpers. The tests share no state, since each builds the object it needs. Folding and
 * normalization results are reported as hexadecimal units, so a failure stays readable for text
 * that cannot be printed.
 */
#include "speech/preparation/speech_unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "speech/preparation/tests/unicode_fixtures.h"
#include "speech/preparation/unicode/unicode_lookup.h"
#include "speech/preparation/unicode/unicode_tables.h"

namespace Tesselink::Asr {
namespace {

using Testing::hex_of_text;
namespace Tables = UnicodeTables;

TEST(SpeechUnicode, TablesHoldTheUnicode17Data) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t want;
    };
    // The counts are exact, so regenerating a table with one row more or less fails here until the
    // number is updated. They say nothing about contents. The case-folding block count follows
    // from its index, the code point shifted right by 8: 0x10FFFF >> 8 is 0x10FF, or 4351, so
    // indexes 0 to 4351 need 4352 entries.
    const Case cases[] = {
        {"combining classes", Tables::combining_classes.size(), 968},
        {"quick check", Tables::quick_check.size(), 5097},
        {"decompositions", Tables::decompositions.size(), 5914},
        {"decomposition code points", Tables::decomposition_code_points.size(), 6763},
        {"compositions", Tables::compositions.size(), 961},
        {"case folding", Tables::case_folding.size(), 1512},
        {"case-folding blocks", Tables::case_folding_blocks.size(), 4352},
        {"grapheme break", Tables::grapheme_break.size(), 1386},
        {"Indic conjunct break", Tables::indic_conjunct_break.size(), 473},
        {"Extended_Pictographic", Tables::extended_pictographic.size(), 156},
        {"punctuation", Tables::punctuation.size(), 134},
        {"character classes", Tables::character_classes.size(), 470},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.size, c.want);
    }
}

// Binary search answers wrongly, without any crash, once a table is out of order.
TEST(SpeechUnicode, TablesAreSortedForBinarySearch) {
    // Shared by the four tables that have one row per code point and are ordered by it.
    const auto by_code_point = [](const auto& a, const auto& b) {
        return a.code_point < b.code_point;
    };
    // Both ends of a range belong to it, so a single code point has first equal to last.
    // Neighbours must not even touch at one value: 5-9 followed by 9-12 fails, 5-9 followed by
    // 10-12 passes.
    const auto ranges_ordered = [](const auto& table) {
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (table[i].first > table[i].last) return false;
            if (i > 0 && table[i - 1].last >= table[i].first) return false;
        }
        return true;
    };
    EXPECT_TRUE(std::is_sorted(Tables::combining_classes.begin(), Tables::combining_classes.end(),
                               by_code_point));
    EXPECT_TRUE(
        std::is_sorted(Tables::quick_check.begin(), Tables::quick_check.end(), by_code_point));
    EXPECT_TRUE(std::is_sorted(Tables::decompositions.begin(), Tables::decompositions.end(),
                               by_code_point));
    EXPECT_TRUE(
        std::is_sorted(Tables::case_folding.begin(), Tables::case_folding.end(), by_code_point));
    // Compositions have no code_point member to sort by, so this table needs its own comparison on
    // key.
    EXPECT_TRUE(std::is_sorted(Tables::compositions.begin(), Tables::compositions.end(),
                               [](const auto& a, const auto& b) { return a.key < b.key; }));
    EXPECT_TRUE(ranges_ordered(Tables::grapheme_break));
    EXPECT_TRUE(ranges_ordered(Tables::indic_conjunct_break));
    EXPECT_TRUE(ranges_ordered(Tables::extended_pictographic));
    EXPECT_TRUE(ranges_ordered(Tables::punctuation));
    EXPECT_TRUE(ranges_ordered(Tables::character_classes));
    for (const auto& entry : Tables::decompositions) {
        SCOPED_TRACE(static_cast<std::uint32_t>(entry.code_point));
        // Each row points to two slices of one shared array, canonical and compatibility. The end
        // is exclusive, so start plus length may equal the array size. Widening start first makes
        // the sum in size_t, not in the narrower field type.
        EXPECT_LE(std::size_t{entry.canonical_start} + entry.canonical_length,
                  Tables::decomposition_code_points.size());
        EXPECT_LE(std::size_t{entry.compatibility_start} + entry.compatibility_length,
                  Tables::decomposition_code_points.size());
    }
    // Every folding source lies in a marked block, or the block test would hide it.
    for (const auto& entry : Tables::case_folding) {
        SCOPED_TRACE(static_cast<std::uint32_t>(entry.code_point));
        // One flag covers 256 code points: U+10400 >> 8 is 0x104, the same index as for the rest
        // of U+10400 to U+104FF. The check runs one way, so a marked block without any folding
        // source would pass.
        EXPECT_EQ(Tables::case_folding_blocks[entry.code_point >> 8], 1);
    }
}

TEST(SpeechUnicode, ClassifiesUnits) {
    struct Case {
        const char* name;
        char16_t unit;
        CharacterTraits want;
    };
    // Only the flags that should be set are written out. The rows separate flags that are easy to
    // confuse: superscript two counts as a number but not as a decimal digit, and ideographic zero
    // is Han and a number but not a letter. A surrogate half gets no flag, because classification
    // sees one unit and cannot know the pair.
    const Case cases[] = {
        {"ideographic space", 0x3000, {.white_space = true}},
        {"CJK one", 0x4E00, {.letter = true, .letter_or_number = true, .han = true}},
        {"ideographic zero", 0x3007, {.letter_or_number = true, .han = true}},
        {"soft hyphen", 0x00AD, {}},
        {"zero width space", 0x200B, {}},
        {"Latin a", u'a', {.letter = true, .letter_or_number = true}},
        {"digit five", u'5', {.decimal_digit = true, .letter_or_number = true}},
        {"fullwidth digit", 0xFF15, {.decimal_digit = true, .letter_or_number = true}},
        {"superscript two", 0x00B2, {.letter_or_number = true}},
        {"ideographic full stop", 0x3002, {.punctuation = true}},
        {"fullwidth comma", 0xFF0C, {.punctuation = true}},
        {"em dash", 0x2014, {.punctuation = true}},
        {"dollar sign", u'$', {}},
        {"plus sign", u'+', {}},
        {"line feed", u'\n', {.white_space = true}},
        {"no-break space", 0x00A0, {.white_space = true}},
        {"high surrogate", 0xD800, {}},
        {"low surrogate", 0xDFFF, {}},
        {"private use", 0xE000, {}},
        {"hiragana a", 0x3042, {.letter = true, .letter_or_number = true}},
        {"iteration mark", 0x3005, {.letter = true, .letter_or_number = true, .han = true}},
    };
    const Linux::Asr::SpeechUnicode unicode;
    // Calling through a const reference to the port type checks the interface that callers see,
    // not just the concrete class.
    const SpeechUnicodePort& port = unicode;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CharacterTraits got = port.classify(c.unit);
        // Flags are compared one by one so that a failure names the one that differs.
        EXPECT_EQ(got.white_space, c.want.white_space);
        EXPECT_EQ(got.decimal_digit, c.want.decimal_digit);
        EXPECT_EQ(got.letter, c.want.letter);
        EXPECT_EQ(got.letter_or_number, c.want.letter_or_number);
        EXPECT_EQ(got.punctuation, c.want.punctuation);
        EXPECT_EQ(got.han, c.want.han);
    }
}

TEST(SpeechUnicode, ReportsClassBitsAndControlOrFormat) {
    struct Case {
        const char* name;
        char16_t unit;
        std::uint8_t bits;
        bool punctuation;
    };
    // Punctuation has its own column because it is not among the class bits: the underscore has
    // bits 0 and is still punctuation. Han and letter are independent too, as the CJK radical has
    // the Han bit alone.
    const Case cases[] = {
        {"NUL", 0x0000, kClassControlOrFormat, false},
        {"DEL", 0x007F, kClassControlOrFormat, false},
        {"soft hyphen", 0x00AD, kClassControlOrFormat, false},
        {"zero width joiner", 0x200D, kClassControlOrFormat, false},
        {"byte-order mark", 0xFEFF, kClassControlOrFormat, false},
        {"capital A", u'A', kClassLetter | kClassLetterOrNumber, false},
        {"digit zero", u'0', kClassDecimalDigit | kClassLetterOrNumber, false},
        {"roman numeral one", 0x2160, kClassLetterOrNumber, false},
        {"CJK one", 0x4E00, kClassLetter | kClassLetterOrNumber | kClassHan, false},
        {"CJK radical", 0x2E80, kClassHan, false},
        {"underscore", u'_', 0, true},
        {"left corner bracket", 0x300C, 0, true},
        {"exclamation", u'!', 0, true},
        {"caret", u'^', 0, false},
        {"last unit", 0xFFFF, 0, false},
        {"high surrogate", 0xDBFF, 0, false},
    };
    // Storing the address in a std::function compiles only while the name stands for one function
    // that takes a char16_t, so adding an overload would break this line.
    const std::function<bool(char16_t)> punctuation = &is_unicode_punctuation;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unicode_character_class(c.unit), c.bits);
        // With one argument the answer covers the control-or-format bit alone: capital A has two
        // class bits set and still gives false.
        EXPECT_EQ(Linux::Asr::has_unicode_class(c.unit), (c.bits & kClassControlOrFormat) != 0);
        EXPECT_EQ(punctuation(c.unit), c.punctuation);
    }
}

TEST(SpeechUnicode, FoldsCase) {
    struct Case {
        const char* name;
        std::u16string text;
        std::u16string folded;
        std::u16string lossless;
    };
    // Folding is one code point to one, so capital sharp s becomes U+00DF and not two letters. The
    // two functions differ only on unpaired surrogates that come after the first folded letter: A
    // DC00 b D800 c gives a FFFD b FFFD c from fold_case, while the lossless form keeps DC00 and
    // D800. High surrogates at the very end stay in both. Some literals are split in two because a
    // \x escape swallows every hexadecimal digit after it, so a following b, c or A would become
    // part of the number.
    const Case cases[] = {
        {"ASCII", u"ABC", u"abc", u"abc"},
        {"capital sharp s", u"\u1E9E", u"\u00DF", u"\u00DF"},
        {"Kelvin sign", u"\u212A", u"k", u"k"},
        {"final sigma", u"\u03A3\u03C2", u"\u03C3\u03C3", u"\u03C3\u03C3"},
        {"dotted capital I has no simple folding", u"\u0130", u"\u0130", u"\u0130"},
        {"Deseret, a surrogate pair", u"\U00010400x", u"\U00010428x", u"\U00010428x"},
        {"Han stays", u"中文ABC", u"中文abc", u"中文abc"},
        {"nothing to fold keeps an unpaired surrogate",
         u"ab\xDC00"
         u"c",
         u"ab\xDC00"
         u"c",
         u"ab\xDC00"
         u"c"},
        {"unpaired surrogates after a folded letter",
         u"A\xDC00"
         u"b\xD800"
         u"c",
         u"a\xFFFD"
         u"b\xFFFD"
         u"c",
         u"a\xDC00"
         u"b\xD800"
         u"c"},
        {"unpaired surrogate before the first fold stays",
         u"\xDC00"
         u"A",
         u"\xDC00"
         u"a",
         u"\xDC00"
         u"a"},
        {"trailing high surrogates are set aside", u"A\xDC00\xD800\xD801", u"a\xFFFD\xD800\xD801",
         u"a\xDC00\xD800\xD801"},
        {"only high surrogates", u"\xD800\xDB00", u"\xD800\xDB00", u"\xD800\xDB00"},
        {"empty", u"", u"", u""},
    };
    const Linux::Asr::PreparationUnicode unicode;
    const PreparationUnicode& port = unicode;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each unit becomes at least four digits with a space between units, so equal hex means
        // equal text, unpaired surrogates included.
        EXPECT_EQ(hex_of_text(port.fold_case(c.text)), hex_of_text(c.folded));
        EXPECT_EQ(hex_of_text(port.fold_case_lossless(c.text)), hex_of_text(c.lossless));
    }
}

// Every code point alone, against what the table generator computed from Node's ICU
// (Unicode 17.0) and the case-folding data; code points not listed map to themselves.
TEST(SpeechUnicode, EveryCodePointAloneMatchesTheGeneratedExpectations) {
    // The three strings for a code point are, in order, NFC, NFKC and folded text; the loop below
    // reads them by index 0, 1 and 2.
    std::map<char32_t, std::vector<std::u16string>> expected;
    for (const std::string& line : Testing::fixture_lines("code_point_expectations.txt")) {
        const auto fields = Testing::split_fields(line);
        // Fields 0 to 3 are indexed below, so a malformed line must end the test here.
        ASSERT_EQ(fields.size(), 4u) << line;
        const std::u16string source = Testing::text_of_hex(fields[0]);
        // The source is decoded to UTF-16 and read back as one code point, so a character outside
        // the BMP is keyed by its full value and not by its first unit.
        expected[Tables::code_point_at(source, 0).code_point] = {Testing::text_of_hex(fields[1]),
                                                                 Testing::text_of_hex(fields[2]),
                                                                 Testing::text_of_hex(fields[3])};
    }
    // An unlisted code point is expected to map to itself, so a missing or cut-off fixture would
    // show up as misleading mismatches. This stops the test first.
    ASSERT_GT(expected.size(), 5000u);
    const Linux::Asr::PreparationUnicode unicode;
    std::size_t failures = 0;
    // The sweep ends after 20 failures, which keeps the log short when a whole table is wrong.
    for (char32_t code_point = 0; code_point <= 0x10FFFF && failures < 20; ++code_point) {
        std::u16string text;
        Tables::append_utf16(text, code_point);
        const auto it = expected.find(code_point);
        const std::u16string nfc = it == expected.end() ? text : it->second[0];
        const std::u16string nfkc = it == expected.end() ? text : it->second[1];
        const std::u16string folded = it == expected.end() ? text : it->second[2];
        // A code point on its own has the same expected result for both folding functions.
        const bool ok = unicode.normalize_nfc(text) == nfc &&
                        unicode.normalize_nfkc(text) == nfkc && unicode.fold_case(text) == folded &&
                        unicode.fold_case_lossless(text) == folded;
        if (!ok) {
            ++failures;
            // ADD_FAILURE does not end the test, so later code points are still tried. The
            // lossless result is not printed: if the three pairs shown agree, that is the one that
            // differs. The cast makes the code point print as a number.
            ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(code_point) << ": nfc "
                          << hex_of_text(unicode.normalize_nfc(text)) << " want "
                          << hex_of_text(nfc) << ", nfkc "
                          << hex_of_text(unicode.normalize_nfkc(text)) << " want "
                          << hex_of_text(nfkc) << ", fold " << hex_of_text(unicode.fold_case(text))
                          << " want " << hex_of_text(folded);
        }
    }
}

}  // namespace
}  // namespace Tesselink::Asr
