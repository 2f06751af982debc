/*
 * Table-driven checks of three readers that turn UTF-16 text into integers and give nullopt rather
 * than a clamped or partial number. The unsigned and the lenient int32 reader skip white space
 * around the number, take a leading plus and stop at the first unit 0. The strict int32 reader
 * takes nothing but an optional minus and ASCII digits.
 */
#include "common/number_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace Tesselink::Linux {
namespace {

using namespace std::literals;

TEST(NumberText, ReadsUnsigned) {
    struct Case {
        const char* name;
        std::u16string_view text;
        int base;
        std::optional<std::uint64_t> want;
    };
    // The sv suffix keeps a unit 0 inside the view, which would otherwise end there. The row with
    // unit 0 first splits its literal because "\012" would be read as one octal escape. Bases
    // other than 10 and 16 are refused even when the digit would be valid in them, as 7 is in base
    // 8.
    const Case cases[] = {
        {"decimal", u"42", 10, 42},
        {"zero", u"0", 10, 0},
        {"white space and plus", u" +42 ", 10, 42},
        {"every white space unit", u"\t\n\v\f\r 7\t\n\v\f\r ", 10, 7},
        {"largest", u"18446744073709551615", 10, 18446744073709551615ull},
        {"one above the largest", u"18446744073709551616", 10, std::nullopt},
        {"twenty nines", u"99999999999999999999", 10, std::nullopt},
        {"ends at the first unit 0", u"12\0abc"sv, 10, 12},
        {"unit 0 first",
         u"\0"
         u"12"sv,
         10, std::nullopt},
        {"empty", u"", 10, std::nullopt},
        {"only white space", u"  ", 10, std::nullopt},
        {"only plus", u"+", 10, std::nullopt},
        {"two plus", u"++1", 10, std::nullopt},
        {"minus", u"-1", 10, std::nullopt},
        {"inner space", u"1 2", 10, std::nullopt},
        {"hex digit in base 10", u"1a", 10, std::nullopt},
        {"0x in base 10", u"0x1", 10, std::nullopt},
        {"non-breaking space is no white space", u"\u00a01", 10, std::nullopt},
        {"fullwidth digit", u"\uff11", 10, std::nullopt},
        {"hex with 0x and spaces", u" 0x1F ", 16, 31},
        {"hex upper 0X", u"0XfF", 16, 255},
        {"hex plus then 0x", u"+0x10", 16, 16},
        {"0x alone", u"0x", 16, std::nullopt},
        {"hex largest", u"ffffffffffffffff", 16, 0xffffffffffffffffull},
        {"hex too large", u"10000000000000000", 16, std::nullopt},
        {"hex g", u"1g", 16, std::nullopt},
        {"other base", u"7", 8, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_unsigned_utf16(c.text, c.base), c.want);
    }
}

TEST(NumberText, ReadsInt32WithWhiteSpaceAndSign) {
    struct Case {
        const char* name;
        std::u16string_view text;
        std::optional<std::int32_t> want;
    };
    // The limit depends on the sign: 2147483648 is refused alone but accepted after a minus. The
    // row beyond 64 bits makes sure that a wider intermediate value cannot wrap back into range.
    const Case cases[] = {
        {"minimum", u"-2147483648", -2147483648},
        {"maximum", u"2147483647", 2147483647},
        {"above maximum", u"2147483648", std::nullopt},
        {"below minimum", u"-2147483649", std::nullopt},
        {"beyond 64 bits", u"-99999999999999999999", std::nullopt},
        {"space plus seven space", u" +7 ", 7},
        {"minus zero", u"-0", 0},
        {"ends at unit 0", u"-5\0x"sv, -5},
        {"minus then space", u"- 1", std::nullopt},
        {"sign alone", u"-", std::nullopt},
        {"two signs", u"+-1", std::nullopt},
        {"empty", u"", std::nullopt},
        {"trailing letter", u"3x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_int32_utf16(c.text), c.want);
    }
}

TEST(NumberText, ReadsInt32Strictly) {
    struct Case {
        const char* name;
        std::u16string_view text;
        std::optional<std::int32_t> want;
    };
    // Unlike the lenient reader, a unit 0 does not end the text here: "7\0" is refused, not read
    // as 7. U+0660 is a digit in Unicode, but not an ASCII one.
    const Case cases[] = {
        {"plain", u"120", 120},
        {"negative", u"-35", -35},
        {"minus zero", u"-0", 0},
        {"leading zeros", u"007", 7},
        {"minimum", u"-2147483648", -2147483648},
        {"above maximum", u"2147483648", std::nullopt},
        {"plus", u"+7", std::nullopt},
        {"leading space", u" 7", std::nullopt},
        {"trailing space", u"7 ", std::nullopt},
        {"unit 0", u"7\0"sv, std::nullopt},
        {"non-ASCII unit", u"7\u0660", std::nullopt},
        {"empty", u"", std::nullopt},
        {"minus alone", u"-", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_int32_ascii(c.text), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
