/*
 * Checks how text is sorted into Chinese, Latin, digit, punctuation and other characters. The
 * first test decodes whole UTF-8 strings and compares the counts for all classes at once; the
 * second asks for the class of single code points at the edges of the ranges. Together they pin
 * down where a range ends and what the decoder does with bytes that are not valid.
 */
#include "host/character_class.h"

#include <gtest/gtest.h>

#include <string>

namespace Tesselink::Linux {
namespace {

CharacterCounts counts_of(std::uint32_t chinese, std::uint32_t latin, std::uint32_t digits,
                          std::uint32_t punctuation, std::uint32_t other) {
    CharacterCounts counts;
    counts.by_class = {chinese, latin, digits, punctuation, other};
    // The total is the sum of the five classes, so comparing whole values also shows a code point
    // counted twice or left out.
    counts.characters = chinese + latin + digits + punctuation + other;
    return counts;
}

TEST(CharacterClass, CountsEachCodePointInExactlyOneClass) {
    struct Case {
        const char* name;
        std::string text;
        CharacterCounts want;
    };
    // A byte-order mark is skipped only at the start; after the a it counts as Other. The byte FF
    // and the lead byte C3 with nothing after it count as one replacement character each, so
    // broken text still adds to the total.
    const Case cases[] = {
        {"mixed commit", "中文abc123，。！😀", counts_of(2, 3, 3, 3, 1)},
        {"empty", "", counts_of(0, 0, 0, 0, 0)},
        {"only a byte-order mark", "\xEF\xBB\xBF", counts_of(0, 0, 0, 0, 0)},
        {"byte-order mark later counts", "a\xEF\xBB\xBF", counts_of(0, 1, 0, 0, 1)},
        {"ascii symbols are no punctuation", "$+<=>^`|~", counts_of(0, 0, 0, 0, 9)},
        {"fullwidth letters and digits", "Ａｚ０９", counts_of(0, 2, 2, 0, 0)},
        {"ideograph extensions and compatibility", "\U00020000\U000323AF\uF900\u3400",
         counts_of(4, 0, 0, 0, 0)},
        {"beyond the last extension", "\U000323B0", counts_of(0, 0, 0, 0, 1)},
        {"latin extensions", "\u00AA\u00BA\u00C0\U00010780\U0001DF2A", counts_of(0, 5, 0, 0, 0)},
        {"multiplication sign is no letter", "\u00D7", counts_of(0, 0, 0, 0, 1)},
        {"greek, kana and hangul are other", "αか한", counts_of(0, 0, 0, 0, 3)},
        {"arabic-indic digits", "\u0660\u0669", counts_of(0, 0, 2, 0, 0)},
        {"cjk punctuation", "\u3001\u3008\u3011\uFF01", counts_of(0, 0, 0, 4, 0)},
        {"invalid bytes become replacement characters", "\xFF\xC3", counts_of(0, 0, 0, 0, 2)},
        {"spaces", " \t\u3000", counts_of(0, 0, 0, 0, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(count_characters(c.text), c.want);
    }
}

TEST(CharacterClass, RangeEdgesFallInsideAndJustOutside) {
    struct Case {
        char32_t code_point;
        CharacterClass want;
    };
    // Neighbours sit on the two sides of an edge: 0x4DBF is still Chinese and 0x4DC0 is Other.
    // 0x1DF2B is one past the last Latin code point in the table above.
    const Case cases[] = {
        {0x40, CharacterClass::Punctuation}, {0x41, CharacterClass::Latin},
        {0x5A, CharacterClass::Latin},       {0x5B, CharacterClass::Punctuation},
        {0x2F, CharacterClass::Punctuation}, {0x30, CharacterClass::Digit},
        {0x39, CharacterClass::Digit},       {0x3A, CharacterClass::Punctuation},
        {0x24, CharacterClass::Other},       {0x4DBF, CharacterClass::Chinese},
        {0x4DC0, CharacterClass::Other},     {0x9FFF, CharacterClass::Chinese},
        {0xFF5A, CharacterClass::Latin},     {0xFF5B, CharacterClass::Punctuation},
        {0x1DF2B, CharacterClass::Other},    {0x10FFFF, CharacterClass::Other},
    };
    for (const auto& c : cases) {
        // Since C++20 a char32_t cannot be written to a narrow stream, so the trace gets its
        // number.
        SCOPED_TRACE(static_cast<std::uint32_t>(c.code_point));
        EXPECT_EQ(character_class(c.code_point), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
