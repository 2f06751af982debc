// The forgiving readers of scene values: numbers, integers and texts from
// numbers, booleans and strings.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "motion/scene/scene_values.h"

namespace Tesselink::Scene {
namespace {

using nlohmann::json;

// Differs from each wanted number in the table, so getting it back proves that the fallback was
// taken.
constexpr double kFallback = -42.5;

// Strings are trimmed of Unicode white space and must then be a number to the last character:
// "12px" falls back instead of giving 12. The short spellings nan and inf are taken in either
// case, but "infinity" is not, and "1e999" falls back rather than becoming infinite.
TEST(SceneValues, JsonNumber) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        json value;
        double want;  // NaN: a quiet NaN with a clear sign bit
    } cases[] = {
        {"integer", 7, 7},
        {"unsigned", std::uint64_t{18446744073709551615u}, 18446744073709551615.0},
        {"float", -0.25, -0.25},
        {"true", true, 1},
        {"false", false, 0},
        {"string with spaces", " 2.5 ", 2.5},
        {"string with tab and newline", "\t2.5\n", 2.5},
        {"string with ideographic spaces", "\u30002.5\u3000", 2.5},
        {"string with no-break spaces", "\u00A0-3\u202F", -3},
        {"plus sign", "+7", 7},
        {"two plus signs", "++7", 7},
        {"plus alone", "+", kFallback},
        {"exponent", "1e3", 1000},
        {"NaN", "NaN", std::numeric_limits<double>::quiet_NaN()},
        {"-nan", "-nan", std::numeric_limits<double>::quiet_NaN()},
        {"-INF", "-INF", -inf},
        {"inf", "inf", inf},
        {"+inf", "+inf", inf},
        {"infinity", "infinity", kFallback},
        {"hexadecimal", "0x10", kFallback},
        {"negative hexadecimal", "-0X10", kFallback},
        {"decimal comma", "1,5", kFallback},
        {"trailing letters", "12px", kFallback},
        {"empty", "", kFallback},
        {"only spaces", "   ", kFallback},
        {"out of range", "1e999", kFallback},
        {"invalid UTF-8", " 2\xC0\xAF", kFallback},
        {"zero-width space is not white space", "\u200B1", kFallback},
        {"null", nullptr, kFallback},
        {"array", json::array({1}), kFallback},
        {"object", json::object(), kFallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double got = json_number(c.value, kFallback);
        // NaN compares unequal to itself, so it needs its own branch. The sign check makes sure
        // that "-nan" loses its sign.
        if (std::isnan(c.want)) {
            EXPECT_TRUE(std::isnan(got));
            EXPECT_FALSE(std::signbit(got));
        } else {
            // Infinities compare equal when their signs match, so they need no special case.
            EXPECT_EQ(got, c.want);
        }
    }
}

TEST(SceneValues, JsonInt) {
    const struct {
        const char* name;
        json value;
        std::int32_t want;
    } cases[] = {
        {"integer", 12, 12},
        {"2.5 rounds away from zero", 2.5, 3},
        {"-2.5 rounds away from zero", -2.5, -3},
        {"2.4", 2.4, 2},
        {"true", true, 1},
        {"null", nullptr, -9},
        {"3000000000", std::int64_t{3'000'000'000}, -9},
        {"2147483647.4 rounds into range", 2147483647.4, 2147483647},
        {"string 7", "7", 7},
        {"string +12 with spaces", " +12 ", 12},
        {"string -2147483648", "-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"string 2147483648", "2147483648", -9},
        {"string 7.0", "7.0", -9},
        {"string 1e3", "1e3", -9},
        {"lone minus", "-", -9},
        {"minus and plus", "-+1", -9},
        {"plus and minus", "+-1", -1},
        {"empty string", "", -9},
        {"string NaN", "nan", -9},
        {"numeric NaN from a string in a number", json::array(), -9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_int(c.value, -9), c.want);
    }
}

// Fractions use the shortest digits that read back as the same double, so 0.1 stays "0.1".
// 100000.0 must come out as "100000" although "1e+05" is shorter. An unsigned value above the
// signed 64-bit range wraps: 18446744073709551615 gives "-1". Strings pass through untrimmed,
// unlike in json_number.
TEST(SceneValues, JsonText) {
    const struct {
        const char* name;
        json value;
        std::string want;
    } cases[] = {
        {"string", "abc", "abc"},
        {"1.5", 1.5, "1.5"},
        {"-3", -3, "-3"},
        {"false", false, "false"},
        {"true", true, "true"},
        {"null", nullptr, "fb"},
        {"object", json::object(), "fb"},
        {"0.1 round trip", 0.1, "0.1"},
        {"1e21 in exponent form", 1e21, "1e+21"},
        {"100000.0 in plain form", 100000.0, "100000"},
        {"large unsigned as signed 64-bit", std::uint64_t{18446744073709551615u}, "-1"},
        {"one third", 1.0 / 3, "0.3333333333333333"},
        {"string of white space kept", "  ", "  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_text(c.value, "fb"), c.want);
    }
}

// White space goes from both ends only. Invalid UTF-8 anywhere empties the whole result, so in the
// "cut short" case even the valid "ab" is lost. An empty answer therefore does not tell white
// space from broken bytes.
TEST(SceneValues, TrimText) {
    const struct {
        const char* name;
        // Held as std::string because several inputs are deliberately not valid UTF-8; they go to
        // trim_text as raw bytes, without passing through json.
        std::string text, want;
    } cases[] = {
        {"nothing to trim", "a b", "a b"},
        {"ASCII white space", " \t\r\n\v\fa b\f ", "a b"},
        {"U+0085 and U+00A0", "\u0085\u00A0x\u00A0", "x"},
        {"U+1680, U+2000 to U+200A", "\u1680\u2000\u200Ax\u2009", "x"},
        {"U+2028, U+2029, U+205F, U+3000", "\u2028\u2029x\u205F\u3000", "x"},
        {"inner white space kept", "\u3000中 文\u3000", "中 文"},
        {"only white space", "\u3000 ", ""},
        {"surrogate", "a\xED\xA0\x80", ""},
        {"overlong", "\xC1\x81", ""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", ""},
        {"cut short", "ab\xE4\xB8", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_text(c.text), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Scene
