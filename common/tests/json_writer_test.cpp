/*
 * Pins down how JSON trees become text and how text becomes trees again. Strings and member names
 * inside a tree are held as hex of their UTF-16 units, four digits a unit, which lets a tree carry
 * lone surrogates that UTF-8 cannot. The quote tests fix the escaping rules first; the serialize
 * tests then use quote as the reference for the hex path, and the round-trip test joins writer and
 * parser. A failed call gives nullopt, not shortened text, so the limit tests probe both sides of
 * a boundary.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "common/json_values.h"

namespace {

using namespace Tesselink::Asr::JsonValues;
using nlohmann::json;

// Field order is output bytes, number of values, then nesting depth. These are wide enough that a
// nullopt from write points at the tree itself and not at a limit.
constexpr SerializeLimits kRoomy{1 << 20, 1 << 20, 1024};

std::optional<std::string> write(const json& value) {
    return serialize(value, kRoomy);
}

TEST(JsonQuote, EscapesOnlyWhatMustBeEscaped) {
    struct Case {
        const char* name;
        std::u16string text;
        std::string want;
    };
    const Case cases[] = {
        {"empty", u"", "\"\""},
        {"quote and backslash", u"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"short escapes", u"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {"other control", u"\x01\x1f", "\"\\u0001\\u001f\""},
        {"NUL", std::u16string(1, u'\0'), "\"\\u0000\""},
        {"solidus and DEL", u"/\x7f", "\"/\x7f\""},
        {"two-byte", u"\u00e9", "\"\xC3\xA9\""},
        {"three-byte", u"\u4e2d", "\"\xE4\xB8\xAD\""},
        {"pair", u"\U0001F600", "\"\xF0\x9F\x98\x80\""},
        {"lone high", u"\xD800", "\"\\ud800\""},
        {"high before letter",
         u"\xD800"
         u"A",
         "\"\\ud800A\""},
        {"lone low", u"x\xDC00", "\"x\\udc00\""},
        {"low then high", u"\xDC00\xD800", "\"\\udc00\\ud800\""},
        {"byte-order mark kept raw", u"\uFEFF", "\"\xEF\xBB\xBF\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quote(c.text), c.want);
    }
}

TEST(JsonStringArray, ReturnsWholeArraysOnly) {
    // Even an empty array needs two bytes for its brackets, so a budget of 0 or 1 yields nothing.
    EXPECT_EQ(string_array_text({}, 0), std::nullopt);
    EXPECT_EQ(string_array_text({}, 1), std::nullopt);
    EXPECT_EQ(string_array_text({}, 2), "[]");
    const std::vector<std::u16string> items = {u"a", u"\u4e2d", u"\"\xD800"};
    const std::string want = "[\"a\",\"\xE4\xB8\xAD\",\"\\\"\\ud800\"]";
    EXPECT_EQ(string_array_text(items, want.size()), want);
    // The exact length was accepted above; here each smaller budget must give nullopt, wherever in
    // the brackets, commas, escapes or multi-byte characters it runs out.
    for (std::uint64_t bytes = 0; bytes < want.size(); ++bytes) {
        ASSERT_EQ(string_array_text(items, bytes), std::nullopt) << bytes;
    }
}

TEST(JsonSerialize, WritesCompactTextWithSortedMembers) {
    // nlohmann reads a braced list of pairs that start with strings as an object; the inner list
    // starts with true, so it becomes an array.
    const json tree = {{key("b"), 1}, {key("a"), {true, nullptr, 2.5}}};
    EXPECT_EQ(write(tree), "{\"a\":[true,null,2.5],\"b\":1}");

    // Names sort by UTF-16 units, not by code points and not by their hex text: the
    // upper-case E000 comes first in the map but after the pair in the output.
    json names = json::object();
    // d800dc00 is U+10000, a higher code point than U+E000, yet its first unit D800 is below E000
    // and it is written earlier. Likewise 0079 precedes 0079007a as its prefix, and both precede
    // 007a because their first unit is smaller.
    names["E000"] = 1;
    names["d800dc00"] = 2;
    names["d7ff"] = 3;
    names["ffff"] = 4;
    names["007a"] = 5;
    names["0079007a"] = 6;
    names["0079"] = 7;
    EXPECT_EQ(write(names),
              "{\"y\":7,\"yz\":6,\"z\":5,\"\xED\x9F\xBF\":3,\"\xF0\x90\x80\x80\":2,"
              "\"\xEE\x80\x80\":1,\"\xEF\xBF\xBF\":4}");
}

TEST(JsonSerialize, WritesNumbers) {
    struct Case {
        const char* name;
        json value;
        std::string want;
    };
    // Integers within the signed 64-bit range keep each digit. The unsigned maximum lies above it
    // and comes out as a double would: shortest digits 18446744073709552, padded with zeros.
    // Doubles use the fewest digits that read back to the same value, and exponents have at least
    // two digits, so 0.0001 becomes 1e-04 while 0.001 stays plain. Negative zero loses its sign,
    // and NaN and infinity, which JSON cannot express, become null.
    const Case cases[] = {
        {"unsigned", json(std::uint64_t{7}), "7"},
        {"largest signed as unsigned", json(std::uint64_t{9223372036854775807u}),
         "9223372036854775807"},
        {"unsigned max", json(std::numeric_limits<std::uint64_t>::max()), "18446744073709552000"},
        {"signed", json(std::int64_t{-42}), "-42"},
        {"signed min", json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {"integral double", json(5.0), "5"},
        {"negative zero", json(-0.0), "0"},
        {"large integral double", json(1e18), "1000000000000000000"},
        {"double beyond 64 bits", json(1.2345678901234567e19), "12345678901234567000"},
        {"1e300", json(1e300), "1e+300"},
        {"tenth", json(0.1), "0.1"},
        {"not quite 0.3", json(0.30000000000000004), "0.30000000000000004"},
        {"ten thousandth", json(0.0001), "1e-04"},
        {"thousandth", json(0.001), "0.001"},
        {"small negative", json(-2.5e-10), "-2.5e-10"},
        {"half", json(-0.5), "-0.5"},
        {"subnormal", json(5e-324), "5e-324"},
        {"largest double", json(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
        {"NaN", json(std::nan("")), "null"},
        {"infinity", json(-INFINITY), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write(c.value), c.want);
    }
}

// Strings and names are written from their hex form as quote writes their units:
// every single unit, and the runs where escapes, pairs and lone halves meet.
TEST(JsonSerialize, WritesEachStringAsQuoteWritesItsUnits) {
    // Gives the same units with upper-case hex digits, since the writer must accept either case.
    // The cast to unsigned char matters because toupper is undefined for negative char values.
    const auto upper = [](std::string hex) {
        for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return hex;
    };
    // The counter is wider than char16_t on purpose: a 16-bit one would wrap from FFFF to 0 and
    // the loop would never end. ASSERT stops at the first bad unit and so avoids thousands of
    // repeated failures.
    for (std::uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
        const std::u16string text(1, static_cast<char16_t>(unit));
        const std::string want = quote(text);
        ASSERT_EQ(write(json(hex_of(text))), want) << unit;
        ASSERT_EQ(write(json(upper(hex_of(text)))), want) << unit;
        ASSERT_EQ(write(json{{hex_of(text), 1}}), "{" + want + ":1}") << unit;
    }
    const std::u16string runs[] = {
        u"",
        u"plain ASCII",
        u"\"\\\b\f\n\r\t\x01\x1f\x7f",
        u"\u00e9\u4e2d\U0001F600\uffff",
        std::u16string{0xD800, 0xDC00, 0xDBFF, 0xDFFF},
        std::u16string{0xD800, u'x', 0xDC00, 0xD800},
        std::u16string{0xDC00, 0xD800, 0xD800, 0xDC00},
        std::u16string{u'a', 0xD83D},
    };
    for (const std::u16string& text : runs) {
        SCOPED_TRACE(hex_of(text));
        EXPECT_EQ(write(json(hex_of(text))), quote(text));
        EXPECT_EQ(write(json(upper(hex_of(text)))), quote(text));
        EXPECT_EQ(write(json{{hex_of(text), 1}}), "{" + quote(text) + ":1}");
    }
}

TEST(JsonSerialize, HonoursEachLimitExactly) {
    const json one_member = {{key("a"), 1}};
    // The value limit counts containers as well as what they hold, but not names: {"a":1} needs 2
    // and [1,2,3] needs 4. The root sits at depth 0, so an empty object passes a depth limit of 0
    // while a member inside it, at depth 1, does not. A lone scalar still counts as one value.
    EXPECT_EQ(serialize(one_member, {100, 1, 10}), std::nullopt);
    EXPECT_EQ(serialize(one_member, {100, 2, 10}), "{\"a\":1}");
    EXPECT_EQ(serialize(json::array({1, 2, 3}), {100, 3, 10}), std::nullopt);
    EXPECT_EQ(serialize(json::array({1, 2, 3}), {100, 4, 10}), "[1,2,3]");
    EXPECT_EQ(serialize(one_member, {100, 10, 0}), std::nullopt);
    EXPECT_EQ(serialize(json::object(), {100, 10, 0}), "{}");
    EXPECT_EQ(serialize(json(1), {100, 0, 10}), std::nullopt);

    const json tree = {{key("k"), {hex_of(u"\u4e2d\U0001F600"), 12345, -0.25, nullptr}},
                       {key("e"), json::object()}};
    const std::string want = "{\"e\":{},\"k\":[\"\xE4\xB8\xAD\xF0\x9F\x98\x80\",12345,-0.25,null]}";
    EXPECT_EQ(serialize(tree, {want.size(), 100, 10}), want);
    // The byte limit is on UTF-8 output, not characters or hex digits; one byte less than the full
    // text must already refuse.
    for (std::uint64_t bytes = 0; bytes < want.size(); ++bytes) {
        ASSERT_EQ(serialize(tree, {bytes, 100, 10}), std::nullopt) << bytes;
    }
}

TEST(JsonSerialize, RefusesTreesItCannotWrite) {
    struct Case {
        const char* name;
        json value;
    };
    // A stored string must be whole groups of four hex digits, names included. One bad string deep
    // in the tree spoils the whole result, and binary values have no JSON form.
    const Case cases[] = {
        {"string not hex", json("zz")},
        {"string of odd length", json("004")},
        {"name not hex", json{{"name", 1}}},
        {"nested bad string", json{{key("a"), {json("0041"), json("q")}}}},
        {"binary", json::binary({1, 2})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write(c.value), std::nullopt);
    }
    // A lone surrogate is written as an escape, so it still round-trips.
    EXPECT_EQ(write(json("d800")), "\"\\ud800\"");
}

// With the root at depth 0, the innermost of 1024 nested arrays is at depth 1023, so that limit
// passes and 1022 fails. The last check keeps depth roomy and allows one value too few for the
// 1024 arrays.
TEST(JsonSerialize, NestingFollowsMaxDepth) {
    const std::u16string deepest = std::u16string(1024, u'[') + std::u16string(1024, u']');
    const std::optional<json> parsed = parse_document(deepest, false, RootKind::Array);
    ASSERT_TRUE(parsed.has_value());
    const std::string text(deepest.begin(), deepest.end());
    EXPECT_EQ(serialize(*parsed, {1 << 20, 1 << 20, 1023}), text);
    EXPECT_EQ(serialize(*parsed, {1 << 20, 1 << 20, 1022}), std::nullopt);
    EXPECT_EQ(serialize(*parsed, {1 << 20, 1023, 1024}), std::nullopt);
}

TEST(JsonRoundTrip, ParsedDocumentsWriteAndReadBackUnchanged) {
    struct Case {
        const char* name;
        std::u16string text;
        std::string written;
    };
    // Input may be looser than the output: .5 and 5. are read and written as 0.5 and 5, and an
    // escaped solidus comes back bare. Members are written in name order, not input order.
    const Case cases[] = {
        {"non-ASCII and pairs", u"{\"\u540d\":\"\u4e2d\u6587\U0001F600\", \"\U0001F600\":[]}",
         "{\"\xE5\x90\x8D\":\"\xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80\",\"\xF0\x9F\x98\x80\":[]}"},
        {"escapes", u"{\"s\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0001\\u00e9\\ud83d\\ude00\"}",
         "{\"s\":\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\xC3\xA9\xF0\x9F\x98\x80\"}"},
        {"lone surrogates", u"{\"s\":\"\\udc00\\ud800\"}", "{\"s\":\"\\udc00\\ud800\"}"},
        {"numbers",
         u"{\"n\":[0,-0,1,-1,.5,5.,1e2,1.5e-7,18446744073709551615,-9223372036854775808,"
         u"3.0,1e-310,123456789012345678901234567890,0.1]}",
         "{\"n\":[0,0,1,-1,0.5,5,100,1.5e-07,18446744073709552000,-9223372036854775808,3,"
         "1e-310,1.2345678901234568e+29,0.1]}"},
        {"literals", u"{\"t\":true,\"f\":false,\"z\":null,\"o\":{\"a\":{}}}",
         "{\"f\":false,\"o\":{\"a\":{}},\"t\":true,\"z\":null}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<json> parsed = parse_object(c.text, false);
        ASSERT_TRUE(parsed.has_value());
        const std::optional<std::string> written = write(*parsed);
        ASSERT_EQ(written, c.written);
        const std::optional<json> again = parse_object_utf8(*written, false);
        ASSERT_TRUE(again.has_value());
        // nlohmann compares integers and floating-point numbers by value, so a number that changes
        // kind on the way, as 3.0 might when written as 3, still matches. The second write then
        // checks that the text itself is stable.
        EXPECT_EQ(*again, *parsed);
        EXPECT_EQ(write(*again), written);
    }
}

TEST(JsonDecode, GivesPlainStringsOrNothing) {
    const std::optional<json> parsed =
        parse_object(u"{\"\u4e2d\":[\"\U0001F600\",1,null,{\"b\":false}]}", false);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(decoded(*parsed),
              (json{{"\xE4\xB8\xAD", {"\xF0\x9F\x98\x80", 1, nullptr, {{"b", false}}}}}));

    // Stricter than serialize: plain strings are UTF-8, which has no form for a lone surrogate,
    // and there is no escape to fall back on. One such name or value makes the whole tree fail.
    EXPECT_EQ(decoded(json{{key("a"), "d800"}}), std::nullopt);
    EXPECT_EQ(decoded(json{{"d800", 1}}), std::nullopt);
    EXPECT_EQ(decoded(json::array({json::binary({1})})), std::nullopt);
    // Two names for one text: the later one in map order wins.
    EXPECT_EQ(decoded(json{{"00E9", 1}, {"00e9", 2}}), (json{{"\xC3\xA9", 2}}));

    json deep = json::array();
    // Each round wraps the nest once, pushing the first empty array one level down, to depth 1024
    // at the end. json::array is spelled out because bracing a single json value may copy it
    // instead of wrapping it, depending on the compiler.
    for (int depth = 0; depth < 1024; ++depth) deep = json::array({std::move(deep)});
    EXPECT_TRUE(decoded(deep).has_value());  // innermost value at depth 1024
    deep = json::array({std::move(deep)});
    EXPECT_EQ(decoded(deep), std::nullopt);
    // The second argument is the depth at which decoding starts, so the boundary can be checked
    // without building a nest: 1024 is the last depth accepted, and past it even a scalar is
    // refused.
    EXPECT_TRUE(decode_tree(json::array(), 1024).has_value());
    EXPECT_EQ(decode_tree(json(1), 1025), std::nullopt);
}

}  // namespace
