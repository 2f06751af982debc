#include "common/ini_variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/tests/ini_test_values.h"

namespace Tesselink::Storage {
namespace {

using namespace std::string_literals;
using testing::bytes_part;
using testing::text_part;
using testing::typed_part;

IniValue::Part variant_of(const std::string& payload) {
    return typed_part("@Variant(" + payload + ")");
}

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string stream_string(std::u16string_view text) {
    std::string out = be32(static_cast<std::uint32_t>(text.size() * 2));
    for (const char16_t unit : text) {
        out.push_back(static_cast<char>(unit >> 8));
        out.push_back(static_cast<char>(unit & 0xFF));
    }
    return out;
}

// An int32 42 padded with bytes the reader leaves unread, `size` bytes in all.
std::string padded_int32(std::size_t size) {
    std::string payload = "\0\0\0\x02\0\0\0\x2a"s;
    payload.resize(size, '\0');
    return payload;
}

struct ScalarCase {
    const char* name;
    IniValue::Part part;
    std::optional<IniScalar> want;  // nullopt: no variant, or a variant without scalar
};

TEST(IniVariant, DecodesThePayloadTypesAndRefusesTheRest) {
    const ScalarCase cases[] = {
        {"bool", variant_of("\0\0\0\x01\x01"s), IniScalar{u"true", 1, true, true}},
        {"bool false", variant_of("\0\0\0\x01\0"s), IniScalar{u"false", 0, false, true}},
        {"int32 -1", variant_of("\0\0\0\x02\xff\xff\xff\xff"s), IniScalar{u"-1", -1, true, true}},
        {"uint32 max", variant_of("\0\0\0\x03\xff\xff\xff\xff"s),
         IniScalar{u"4294967295", -1, true, true}},
        {"int64 -2", variant_of("\0\0\0\x04\xff\xff\xff\xff\xff\xff\xff\xfe"s),
         IniScalar{u"-2", -2, true, true}},
        {"uint64 2^32+1", variant_of("\0\0\0\x05\0\0\0\x01\0\0\0\x01"s),
         IniScalar{u"4294967297", 1, true, true}},
        {"double 0.1", variant_of("\0\0\0\x06\x3f\xb9\x99\x99\x99\x99\x99\x9a"s),
         IniScalar{u"0.10000000000000001", 0, false, true}},
        {"double 1", variant_of("\0\0\0\x06\x3f\xf0\0\0\0\0\0\0"s), IniScalar{u"1", 1, true, true}},
        {"double nan", variant_of("\0\0\0\x06\x7f\xf8\0\0\0\0\0\0"s),
         IniScalar{u"nan", 0, false, false}},
        {"character", variant_of("\0\0\0\x07\x4e\x2d"s), IniScalar{u"\u4e2d", 0x4e2d, true, true}},
        {"string", variant_of("\0\0\0\x0a"s + stream_string(u" 42 ")),
         IniScalar{u" 42 ", 42, true, true}},
        {"null string", variant_of("\0\0\0\x0a\xff\xff\xff\xff"s), IniScalar{u"", 0, false, false}},
        {"odd string length", variant_of("\0\0\0\x0a\0\0\0\x03xyz"s), std::nullopt},
        {"string longer than payload", variant_of("\0\0\0\x0a\0\0\0\x04xy"s), std::nullopt},
        {"byte array",
         variant_of("\0\0\0\x0c\0\0\0\x02"
                    "17"s),
         IniScalar{u"17", 17, true, true}},
        {"null byte array", variant_of("\0\0\0\x0c\xff\xff\xff\xff"s),
         IniScalar{u"", 0, false, false}},
        {"byte array too long",
         variant_of("\0\0\0\x0c\0\0\0\x09"
                    "17"s),
         std::nullopt},
        {"trailing bytes ignored", variant_of("\0\0\0\x02\0\0\0\x05zz"s),
         IniScalar{u"5", 5, true, true}},
        {"truncated int32", variant_of("\0\0\0\x02\0\0\0"s), std::nullopt},
        {"invalid type refused", variant_of("\0\0\0\0\xff\xff\xff\xff"s), std::nullopt},
        {"map refused", variant_of("\0\0\0\x08\0\0\0\0"s), std::nullopt},
        {"list refused", variant_of("\0\0\0\x09\0\0\0\0"s), std::nullopt},
        {"string list refused", variant_of("\0\0\0\x0b\0\0\0\0"s), std::nullopt},
        {"hash refused", variant_of("\0\0\0\x1c\0\0\0\0"s), std::nullopt},
        {"type 13 refused", variant_of("\0\0\0\x0d\0\0\0\0"s), std::nullopt},
        {"type 27 refused", variant_of("\0\0\0\x1b\0\0\0\0"s), std::nullopt},
        {"type 29 refused", variant_of("\0\0\0\x1d\0\0\0\0"s), std::nullopt},
        {"payload too short", typed_part("@Variant(\0\0\0)"s), std::nullopt},
        {"invalid token", typed_part("@Invalid()"), std::nullopt},
        {"invalid with space", typed_part("@Invalid( )"), std::nullopt},
        {"rect", typed_part("@Rect(1 2 3 4)"), std::nullopt},
        {"unreadable typed piece", typed_part(""), std::nullopt},
        {"text 42 with spaces", text_part(" 42 "), IniScalar{u" 42 ", 42, true, true}},
        {"text 4 2", text_part("4 2"), IniScalar{u"4 2", 0, true, false}},
        {"text +-3", text_part("+-3"), IniScalar{u"+-3", 0, true, false}},
        {"text lone minus", text_part("-"), IniScalar{u"-", 0, true, false}},
        {"text lone plus", text_part("+"), IniScalar{u"+", 0, true, false}},
        {"text 3x", text_part("3x"), IniScalar{u"3x", 0, true, false}},
        {"text int64 min", text_part("-9223372036854775808"),
         IniScalar{u"-9223372036854775808", 0, true, true}},
        {"text above int64", text_part("9223372036854775808"),
         IniScalar{u"9223372036854775808", 0, true, false}},
        {"text 2^31", text_part("2147483648"),
         IniScalar{u"2147483648", -2147483647 - 1, true, true}},
        {"text cut at nul", text_part("7\0x"s), IniScalar{u"7\0x"s, 7, true, true}},
        {"text FaLsE", text_part("FaLsE"), IniScalar{u"FaLsE", 0, false, false}},
        {"text 0", text_part("0"), IniScalar{u"0", 0, false, true}},
        {"text empty", text_part(""), IniScalar{u"", 0, false, false}},
        {"text 0.0", text_part("0.0"), IniScalar{u"0.0", 0, true, false}},
        {"text off", text_part("off"), IniScalar{u"off", 0, true, false}},
        {"text space 0", text_part(" 0"), IniScalar{u" 0", 0, true, true}},
        {"text malformed utf8",
         text_part("\x80"
                   "A"),
         std::nullopt},
        {"bytes malformed utf8",
         bytes_part("\x80"
                    "A"),
         IniScalar{u"\ufffdA", 0, true, false}},
        {"bytes e9 A",
         bytes_part("\xc3\xa9"
                    "A"),
         IniScalar{u"\u00e9A", 0, true, false}},
        {"bytes 1 2 ff", bytes_part("12\xff"), IniScalar{u"12\ufffd", 0, true, false}},
        {"bytes bom 1",
         bytes_part("\xef\xbb\xbf"
                    "1"),
         IniScalar{u"1", 0, true, false}},
        {"part above limit", text_part(std::string(0x80001, '1')), std::nullopt},
        {"overlong nul", text_part("\xC0\x80"), std::nullopt},
        {"surrogate", text_part("\xED\xA0\x80"), std::nullopt},
        {"lone lead byte", text_part("\xE4"), std::nullopt},
        {"above U+10FFFF", text_part("\xF4\x90\x80\x80"), std::nullopt},
        {"four bytes", text_part("\xF0\x9F\x98\x80"), IniScalar{u"\U0001F600", 0, true, false}},
        // The whole token counts against the part bound, so it is what refuses
        // a payload long before the payload's own bound of the same size would.
        {"largest typed part", variant_of(padded_int32(0x80000 - 10)),
         IniScalar{u"42", 42, true, true}},
        {"typed part one byte too long", variant_of(padded_int32(0x80000 - 9)), std::nullopt},
        {"payload of 524,289 bytes", variant_of(padded_int32(0x80001)), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_preference_text(c.part), c.want);
    }
}

TEST(IniVariant, FillsTextBytesAndItemsByConstructor) {
    const auto boolean = IniVariant::from_value_part(variant_of("\0\0\0\x01\x01"s), true);
    ASSERT_TRUE(boolean.has_value());
    EXPECT_EQ(boolean->text, u"true");
    EXPECT_EQ(boolean->bytes, "true");
    EXPECT_TRUE(boolean->items.empty());
    EXPECT_EQ(boolean->stream_items, 1u);

    const auto string = IniVariant::from_value_part(text_part("\xe4\xb8\xad"), true);
    ASSERT_TRUE(string.has_value());
    EXPECT_EQ(string->bytes, "\xe4\xb8\xad");
    EXPECT_EQ(string->items, std::vector<std::u16string>{u"\u4e2d"});

    const auto null_string =
        IniVariant::from_value_part(variant_of("\0\0\0\x0a\xff\xff\xff\xff"s), true);
    ASSERT_TRUE(null_string.has_value());
    EXPECT_EQ(null_string->items, std::vector<std::u16string>{u""});

    const auto bytes = IniVariant::from_value_part(bytes_part("a\xff"), true);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->bytes, "a\xff");
    EXPECT_EQ(bytes->text, u"a\ufffd");
    EXPECT_TRUE(bytes->items.empty());

