/*
 * Tests the JSON reader, whose trees hold strings and member names as hex, four digits for one
 * UTF-16 unit, so "A" is stored as "0041". The hex and quoting helpers are checked first, because
 * later tests build their wanted trees with key and hex_of or turn results back with decoded.
 * Tables then fix what the parser accepts and refuses, and expect_agreement runs the same text
 * through the reader and through the slower reference reader, first on listed rows and then on
 * generated documents. The last tests read members out of finished trees, where absent or
 * unsuitable values must give defaults or fallbacks.
 */
#include "common/json_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <random>
#include <string>

#include "common/tests/json_reference_parser.h"
#include "common/tests/utf8_reference.h"
#include "common/utf8.h"

namespace {

using namespace Tesselink::Asr::JsonValues;
using nlohmann::json;

// The innermost array is empty, so the depth is exactly levels: 2 gives "[[]]". The count must not
// be negative, since the cast to size_t would turn it into a huge length.
std::u16string nested_arrays(int levels) {
    return std::u16string(static_cast<std::size_t>(levels), u'[') +
           std::u16string(static_cast<std::size_t>(levels), u']');
}

// A character outside the 16-bit range becomes its two surrogate units, eight digits in all. The
// key check shows that an ASCII name takes the same form: "zid" is 007a, 0069, 0064.
TEST(JsonHex, ConvertsUnitsBothWays) {
    EXPECT_EQ(hex_of(u"A\u4e2d"), "00414e2d");
    EXPECT_EQ(hex_of(u"\U0001F600"), "d83dde00");
    EXPECT_EQ(hex_of(u""), "");
    EXPECT_EQ(key("zid"), "007a00690064");

    struct Case {
        const char* name;
        std::string_view hex;
        std::optional<std::u16string> want;
    };
    // Empty hex is a valid empty string and must stay distinct from nullopt, which means
    // malformed. The length must be a multiple of four, and either letter case is read. A lone
    // surrogate passes here because this conversion works on single units and leaves pairing to
    // utf8_of_hex.
    const Case cases[] = {
        {"empty", "", u""},
        {"lower", "00e9", u"\u00e9"},
        {"upper", "00E9", u"\u00e9"},
        {"two digits", "e9", std::nullopt},
        {"five digits", "000e9", std::nullopt},
        {"letter G", "00G9", std::nullopt},
        {"lone surrogate", "d800", std::u16string(1, char16_t{0xD800})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(units_of_hex(c.hex), c.want);
    }
    // The walk covers 0 to 127: stepping a signed char past 127 gives a negative value, which ends
    // it.
    for (char c = 0; c >= 0; ++c) {
        const int want = (c >= '0' && c <= '9')   ? c - '0'
                         : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                         : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                  : -1;
        // int{c} makes a failure print the code number, as many of these characters are control
        // codes that would not show.
        ASSERT_EQ(hex_digit_value(c), want) << int{c};
    }
}

// Long hex is checked eight digits at a time: every byte value stands in turn at
// each place of a 24-digit text, in both the unit reader and the member check.
TEST(JsonHex, EveryByteIsJudgedAtEveryPlaceOfALongText) {
    // Digits of both cases fill the rest of the text, so the one replaced byte alone decides
    // whether it is still valid hex.
    const std::string digits = "0123456789abcdefABCDEF00";
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        // hex_digit_value serves as the judge here; the test above has compared it with a
        // written-out rule for the ASCII range.
        const bool is_digit = hex_digit_value(c) >= 0;
        for (std::size_t place = 0; place < digits.size(); ++place) {
            std::string hex = digits;
            hex[place] = c;
            SCOPED_TRACE(testing::Message() << "byte " << b << " at " << place);
            const std::optional<std::u16string> units = units_of_hex(hex);
            ASSERT_EQ(units.has_value(), is_digit);
            if (is_digit) {
                const auto unit = (*units)[place / 4];
                // Four digits make a unit, highest first, so the shift depends on the place within
                // its group. Place 6 lies in unit 6 / 4 = 1 with 6 % 4 = 2, giving a shift of 4 *
                // (3 - 2) = 4; in 0x4567 that picks out the 6.
                EXPECT_EQ((unit >> (4 * (3 - place % 4))) & 0xF, hex_digit_value(c));
            }
            // The 24 digits are six units, exactly the limit passed, so length can't cause a
            // refusal and only the replaced byte decides.
            EXPECT_EQ(check_string_member(json{{key("s"), hex}}, "s", true, 6), is_digit);
        }
    }
    // These values are written out by hand, so this check doesn't lean on hex_digit_value as the
    // loop does.
    EXPECT_EQ(units_of_hex("0123456789abcdefABCDEF00"),
              std::u16string({0x0123, 0x4567, 0x89ab, 0xcdef, 0xABCD, 0xEF00}));
}

// Quoting writes in one pass; each piece at each offset after a run of plain units
// gives the unit-at-a-time literal.
TEST(JsonQuote, RunsAtATimeGiveWhatUnitsAtATimeGive) {
    // The pieces sit on both sides of the UTF-8 length steps (7f and 80, 07ff and 0800, ffff and a
    // pair) and include lone surrogate halves and a pair in the wrong order. NUL is built by count
    // because a string made from the pointer u"\0" would stop at the zero and be empty. Nine
    // control units in a row test a stretch in which no unit may stand raw in JSON.
    const std::u16string pieces[] = {
        u"a",
        u"\"",
        u"\\",
        u"\b",
        u"\f",
        u"\n",
        u"\r",
        u"\t",
        u"\x01",
        u"\x1f",
        u"\x7f",
        u"\x80",
        u"\u07ff",
        u"\u0800",
        u"\u4e2d",
        u"\uffff",
        u"\U0001F600",
        {0xD83D},
        {0xDE00},
        {0xD83D, u'a'},
        {0xDE00, 0xD83D},
        std::u16string(1, u'\0'),
        std::u16string(9, u'\x01'),
    };
    // The run before the piece is tried once in ASCII and once in a character of three UTF-8
    // bytes, so input offsets and output offsets drift apart. Repeating the run after the piece
    // checks that plain copying resumes at the right unit. With a lead of 0 both texts are the
    // piece alone.
    for (std::size_t lead = 0; lead <= 9; ++lead) {
        for (const std::u16string& piece : pieces) {
            for (const char16_t run : {u'a', u'\u4e2d'}) {
                const std::u16string before(lead, run);
                for (const std::u16string& text : {before + piece, before + piece + before}) {
                    const std::string want = Tesselink::Testing::Utf8Reference::quote(text);
                    SCOPED_TRACE(want);
                    EXPECT_EQ(quote(text), want);
                }
            }
        }
    }
}

// nullopt covers a high half at the end, a low half with no high one before it, a high half
// followed by "A", and a length that isn't a multiple of four. Only a high half directly followed
// by a low one becomes a four-byte character.
TEST(JsonHex, Utf8RefusesUnpairedSurrogates) {
    EXPECT_EQ(utf8_of_hex("d83dde00"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8_of_hex("00414e2d"), "A\xE4\xB8\xAD");
    EXPECT_EQ(utf8_of_hex("d800"), std::nullopt);
    EXPECT_EQ(utf8_of_hex("de000041"), std::nullopt);
    EXPECT_EQ(utf8_of_hex("d8000041"), std::nullopt);
    EXPECT_EQ(utf8_of_hex("004"), std::nullopt);
}

// Documents that parse, compared after decoding back to plain UTF-8.
TEST(JsonParse, AcceptsStandardJsonAndTheLeniencies) {
    struct Case {
        const char* name;
        std::u16string text;
        json want;
    };
    const Case cases[] = {
        {"empty object", u"{}", json::object()},
        {"whitespace around", u" \t\r\n{ } \n", json::object()},
        {"nesting and kinds", u"{\"a\":[true,false,null,{\"b\":\"c\"}],\"d\":{}}",
         json{{"a", {true, false, nullptr, {{"b", "c"}}}}, {"d", json::object()}}},
        {"raw CJK and emoji", u"{\"\u4e2d\u6587\":\"\U0001F600x\"}",
         json{{"\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x98\x80x"}}},
        {"escaped pair", u"{\"e\":\"\\ud83d\\ude00\"}", json{{"e", "\xF0\x9F\x98\x80"}}},
        {"escape lower", u"{\"e\":\"\\u00e9\"}", json{{"e", "\xC3\xA9"}}},
        {"escape upper", u"{\"e\":\"\\u00E9\"}", json{{"e", "\xC3\xA9"}}},
        {"raw character", u"{\"e\":\"\u00e9\"}", json{{"e", "\xC3\xA9"}}},
        {"short escapes", u"{\"s\":\"\\b\\f\\n\\r\\t\\\"\\\\\\/\"}",
         json{{"s", "\b\f\n\r\t\"\\/"}}},
        {"escaped letter stands for itself", u"{\"s\":\"\\q\\a\"}", json{{"s", "qa"}}},
        {"raw control character kept",
         u"{\"s\":\"a\x01"
         u"b\tc\"}",
         json{{"s",
               "a\x01"
               "b\tc"}}},
        {"escaped name equals plain name", u"{\"\\u0061\":1,\"a\":2}", json{{"a", 2}}},
        {"duplicate keeps the last", u"{\"a\":1,\"a\":[3]}", json{{"a", {3}}}},
        {"raw lone high surrogate dropped", u"{\"s\":\"x\xD800y\"}", json{{"s", "xy"}}},
        {"raw lone low surrogate dropped", u"{\"s\":\"\xDC00z\"}", json{{"s", "z"}}},
        {"high surrogate before a quote", u"{\"s\":\"x\xD800\"}", json{{"s", "x"}}},
        {"leading point", u"{\"n\":.5}", json{{"n", 0.5}}},
        {"minus leading point", u"{\"n\":-.5}", json{{"n", -0.5}}},
        {"trailing point", u"{\"n\":5.}", json{{"n", 5.0}}},
        {"point before exponent", u"{\"n\":5.e3}", json{{"n", 5000.0}}},
        {"exponent forms", u"{\"n\":[1e2,1E+2,-2.5e-3]}", json{{"n", {100.0, 100.0, -0.0025}}}},
        {"negative zero", u"{\"n\":-0}", json{{"n", 0}}},
        {"zero with exponent", u"{\"n\":0e999}", json{{"n", 0.0}}},
        {"digits inside strings untouched", u"{\"1.\":\".5\"}", json{{"1.", ".5"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<json> parsed = parse_object(c.text, false);
        // The next line dereferences the result, so a refused row has to end the test here.
        ASSERT_TRUE(parsed.has_value());
        // The tree holds hex while the table holds readable UTF-8, so decoded must convert names
        // as well as values before they can be compared.
        EXPECT_EQ(decoded(*parsed), c.want);
    }
}

TEST(JsonParse, RefusesWhatTheGrammarOrTheRulesForbid) {
    struct Case {
        const char* name;
        std::u16string text;
    };
    // The NUL row passes an explicit length of 3, otherwise the text would end before the NUL and
    // be a valid object. The byte-order mark is refused here because this entry takes UTF-16 units
    // and skips nothing; the UTF-8 entry drops one leading mark. 1e-400 is refused because nonzero
    // digits would read back as zero, whereas 0e999 in the table above really is zero and passes.
    const Case cases[] = {
        {"empty text", u""},
        {"only whitespace", u"  "},
        {"array for object", u"[]"},
        {"scalar root", u"1"},
        {"string root", u"\"a\""},
        {"trailing comma", u"{\"a\":1,}"},
        {"comment", u"{/*x*/}"},
        {"two values", u"{}{}"},
        {"unterminated string", u"{\"a\":\"b}"},
        {"unterminated object", u"{\"a\":1"},
        {"NUL outside", std::u16string(u"{}\0", 3)},
        {"byte-order mark first", u"\uFEFF{}"},
        {"full-width space between members", u"{\"a\":1,\u3000\"b\":2}"},
        {"backslash before CJK", u"{\"a\":\"\\\u4e2d\"}"},
        {"backslash last", u"{\"a\":\"\\"},
        {"short unicode escape", u"{\"a\":\"\\u12\"}"},
        {"short escape at end", u"{\"a\":\"\\u1"},
        {"bad hex in escape", u"{\"a\":\"\\u12g4\"}"},
        {"overflow", u"{\"n\":1e400}"},
        {"negative overflow", u"{\"n\":-1e400}"},
        {"underflow to zero", u"{\"n\":1e-400}"},
        {"lone minus", u"{\"n\":-}"},
        {"lone point", u"{\"n\":.}"},
        {"two points", u"{\"n\":1.2.3}"},
        {"leading zeros", u"{\"n\":007}"},
        {"plus sign", u"{\"n\":+1}"},
        {"dangling exponent", u"{\"n\":1e}"},
        {"hex number", u"{\"n\":0x10}"},
        {"NaN", u"{\"n\":NaN}"},
        {"infinity", u"{\"n\":-Infinity}"},
        {"single quotes", u"{'a':1}"},
        {"bare name", u"{a:1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_object(c.text, false), std::nullopt);
    }
}

TEST(JsonParse, KeepsSurrogatesExactlyAsWritten) {
    // Escapes can spell half a pair, and the tree keeps it, with hex digits in lower case even
    // where the source wrote DC00. Such text has no UTF-8 form, so decoded must give nullopt for
    // the whole tree.
    const std::optional<json> escaped =
        parse_object(u"{\"s\":\"\\ud800x\",\"t\":\"\\uDC00\"}", false);
    ASSERT_TRUE(escaped.has_value());
    // The extra parentheses around the json value keep the macro from taking the comma inside the
    // braces as an argument separator.
    EXPECT_EQ(*escaped, (json{{key("s"), "d8000078"}, {key("t"), "dc00"}}));
    EXPECT_EQ(decoded(*escaped), std::nullopt);

    // U+20000 is written raw here and must arrive as its two units d840 and dc00, not be dropped
    // like a lone half.
    const std::optional<json> raw = parse_object(u"{\"s\":\"\U00020000\"}", false);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(*raw, (json{{key("s"), "d840dc00"}}));
}

TEST(JsonParse, NumbersGetTheirKinds) {
    // Integers without a sign become unsigned and negative ones signed. One step beyond 64 bits,
    // 2^64 or -2^63 - 1, turns the number into a double instead of refusing it. A decimal point
    // makes a double even for a whole value such as 1.0. The kinds are checked apart from the
    // values because get converts between number kinds silently.
    const std::optional<json> parsed = parse_object(
        u"{\"u\":1,\"s\":-1,\"big\":18446744073709551615,\"huge\":18446744073709551616,"
        u"\"low\":-9223372036854775808,\"lower\":-9223372036854775809,\"d\":1.0,"
        u"\"sub\":1e-310}",
        false);
    ASSERT_TRUE(parsed.has_value());
    const json& v = *parsed;
    EXPECT_EQ(v.at(key("u")).type(), json::value_t::number_unsigned);
    EXPECT_EQ(v.at(key("u")).get<std::uint64_t>(), 1u);
    EXPECT_EQ(v.at(key("s")).type(), json::value_t::number_integer);
    EXPECT_EQ(v.at(key("s")).get<std::int64_t>(), -1);
    EXPECT_EQ(v.at(key("big")).get<std::uint64_t>(), 18446744073709551615u);
    EXPECT_EQ(v.at(key("huge")).type(), json::value_t::number_float);
    EXPECT_EQ(v.at(key("low")).get<std::int64_t>(), INT64_MIN);
    EXPECT_EQ(v.at(key("lower")).type(), json::value_t::number_float);
    EXPECT_EQ(v.at(key("d")).type(), json::value_t::number_float);
    EXPECT_EQ(std::fpclassify(v.at(key("sub")).get<double>()), FP_SUBNORMAL);
    EXPECT_EQ(v.at(key("sub")).get<double>(), 1e-310);
}

TEST(JsonParse, StripsByteOrderMarksOnlyFromPlainLiterals) {
    const std::u16string text = u"{\"\uFEFFn\":\"\uFEFFv\",\"e\":\"\\uFEFFw\",\"m\":\"\\n\uFEFF\"}";
    const std::optional<json> stripped = parse_object(text, true);
    ASSERT_TRUE(stripped.has_value());
    EXPECT_EQ(*stripped, (json{{key("n"), hex_of(u"v")},
                               {key("e"), hex_of(u"\uFEFFw")},
                               {key("m"), hex_of(u"\n\uFEFF")}}));
    const std::optional<json> kept = parse_object(text, false);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, (json{{hex_of(u"\uFEFFn"), hex_of(u"\uFEFFv")},
                           {key("e"), hex_of(u"\uFEFFw")},
                           {key("m"), hex_of(u"\n\uFEFF")}}));
}

TEST(JsonParse, LimitsNesting) {
    // 1024 open containers are the most that may be nested. The last of these checks goes far past
    // the limit and must end in the same plain refusal.
    EXPECT_TRUE(parse_document(nested_arrays(1024), false, RootKind::Array).has_value());
    EXPECT_EQ(parse_document(nested_arrays(1025), false, RootKind::Array), std::nullopt);
    EXPECT_EQ(parse_document(nested_arrays(100000), false, RootKind::Array), std::nullopt);

    // A scalar inside the deepest level is fine; objects count like arrays.
    std::u16string deep_scalar = std::u16string(1024, u'[') + u"1" + std::u16string(1024, u']');
    EXPECT_TRUE(parse_document(deep_scalar, false, RootKind::Array).has_value());
    // The 1024 objects alone would be allowed; the empty array inside them is level 1025 and tips
    // the text over, which shows that both container kinds share one count.
    std::u16string objects;
    for (int i = 0; i < 1024; ++i) objects += u"{\"a\":";
    objects += u"[]";
    for (int i = 0; i < 1024; ++i) objects += u"}";
    EXPECT_EQ(parse_object(objects, false), std::nullopt);
}

// A well-formed text with the other container or a scalar at its root is refused just like a
// syntax error, so callers can rely on the kind of root they asked for.
TEST(JsonParse, RootKindIsEnforced) {
    EXPECT_EQ(parse_document(u"[]", false, RootKind::Array), json::array());
    EXPECT_EQ(parse_document(u"{}", false, RootKind::Array), std::nullopt);
    EXPECT_EQ(parse_document(u"{}", false, RootKind::Object), json::object());
    EXPECT_EQ(parse_document(u"null", false, RootKind::Object), std::nullopt);
}

// The same value and the same kind everywhere: nlohmann's own == takes 1 and 1u,
// or 1 and 1.0, as equal.
bool identical(const json& a, const json& b) {
    // The kinds must be compared before the values, as the == at the end would let an unsigned 1
    // pass for a double 1.0.
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        // With equal sizes, j can't run past its end while the loop below watches only i.
        if (a.size() != b.size()) return false;
        // nlohmann's default object keeps its members sorted by name, so equal objects list them
        // in the same order and can be walked side by side, whatever order the text had.
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            if (i.key() != j.key() || !identical(*i, *j)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t k = 0; k < a.size(); ++k) {
            if (!identical(a[k], b[k])) return false;
        }
        return true;
    }
    // 0.0 == -0.0 is true for doubles, so the sign bit is compared as well; otherwise a reader
    // that lost the minus of -0.0 would go unnoticed.
    if (a.is_number_float())
        return std::signbit(a.get<double>()) == std::signbit(b.get<double>()) && a == b;
    return a == b;
}

// One text gives eight comparisons: two strip settings, two root kinds, and the UTF-8 and UTF-16
// entries. A failed ASSERT leaves only this function, so a caller that wants to stop has to look
// at HasFailure itself.
void expect_agreement(const std::string& bytes) {
    for (const bool strip_bom : {false, true}) {
        for (const RootKind root : {RootKind::Object, RootKind::Array}) {
            const std::optional<json> fast = root == RootKind::Object
                                                 ? parse_object_utf8(bytes, strip_bom)
                                                 : parse_array_utf8(bytes, strip_bom);
            const std::optional<json> reference = Reference::parse_utf8(bytes, strip_bom, root);
            // Agreement on refusal comes first: if just one reader accepts, there is no second
            // tree to compare. If both refuse, the row is satisfied without looking at any tree.
            ASSERT_EQ(fast.has_value(), reference.has_value())
                << "UTF-8, strip " << strip_bom << ", root " << int(root);
            if (fast) {
                EXPECT_TRUE(identical(*fast, *reference)) << fast->dump();
            }

            // Decoding here never refuses, so text that the UTF-8 entries reject for bad bytes
            // still exercises the UTF-16 entries. A leading byte-order mark stays in the units,
            // unlike on the UTF-8 path, and both UTF-16 readers have to treat it alike.
            std::u16string units = Tesselink::Storage::decode_utf8_lossy(bytes, false);
            const std::optional<json> fast16 = parse_document(units, strip_bom, root);
            const std::optional<json> reference16 =
                Reference::parse_document(units, strip_bom, root);
            ASSERT_EQ(fast16.has_value(), reference16.has_value())
                << "UTF-16, strip " << strip_bom << ", root " << int(root);
            if (fast16) {
                EXPECT_TRUE(identical(*fast16, *reference16)) << fast16->dump();
            }
        }
    }
}

// Each row stands for one rule of the reader; the reference reader decides.
TEST(JsonParse, AgreesWithTheReferenceReaderRuleByRule) {
    struct Case {
        const char* name;
        std::string text;
    };
    // Rows carry no wanted result, so their names only tell what is being tried. NULs need
    // explicit lengths: ["a\0b"] is 7 bytes. The two tiny exponents differ in their digits: 1e-400
    // loses a nonzero digit and is refused, while 0.000e-400 is a true zero. The row on unit order
    // relies on hex names sorting by UTF-16 unit, so the emoji, d83dde00, comes before ffff
    // although its code point is higher.
    const Case cases[] = {
        {"empty", ""},
        {"white space only", " \t\r\n"},
        {"vertical tab", "{\v}"},
        {"empty containers", "[{},[],{\"a\":[]}]"},
        {"literals", "[true,false,null]"},
        {"cut literal", "[tru]"},
        {"literal with a tail", "[truex]"},
        {"capital literal", "[True]"},
        {"trailing comma in array", "[1,]"},
        {"trailing comma in object", "{\"a\":1,}"},
        {"leading comma", "[,1]"},
        {"missing colon", "{\"a\" 1}"},
        {"name not a string", "{1:2}"},
        {"two roots", "[][]"},
        {"text after the root", "{} x"},
        {"NUL after the root", std::string("{}\0", 3)},
        {"NUL in a string", std::string("[\"a\0b\"]", 7)},
        {"raw control characters", "[\"\x01\x1f\t\"]"},
        {"short escapes", R"(["\b\f\n\r\t\"\\\/"])"},
        {"any escaped ASCII", R"(["\q\0\ "])"},
        {"escaped NUL", std::string("[\"\\\0\"]", 6)},
        {"unicode escapes of both cases", R"(["\u00e9\u00E9\uABcd"])"},
        {"escaped pair and lone halves", R"(["\ud83d\ude00\ud800\udc00x\udfff"])"},
        {"short unicode escape", R"(["\u12"])"},
        {"escape with CJK digits", "[\"\\u12\xE4\xB8\xAD\"]"},
        {"backslash before CJK", "[\"\\\xE4\xB8\xAD\"]"},
        {"backslash last", "[\"\\"},
        {"unterminated string", "[\"abc"},
        {"two-, three- and four-byte characters", "[\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"]"},
        {"byte-order mark of the bytes", "\xEF\xBB\xBF[1]"},
        {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF[1]"},
        {"byte-order mark between values",
         "[1,\xEF\xBB\xBF"
         "2]"},
        {"byte-order mark starting literals",
         "{\"\xEF\xBB\xBFk\":[\"\xEF\xBB\xBFv\",\"\\uFEFFw\",\"\xEF\xBB\xBF\\n\",\"x\xEF\xBB\xBF\"]"
         "}"},
        {"only a byte-order mark in a literal", "[\"\xEF\xBB\xBF\"]"},
        {"invalid UTF-8 in a string", "[\"\xC0\xAF\"]"},
        {"non-ASCII outside strings",
         "[1,\xE3\x80\x80"
         "2]"},
        {"duplicate names, last wins", R"({"a":1,"b":2,"a":{"c":3},"b":[4],"a":"x"})"},
        {"escaped and plain name", R"({"\u0061":1,"a":2})"},
        {"names in unit order", R"({"b":1,"a":2,"\u4e2d":3,"\ud83d\ude00":4,"\uffff":5})"},
        {"short integers", "[0,-0,7,-7,999999999999999999,-999999999999999999]"},
        {"long integers",
         "[1000000000000000000,18446744073709551615,18446744073709551616,"
         "-9223372036854775808,-9223372036854775809]"},
        {"leading zeros", "[007]"},
        {"negative leading zero", "[-01]"},
        {"zero zero", "[00]"},
        {"long leading zeros", "[0000000000000000000001]"},
        {"fractions and exponents",
         "[1.5,-2.25e-3,1E+2,1e2,0.0,-0.0,0e999,1.7976931348623157e308]"},
        {"lenient points", "[.5,-.5,5.,-5.,5.e3,.5e1]"},
        {"overflow", "[1e309]"},
        {"negative overflow", "[-1e309]"},
        {"underflow to zero", "[1e-400]"},
        {"subnormal", "[4.9e-324,1e-310]"},
        {"zero digits with a tiny exponent", "[0.000e-400]"},
        {"lone minus", "[-]"},
        {"lone point", "[.]"},
        {"minus point", "[-.]"},
        {"two points", "[1.2.3]"},
        {"two exponents", "[1e5e5]"},
        {"dangling exponent", "[1e]"},
        {"dangling exponent sign", "[1e+]"},
        {"point then exponent alone", "[.e5]"},
        {"plus sign", "[+1]"},
        {"minus inside", "[1-2]"},
        {"hex number", "[0x10]"},
        {"number glued to a string", "[1\"a\"]"},
        {"number as a name", "{1.5:1}"},
        {"comment", "[1/*x*/]"},
        {"deepest arrays", std::string(1024, '[') + std::string(1024, ']')},
        {"arrays one too deep", std::string(1025, '[') + std::string(1025, ']')},
        {"deep scalar", std::string(1024, '[') + "1" + std::string(1024, ']')},
        {"unclosed deep arrays", std::string(3000, '[')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_agreement(c.text);
    }
}

// Documents made from the same pieces at random (a fixed seed), some of them cut by
// one byte, so that the rules meet in combinations no row lists.
TEST(JsonParse, AgreesWithTheReferenceReaderOnGeneratedDocuments) {
    // With the seed fixed, a document that fails comes back on the next run of the same build and
    // can be studied.
    std::mt19937 random(20261228);
    // The list is taken by reference so that it stays an array and std::size knows its length.
    // Returning std::string lets the results be joined to literals with +.
    const auto pick = [&random](const auto& list) {
        return std::string(list[random() % std::size(list)]);
    };
    // Valid, lenient and refused forms are mixed on purpose. One refused number spoils the whole
    // document, so adding more of them lowers the count of accepted documents checked at the end.
    const char* const numbers[] = {
        "0",   "-0",    "12",    "-3",     "007",    ".5",
        "5.",  "-.5e2", "1e400", "1e-310", "1e-400", "18446744073709551616",
        "2.5", "1e",    "-",     "1.2.3",  "1E+2",   "0e999"};
    const char* const pieces[] = {"",
                                  "a",
                                  "\\u00e9",
                                  "\\ud83d\\ude00",
                                  "\\ud800",
                                  "\xE4\xB8\xAD",
                                  "\xF0\x9F\x98\x80",
                                  "\\q",
                                  "\\\"",
                                  "\\\\",
                                  "\x01",
                                  "\xEF\xBB\xBF",
                                  "\\uFEFF",
                                  "\\u12g4",
                                  "\\",
                                  "\x80"};
    // The empty entry appears twice, so two picks in six add nothing. A vertical tab isn't JSON
    // white space, and a document that gets one between its tokens must be refused.
    const char* const spaces[] = {"", "", " ", "\n", "\t\r", "\v"};
    // The lambda calls itself, which it can do only through a variable whose type is already
    // known, hence std::function instead of auto.
    std::function<std::string(int)> value = [&](int depth) -> std::string {
        const auto string = [&] {
            std::string text = "\"";
            for (int k = static_cast<int>(random() % 3); k > 0; --k) text += pick(pieces);
            return text + "\"";
        };
        // Beyond depth 5 only the three scalar cases remain, which guarantees that the recursion
        // ends. Containers can therefore open at depths 0 to 5, at most six inside each other.
        switch (random() % (depth > 5 ? 3 : 5)) {
            case 0:
                return pick(numbers);
            case 1:
                return string();
            case 2:
                return random() % 2 ? "true" : "null";
            case 3: {
                std::string text = "[" + pick(spaces);
                for (int k = static_cast<int>(random() % 4); k > 0; --k) {
                    // k counts down to 1, so the comma follows each element but the last.
                    text += value(depth + 1) + (k > 1 ? "," + pick(spaces) : "");
                }
                return text + pick(spaces) + "]";
            }
            default: {
                std::string text = "{";
                for (int k = static_cast<int>(random() % 4); k > 0; --k) {
                    // One name in three is plainly "a", which makes duplicates common enough to
                    // test that the last value wins, also when the names differ in spelling but
                    // not in units.
                    text += pick(spaces) + (random() % 3 ? string() : "\"a\"") + ":" +
                            value(depth + 1) + (k > 1 ? "," : "");
                }
                return text + pick(spaces) + "}";
            }
        }
    };
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string text = value(0);
        // The lost byte can be a bracket, a quote or part of a multi-byte character, so this
        // yields broken structure as well as broken UTF-8.
        if (random() % 5 == 0 && !text.empty()) text.erase(random() % text.size(), 1);
        // The UTF-8 entries skip this mark, while the UTF-16 entries see it as a character outside
        // any string.
        if (random() % 20 == 0) text = "\xEF\xBB\xBF" + text;
        SCOPED_TRACE(text);
        expect_agreement(text);
        // A scalar root fits neither entry and counts as refused. Three of the five cases at depth
        // 0 are scalars, so of 3000 documents about 1200 start as containers and can count at all;
        // the floor of 200 leaves room for those spoiled by their contents.
        if (parse_array_utf8(text, false) || parse_object_utf8(text, false)) ++accepted;
        // Stops at the first disagreement, so that its document isn't buried under the reports of
        // later ones.
        if (HasFailure()) return;
    }
    // The generator must reach the trees too, not only refusals.
    EXPECT_GT(accepted, 200);
}

TEST(JsonParseUtf8, DecodesStrictly) {
    struct Case {
        const char* name;
        std::string bytes;
        bool parses;
    };
    // The rows stand at the edges of valid UTF-8: F4 8F BF BF is U+10FFFF, the last code point,
    // and F4 90 80 80 would be the one after it. C0 AF and the overlong rows spell "/" in more
    // bytes than it needs, and ED A0 80 would be the surrogate D800. A written replacement
    // character must pass, although lossy decoders put that same character in place of bad bytes.
    const Case cases[] = {
        {"plain", "{\"a\":\"\xE4\xB8\xAD\"}", true},
        {"four bytes", "{\"a\":\"\xF0\x9F\x98\x80\"}", true},
        {"largest scalar", "{\"a\":\"\xF4\x8F\xBF\xBF\"}", true},
        {"byte-order mark", "\xEF\xBB\xBF{}", true},
        {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{}", false},
        {"stray continuation", "{\"a\":\"\x80\"}", false},
        {"C0 lead", "{\"a\":\"\xC0\xAF\"}", false},
        {"overlong three", "{\"a\":\"\xE0\x80\xAF\"}", false},
        {"overlong four", "{\"a\":\"\xF0\x80\x80\xAF\"}", false},
        {"above U+10FFFF", "{\"a\":\"\xF4\x90\x80\x80\"}", false},
        {"F5 lead", "{\"a\":\"\xF5\x80\x80\x80\"}", false},
        {"encoded surrogate", "{\"a\":\"\xED\xA0\x80\"}", false},
        {"cut off", "{\"a\":\"\xE4\xB8", false},
        {"wrong continuation", "{\"a\":\"\xE4\x41\xAD\"}", false},
        {"replacement character is valid", "{\"a\":\"\xEF\xBF\xBD\"}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_object_utf8(c.bytes, false).has_value(), c.parses);
    }
    // In nlohmann's notation json{1} is the array [1], not the number 1.
    EXPECT_EQ(parse_array_utf8("\xEF\xBB\xBF[1]", false), (json{1}));
    EXPECT_EQ(parse_array_utf8("{}", false), std::nullopt);
    // The mark of the bytes is skipped, one that starts a string only with strip_bom.
    EXPECT_EQ(parse_object_utf8("\xEF\xBB\xBF{\"a\":\"\xEF\xBB\xBFx\"}", true),
              (json{{key("a"), key("x")}}));
    EXPECT_EQ(parse_object_utf8("\xEF\xBB\xBF{\"a\":\"\xEF\xBB\xBFx\"}", false),
              (json{{key("a"), hex_of(u"\uFEFFx")}}));
}

TEST(JsonMembers, ReadTypedValuesAndNeverThrow) {
    // Each reader has one quiet default: empty text, false or 0. The text "true" isn't taken for a
    // bool. Fractions are cut toward zero, so 3.9 gives 3 and -3.9 gives -3, while 3e9 lies above
    // the int32 maximum of 2147483647 and gives 0 instead of a clipped value.
    const std::optional<json> parsed = parse_object(
        u"{\"s\":\"\u4e2d\",\"t\":true,\"f\":false,\"ts\":\"true\",\"i\":-7,\"d\":3.9,"
        u"\"nd\":-3.9,\"big\":3e9,\"arr\":[1],\"o\":{\"x\":1}}",
        false);
    ASSERT_TRUE(parsed.has_value());
    const json& v = *parsed;
    EXPECT_EQ(string_member(v, "s"), u"\u4e2d");
    EXPECT_EQ(string_member(v, "t"), u"");
    EXPECT_EQ(string_member(v, "missing"), u"");
    EXPECT_TRUE(bool_member(v, "t"));
    EXPECT_FALSE(bool_member(v, "f"));
    EXPECT_FALSE(bool_member(v, "ts"));
    EXPECT_FALSE(bool_member(v, "missing"));
    EXPECT_EQ(int_member(v, "i"), -7);
    EXPECT_EQ(int_member(v, "d"), 3);
    EXPECT_EQ(int_member(v, "nd"), -3);
    EXPECT_EQ(int_member(v, "missing"), 0);
    EXPECT_EQ(int_member(v, "s"), 0);
    EXPECT_EQ(int_member(v, "big"), 0);

    // A value that is not an object has no members.
    for (const json& not_object : {json::array({1}), json(5), json(nullptr), json(key("s"))}) {
        SCOPED_TRACE(not_object.dump());
        EXPECT_EQ(string_member(not_object, "s"), u"");
        EXPECT_FALSE(bool_member(not_object, "t"));
        EXPECT_EQ(int_member(not_object, "i"), 0);
        // The checks treat such a value like an object without the member: an optional string
        // passes and a required one fails. The bool and int32 checks have no required flag, so
        // absence passes there.
        EXPECT_TRUE(check_string_member(not_object, "s", false, 10));
        EXPECT_FALSE(check_string_member(not_object, "s", true, 10));
        EXPECT_TRUE(check_bool_member(not_object, "t"));
        EXPECT_TRUE(check_int32_member(not_object, "i"));
    }
    // A hand-built tree holding invalid hex reads as empty instead of failing.
    EXPECT_EQ(string_member(json{{key("s"), "zz"}}, "s"), u"");
    // Reading hides the bad hex behind an empty string, so only the check can tell a damaged
    // member from an empty one.
    EXPECT_FALSE(check_string_member(json{{key("s"), "zz"}}, "s", false, 10));
}

TEST(JsonMembers, ChecksRefuseWrongKinds) {
    // The numbers stand on both sides of the int32 limits, so a check that is off by one at either
    // end fails a row.
    const std::optional<json> parsed = parse_object(
        u"{\"s\":\"abc\",\"e\":\"\",\"pair\":\"\U0001F600\",\"t\":true,\"n\":1,\"max\":2147483647,"
        u"\"min\":-2147483648,\"over\":2147483648,\"under\":-2147483649,\"three\":3.0,"
        u"\"half\":2.5,\"str\":\"1\",\"null\":null}",
        false);
    ASSERT_TRUE(parsed.has_value());
    const json& v = *parsed;
    struct Case {
        const char* name;
        bool got;
        bool want;
    };
    // Required means present and not empty, while optional forgives only absence: a null or a
    // number under the name is still refused. Lengths count UTF-16 units, so the emoji, stored as
    // d83dde00, has 8 / 4 = 2 and doesn't fit a limit of 1. A double passes as an int32 if it is
    // whole: 3.0 does, 2.5 doesn't.
    const Case cases[] = {
        {"string fits", check_string_member(v, "s", true, 3), true},
        {"string too long", check_string_member(v, "s", true, 2), false},
        {"pair counts two units", check_string_member(v, "pair", true, 1), false},
        {"pair fits two", check_string_member(v, "pair", true, 2), true},
        {"empty optional", check_string_member(v, "e", false, 0), true},
        {"empty required", check_string_member(v, "e", true, 5), false},
        {"missing optional", check_string_member(v, "x", false, 5), true},
        {"missing required", check_string_member(v, "x", true, 5), false},
        {"number for string", check_string_member(v, "n", false, 5), false},
        {"null for string", check_string_member(v, "null", false, 5), false},
        {"bool", check_bool_member(v, "t"), true},
        {"missing bool", check_bool_member(v, "x"), true},
        {"string for bool", check_bool_member(v, "s"), false},
        {"number for bool", check_bool_member(v, "n"), false},
        {"int", check_int32_member(v, "n"), true},
        {"int max", check_int32_member(v, "max"), true},
        {"int min", check_int32_member(v, "min"), true},
        {"int over", check_int32_member(v, "over"), false},
        {"int under", check_int32_member(v, "under"), false},
        {"integral double", check_int32_member(v, "three"), true},
        {"fraction", check_int32_member(v, "half"), false},
        {"string for int", check_int32_member(v, "str"), false},
        {"bool for int", check_int32_member(v, "t"), false},
        {"missing int", check_int32_member(v, "x"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
    EXPECT_EQ(int_member(v, "min"), INT32_MIN);
    EXPECT_EQ(int_member(v, "three"), 3);
}

TEST(JsonMembers, IntegerValueFallsBackOutsideSixtyFourBits) {
    struct Case {
        const char* name;
        json value;
        std::int64_t want;
    };
    // The fallback 99 is no row's proper value, so it can't be mistaken for a successful read.
    // INT64_MAX has no exact double and rounds up to 2^63, so a double must be strictly below 2^63
    // to fit, while -2^63 is exact and allowed. The string "0031" is the stored form of the text
    // "1" and must not be read as a number.
    const Case cases[] = {
        {"negative", json(-5), -5},
        {"unsigned", json(std::uint64_t{42}), 42},
        {"unsigned max signed", json(std::uint64_t{9223372036854775807u}), INT64_MAX},
        {"unsigned 2^63", json(std::uint64_t{9223372036854775808u}), 99},
        {"signed min", json(INT64_MIN), INT64_MIN},
        {"integral double", json(2.0), 2},
        {"fraction", json(2.5), 99},
        {"double -2^63", json(-9223372036854775808.0), INT64_MIN},
        {"double 2^63", json(9223372036854775808.0), 99},
        {"infinity", json(INFINITY), 99},
        {"nan", json(NAN), 99},
        {"string", json("0031"), 99},
        {"bool", json(true), 99},
        {"null", json(nullptr), 99},
        {"array", json::array({1}), 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(integer_value(c.value, 99), c.want);
    }
}

TEST(JsonMembers, NonNegativeInt64RefusesNegativeNumbers) {
    struct Case {
        const char* name;
        json value;
        std::int64_t want;
    };
    // The fallback is 7 because 0 is itself a valid result and has to be told apart from a
    // refusal. A negative value falls back whether it is stored as an integer or as a whole double
    // such as -3.0, and an unsigned 2^63 falls back because it exceeds INT64_MAX.
    const Case cases[] = {
        {"zero", json(0), 0},
        {"unsigned", json(std::uint64_t{42}), 42},
        {"unsigned max signed", json(std::uint64_t{9223372036854775807u}), INT64_MAX},
        {"minus one", json(-1), 7},
        {"signed min", json(INT64_MIN), 7},
        {"negative double", json(-3.0), 7},
        {"integral double", json(3.0), 3},
        {"unsigned 2^63", json(std::uint64_t{9223372036854775808u}), 7},
        {"string", json("0034"), 7},
        {"null", json(nullptr), 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(non_negative_int64(c.value, 7), c.want);
    }
}

}  // namespace
