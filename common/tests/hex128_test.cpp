#include "common/hex128.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Tesselink::Linux {
namespace {

using namespace std::literals;

TEST(Hex128, ParsesAndFormatsBackByteForByte) {
    struct Case {
        const char* name;
        std::u16string_view text;
        Id128 want;
    };
    const Case cases[] = {
        {"low one", u"00000000000000000000000000000001", {0, 1}},
        {"high one", u"00000000000000010000000000000000", {1, 0}},
        {"all digits",
         u"0123456789abcdeffedcba9876543210",
         {0x0123456789abcdefull, 0xfedcba9876543210ull}},
        {"all ones", u"ffffffffffffffffffffffffffffffff", {~0ull, ~0ull}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_hex128(c.text), c.want);
        const std::string text = format_hex128(c.want);
        EXPECT_EQ(std::u16string(text.begin(), text.end()), c.text);
    }
}

TEST(Hex128, ToleratesPerHalfFormsButNotOtherLengths) {
    struct Case {
        const char* name;
        std::u16string_view text;
        std::optional<Id128> want;
    };
    const Case cases[] = {
        {"upper case", u"0000000000000000000000000000ABCD", Id128{0, 0xabcd}},
        {"0x and plus per half", u"0x00000000000001+000000000000002", Id128{1, 2}},
        {"plain half, then 0x", u"00000000000000010x00000000000002", Id128{1, 2}},
        {"0x, then plain half", u"0x000000000000010000000000000002", Id128{1, 2}},
        {"white space in a half", u"               1              2 ", Id128{1, 2}},
        {"unit 0 cuts a half", u"1\0zzzzzzzzzzzzzz0000000000000002"sv, Id128{1, 2}},
        {"zero", u"00000000000000000000000000000000", std::nullopt},
        {"31 digits", u"0000000000000000000000000000001", std::nullopt},
        {"33 digits", u"000000000000000000000000000000001", std::nullopt},
        {"empty", u"", std::nullopt},
        {"blank half", u"                0000000000000001", std::nullopt},
        {"bad digit", u"0000000000000000000000000000000g", std::nullopt},
        {"sign inside a half", u"0000000+000000010000000000000001", std::nullopt},
        {"minus", u"-0000000000000010000000000000001", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_hex128(c.text), c.want);
    }
}

TEST(Hex128, CanonicalFormIsExactlyWhatFormatWrites) {
    struct Case {
        const char* name;
        std::u16string_view text;
        std::optional<Id128> want;
    };
    const Case cases[] = {
        {"lower case", u"0000000000000000000000000000abcd", Id128{0, 0xabcd}},
        {"upper case", u"0000000000000000000000000000ABCD", std::nullopt},
        {"0x in a half", u"0x000000000000010000000000000002", std::nullopt},
        {"white space in a half", u"               1              2 ", std::nullopt},
        {"zero", u"00000000000000000000000000000000", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_canonical_hex128(c.text), c.want);
    }
}

TEST(Hex128, FormatsZeroAsEmpty) {
    EXPECT_EQ(format_hex128({}), "");
    EXPECT_TRUE(Id128{}.is_zero());
    EXPECT_FALSE((Id128{0, 1}).is_zero());
}

}  // namespace
}  // namespace Tesselink::Linux