    const auto character = IniVariant::from_value_part(variant_of("\0\0\0\x07\0A"s), true);
    ASSERT_TRUE(character.has_value());
    EXPECT_EQ(character->text, u"A");
    EXPECT_EQ(character->bytes, "");

    const auto real = IniVariant::from_value_part(
        variant_of("\0\0\0\x06\x3f\xb9\x99\x99\x99\x99\x99\x9a"s), true);
    ASSERT_TRUE(real.has_value());
    EXPECT_EQ(real->text, u"0.1");
    EXPECT_EQ(real->bytes, "0.1");

    const auto invalid = IniVariant::from_value_part(typed_part("@Invalid()"), true);
    ASSERT_TRUE(invalid.has_value());
    EXPECT_EQ(*invalid, IniVariant{});
}

TEST(IniVariant, GeneralModeReadsContainersAndNeedsTheWholePayload) {
    const std::string list =
        "\0\0\0\x09\0\0\0\x02"s + "\0\0\0\x02\0\0\0\x07"s + "\0\0\0\x0a"s + stream_string(u"ab");
    auto v = IniVariant::from_value_part(variant_of(list), false);
    ASSERT_TRUE(v.has_value());
    EXPECT_FALSE(v->scalar.has_value());
    EXPECT_EQ(v->items, (std::vector<std::u16string>{u"7", u"ab"}));
    EXPECT_EQ(v->stream_items, 3u);

    const std::string one = "\0\0\0\x0b\0\0\0\x01"s + stream_string(u"x");
    v = IniVariant::from_value_part(variant_of(one), false);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->text, u"x");
    EXPECT_EQ(v->items, std::vector<std::u16string>{u"x"});
    EXPECT_EQ(v->stream_items, 2u);

    const std::string map = "\0\0\0\x08\0\0\0\x01"s + stream_string(u"k") + "\0\0\0\x01\x01"s;
    v = IniVariant::from_value_part(variant_of(map), false);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->text, u"");
    EXPECT_TRUE(v->items.empty());
    EXPECT_FALSE(v->scalar.has_value());

    const std::string hash = "\0\0\0\x1c\0\0\0\x02"s + stream_string(u"a") +
                             "\0\0\0\x02\0\0\0\x01"s + stream_string(u"b") + "\0\0\0\x0a"s +
                             stream_string(u"x");
    v = IniVariant::from_value_part(variant_of(hash), false);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, (IniVariant{std::nullopt, u"", "", {}, 3}));

    v = IniVariant::from_value_part(variant_of("\0\0\0\x0b\0\0\0\0"s), false);
    ASSERT_TRUE(v.has_value());
    EXPECT_FALSE(v->scalar.has_value());

    v = IniVariant::from_value_part(variant_of("\0\0\0\0\xff\xff\xff\xff"s), false);
    ASSERT_TRUE(v.has_value());
    EXPECT_FALSE(v->scalar.has_value());

    EXPECT_FALSE(IniVariant::from_value_part(variant_of("\0\0\0\x02\0\0\0\x05zz"s), false));
    EXPECT_FALSE(IniVariant::from_value_part(variant_of("\0\0\0\x0d\0\0\0\0"s), false));
    // A failing element discards the whole container.
    EXPECT_FALSE(IniVariant::from_value_part(
        variant_of("\0\0\0\x09\0\0\0\x02\0\0\0\x01\x01\0\0\0\x0d"s), false));
}

std::string nested_lists(int levels_below_top) {
    std::string payload;
    for (int i = 0; i < levels_below_top; ++i) payload += "\0\0\0\x09\0\0\0\x01"s;
    return payload + "\0\0\0\x01\x01"s;
}

TEST(IniVariant, LimitsNestingAndItems) {
    EXPECT_TRUE(IniVariant::from_value_part(variant_of(nested_lists(16)), false));
    EXPECT_FALSE(IniVariant::from_value_part(variant_of(nested_lists(17)), false));

    std::string strings;
    for (int i = 0; i < 0x3FFF; ++i) strings += stream_string(u"s");
    const auto accepted =
        IniVariant::from_value_part(variant_of("\0\0\0\x0b"s + be32(0x3FFF) + strings), false);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->items.size(), 0x3FFFu);
    EXPECT_EQ(accepted->stream_items, 0x4000u);
    EXPECT_FALSE(IniVariant::from_value_part(
        variant_of("\0\0\0\x0b"s + be32(0x4000) + strings + stream_string(u"s")), false));
}

TEST(IniVariant, FromDoubleRoundsAndSaturates) {
    struct Case {
        double x;
        std::int32_t integer;
        bool boolean;
    };
    const Case cases[] = {
        {1e300, -1, true},  {-1e300, 0, true},  {-0.4, 0, false},
        {2.5, 3, true},     {-2.5, -3, true},   {0.5, 1, true},
        {0x1p63, -1, true}, {-0x1p63, 0, true}, {4294967297.0, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        const IniVariant v = IniVariant::from_double(c.x);
        ASSERT_TRUE(v.scalar.has_value());
        EXPECT_EQ(v.scalar->integer, c.integer);
        EXPECT_EQ(v.scalar->boolean, c.boolean);
        EXPECT_TRUE(v.scalar->integer_valid);
    }
}

TEST(IniVariant, FormatsDoublesShortestFirst) {
    struct Case {
        double x;
        const char* want;
    };
    const Case cases[] = {
        {0.1, "0.1"},
        {100000, "1e+05"},
        {10000, "10000"},
        {0.0001, "1e-04"},
        {0.001, "0.001"},
        {12345678901234567890.0, "12345678901234567000"},
        {0.30000000000000004, "0.30000000000000004"},
        {1e300, "1e+300"},
        {-2.5e-10, "-2.5e-10"},
        {-0.0, "0"},
        {0.0, "0"},
        {1.5, "1.5"},
        {-123.25, "-123.25"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(format_double(c.x), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Storage
