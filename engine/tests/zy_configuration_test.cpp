/*
 * Runs small preferences texts through the snapshot source and load_configuration, then compares
 * the resulting ZyConfiguration with the defaults plus the expected edits. Helpers build the
 * "[Base]" group and the typed "@Variant(" payloads, so a test can feed a value in plain or typed
 * form. Separate tests pin the defaults, the clamping and cross-key rules, the conversion to
 * integers and text, the path on into the packed option record, and the order of the reads. The
 * last of these swaps the preferences for a source that answers with fallbacks, which leaves only
 * the reading code under test.
 */
#include "engine/zy_configuration.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/ini_codec.h"
#include "common/ini_preferences.h"
#include "engine/engine_options.h"
#include "engine/zy_option_packing.h"
#include "engine/zy_snapshot_configuration_source.h"

namespace Tesselink::input_engine {
namespace {

using Storage::IniPreferences;

// A read-only preferences document holding one "Base" group.
IniPreferences base_group(const std::string& lines) {
    // The caller's text follows the header directly, so it must hold whole "Key=value" entries
    // separated by line breaks. An empty string leaves a group without entries.
    return IniPreferences("[Base]\n" + lines,
                          Storage::standard_ini_codec(Storage::IniUtf8Mode::strict), 1);
}

ZyConfiguration load(const std::string& lines) {
    const IniPreferences preferences = base_group(lines);
    // Reports a text that does not parse at this point, so that it is not mistaken for a wrong
    // conversion further on. The check is not fatal and loading still goes ahead.
    EXPECT_TRUE(preferences.valid());
    // The source is built on the address of the document, so the document is declared first and
    // outlives it.
    const ZySnapshotConfigurationSource source(&preferences);
    return load_configuration(source);
}

// "@Variant(" with the payload written byte by byte as \x escapes, the way the
// preferences writer stores typed values.
std::string variant(std::uint32_t type, const std::string& value) {
    std::string payload;
    // Puts the type number in front as four bytes, highest first. variant(1, "\x01") becomes the
    // payload 00 00 00 01 01 and the text @Variant(\x00\x00\x00\x01\x01).
    for (int shift = 24; shift >= 0; shift -= 8) {
        payload.push_back(static_cast<char>((type >> shift) & 0xFF));
    }
    payload += value;
    std::string out = "@Variant(";
    for (const char byte : payload) {
        constexpr char kHex[] = "0123456789abcdef";
        // char may be signed, and a byte such as 0xFE would then shift to a negative index into
        // kHex. Escaping every byte also means that an escape is followed by a backslash or the
        // closing bracket, so no payload digit can lengthen it.
        const auto b = static_cast<unsigned char>(byte);
        out += "\\x";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out + ")";
}

// Writes the low `bytes` bytes of the value, highest first, and drops the rest: big_endian(0xFFFE,
// 2) gives FF FE. Payloads containing zero bytes have to come from here, because a plain literal
// converted to std::string stops at its first zero.
std::string big_endian(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

std::string double_payload(double x) {
    // Sends the bit pattern of the double, not a rounded number: 2.5 becomes 40 04 and six zero
    // bytes.
    return big_endian(std::bit_cast<std::uint64_t>(x), 8);
}

std::string stream_string(std::u16string_view text) {
    // The length prefix counts bytes, not characters, hence the factor of two. u"one" gives 00 00
    // 00 06 followed by 00 6F 00 6E 00 65.
    std::string out = big_endian(text.size() * 2, 4);
    for (const char16_t unit : text) out += big_endian(unit, 2);
    return out;
}

TEST(ZyConfiguration, EmptyGroupGivesTheDefaults) {
    const ZyConfiguration c = load("");
    // Compares against the struct's own defaults, which would still pass if a default were changed
    // there. The literal values below catch such a change.
    EXPECT_EQ(c, ZyConfiguration{});
    EXPECT_EQ(c.scheme_kind, 0);
    EXPECT_EQ(c.shuangpin_type, 3);
    EXPECT_EQ(c.shuangpin_scheme_id, 3);
    EXPECT_EQ(c.assist_code_match_start, 1);
    EXPECT_EQ(c.assist_code_match_show_count, -1);
    EXPECT_FALSE(c.assist_code_builtin_one);
    EXPECT_TRUE(c.pinyin_correct);
    EXPECT_EQ(c.pinyin_correct_rule, 63);
    EXPECT_EQ(c.fuzzy_flags, 0u);
    EXPECT_TRUE(c.english_association);
    EXPECT_TRUE(c.chinese_english_mix);
    EXPECT_TRUE(c.association);
    EXPECT_EQ(c.association_count, 2);
    EXPECT_EQ(c.association_position, 2);
    EXPECT_EQ(c.association_length, 4);
    EXPECT_TRUE(c.cloud);
    EXPECT_TRUE(c.neural_candidates);
    EXPECT_TRUE(c.adjust_frequency);
    EXPECT_TRUE(c.adjust_context);
    EXPECT_TRUE(c.special_phrases);
    EXPECT_FALSE(c.english_symbols);
    EXPECT_TRUE(c.simplified_output);
    EXPECT_EQ(c.wubi_settings.wubi_encode_scheme, 86);
    EXPECT_TRUE(c.wubi_settings.wubi_use_gbk_all);
    EXPECT_TRUE(c.wubi_settings.wubi_mixed_mode);
    EXPECT_TRUE(c.wubi_settings.wubi_four_code_unique_commit);
    EXPECT_TRUE(c.wubi_settings.wubi_encode_suggest);

    // Entries outside "Base" are not read.
    const IniPreferences other("[Key]\nAssnNum=3\nFuzzyValue=1\n",
                               Storage::standard_ini_codec(Storage::IniUtf8Mode::strict), 1);
    const ZySnapshotConfigurationSource source(&other);
    EXPECT_EQ(load_configuration(source), ZyConfiguration{});
}

TEST(ZyConfiguration, BaseGroupsGiveTheirValues) {
    struct Case {
        const char* name;
        std::string lines;
        // An empty function states that the input must leave the defaults untouched, which is how
        // rejected or ignored values are expressed.
        std::function<void(ZyConfiguration&)> expect;  // edits the defaults into the result
    };
    const Case cases[] = {
        {"wubi input ignores the pinyin type", "InputMethodType=1\nPinyinType=0\n",
         [](ZyConfiguration& c) {
             c.input_method_type = 1;
             // InputMethodType 1 decides the scheme kind by itself, so PinyinType 0 here and 2 in
             // the next row both end at 3. PinyinType matters only in the rows where the input
             // method type comes out as 0, including the one that sets -5.
             c.scheme_kind = 3;
         }},
        {"wubi with pinyin type 2", "InputMethodType=1\nPinyinType=2\n",
         [](ZyConfiguration& c) {
             c.input_method_type = 1;
             c.scheme_kind = 3;
         }},
        {"double pinyin", "InputMethodType=0\nPinyinType=1\n",
         [](ZyConfiguration& c) { c.scheme_kind = 2; }},
        {"negative input method type", "InputMethodType=-5\nPinyinType=1\n",
         [](ZyConfiguration& c) { c.scheme_kind = 2; }},
        {"pinyin type 2", "PinyinType=2\n", [](ZyConfiguration& c) { c.scheme_kind = 2; }},
        {"negative pinyin type", "PinyinType=-1\n", [](ZyConfiguration& c) { c.scheme_kind = 0; }},
        {"input method type 3", "InputMethodType=3\n",
         [](ZyConfiguration& c) {
             // The 3 is stored as 1, and the scheme kind follows the stored value.
             c.input_method_type = 1;
             c.scheme_kind = 3;
         }},
        {"unknown double-pinyin scheme", "ShuangPinType=11\n",
         [](ZyConfiguration& c) { c.shuangpin_type = 11; }},
        {"custom scheme 202", "ShuangPinType=202\n",
         [](ZyConfiguration& c) {
             c.shuangpin_type = 202;
             // shuangpin_type keeps the number as read, while shuangpin_scheme_id accepts only
             // known schemes. 202 and 10 pass through to both fields; 11 and 204 leave the id at
             // its default of 3.
             c.shuangpin_scheme_id = 202;
         }},
        {"scheme 204", "ShuangPinType=204\n", [](ZyConfiguration& c) { c.shuangpin_type = 204; }},
        {"scheme 10", "ShuangPinType=10\n",
         [](ZyConfiguration& c) {
             c.shuangpin_type = 10;
             c.shuangpin_scheme_id = 10;
         }},
        {"clamped association", "AssnNum=0\nAssnPos=9\nAssnLen=1\n",
         [](ZyConfiguration& c) {
             // Out-of-range numbers move to the nearest bound instead of back to the default: 0
             // becomes 1, 9 becomes 5 and 1 becomes 3. The next row shows that the upper bounds 3,
             // 5 and 5 are themselves accepted.
             c.association_count = 1;
             c.association_position = 5;
             c.association_length = 3;
         }},
        {"association at the upper bounds", "AssnNum=3\nAssnPos=5\nAssnLen=5\n",
         [](ZyConfiguration& c) {
             c.association_count = 3;
             c.association_position = 5;
             c.association_length = 5;
         }},
        {"correction rule above 63", "PinyinCorrentRule=100\n", [](ZyConfiguration&) {}},
        {"negative correction rule", "PinyinCorrentRule=-1\n",
         [](ZyConfiguration& c) { c.pinyin_correct_rule = 0; }},
        {"fuzzy value above range", "FuzzyValue=5000\n",
         [](ZyConfiguration& c) {
             c.fuzzy_value = 2047;
             // 5000 is first cut to 2047, which is eleven set bits. The flags keep bits 0 to 5 in
             // place and move bits 6 to 10 up by two, leaving a gap at bits 6 and 7: 63 + 7936 =
             // 7999.
             c.fuzzy_flags = 7999;
         }},
        {"fuzzy bit 6", "FuzzyValue=64\n",
         [](ZyConfiguration& c) {
             c.fuzzy_value = 64;
             // Bit 6 lands on bit 8, so 64 becomes 256.
             c.fuzzy_flags = 256;
         }},
        {"fuzzy bits 0 and 10", "FuzzyValue=1025\n",
         [](ZyConfiguration& c) {
             c.fuzzy_value = 1025;
             // Bit 0 stays and bit 10 lands on bit 12: 1 + 4096 = 4097.
             c.fuzzy_flags = 4097;
         }},
        {"negative fuzzy value", "FuzzyValue=-3\n", [](ZyConfiguration&) {}},
        {"assist mode clamped", "ShuangPinAssistCodeMode=7\n",
         [](ZyConfiguration& c) { c.assist_code_mode = 2; }},
        {"phrase first moves the match start", "ShuangPinAssistCodePhraseFirst=1\n",
         [](ZyConfiguration& c) {
             c.assist_code_phrase_first = true;
             // With no start position in the text, phrase-first raises the start from 1 to 2, and
             // so does the exchange switch in the next row. The position therefore depends on two
             // other keys.
             c.assist_code_match_start = 2;
         }},
        {"exchange moves the match start", "ShuangPinAssistCodeExchangeCand=3\n",
         [](ZyConfiguration& c) {
             // Any nonzero number turns this switch on here, as the 3 shows.
             c.assist_code_exchange_candidates = true;
             c.assist_code_match_start = 2;
         }},
        {"match start 6", "ShuangPinAssistCodePhraseFirst=1\nShuangPinAssistCodeMatchStartPos=6\n",
         [](ZyConfiguration& c) {
             c.assist_code_phrase_first = true;
             // An explicit 6 is out of range and gives 1, not the 2 that phrase-first would supply
             // for a missing key. 5 is still accepted, and 0 also ends at 1.
             c.assist_code_match_start = 1;
         }},
        {"match start 5", "ShuangPinAssistCodeMatchStartPos=5\n",
         [](ZyConfiguration& c) { c.assist_code_match_start = 5; }},
        {"match start 0", "ShuangPinAssistCodeMatchStartPos=0\n", [](ZyConfiguration&) {}},
        {"show count kept as read", "ShuangPinAssistCodeMatchShowCnt=4\nShuangPinAssistCodeID=9\n",
         [](ZyConfiguration& c) {
             // Neither number is clamped at this stage. The rows after this one show that the
             // builtin mode must match "one" exactly, with case, and that a typed string is
             // decoded before the comparison.
             c.assist_code_match_show_count = 4;
             c.assist_code_id = 9;
         }},
        {"builtin mode one", "ShuangPinAssistCodeBuiltinMode=one\n",
         [](ZyConfiguration& c) { c.assist_code_builtin_one = true; }},
        {"builtin mode one_two", "ShuangPinAssistCodeBuiltinMode=one_two\n",
         [](ZyConfiguration&) {}},
        {"builtin mode One", "ShuangPinAssistCodeBuiltinMode=One\n", [](ZyConfiguration&) {}},
        {"builtin mode as typed string",
         "ShuangPinAssistCodeBuiltinMode=" + variant(10, stream_string(u"one")) + "\n",
         [](ZyConfiguration& c) { c.assist_code_builtin_one = true; }},
        {"show tip spelled with lower-case p", "ShuangpinAssistCodeShowTip=1\n",
         [](ZyConfiguration& c) { c.assist_code_show_tip = true; }},
        {"show tip with upper-case P is another key", "ShuangPinAssistCodeShowTip=1\n",
         [](ZyConfiguration&) {}},
        {"English input with half-width symbols",
         "InitLanguage=1\nInitFullWidthSymbol=0\nUseEngSymbolUnderChi=0\n",
         [](ZyConfiguration& c) {
             c.initial_language = 1;
             // With English as the initial language, english_symbols is the opposite of the
             // full-width setting, so half-width input turns it on even though
             // UseEngSymbolUnderChi is 0.
             c.english_symbols = true;
         }},
        {"English input with full-width symbols",
         "InitLanguage=1\nInitFullWidthSymbol=1\nUseEngSymbolUnderChi=1\n",
         [](ZyConfiguration& c) {
             c.initial_language = 1;
             // Full-width symbols keep english_symbols off here, although UseEngSymbolUnderChi is
             // 1; that key only counts when the initial language is Chinese.
             c.initial_full_width_symbol = 1;
             c.english_symbols_under_chinese = true;
         }},
        {"Chinese input with English symbols", "InitLanguage=0\nUseEngSymbolUnderChi=1\n",
         [](ZyConfiguration& c) {
             c.english_symbols_under_chinese = true;
             // Language 0 takes the flag from UseEngSymbolUnderChi instead.
             c.english_symbols = true;
         }},
        {"language and symbols clamped", "InitLanguage=5\nInitFullWidthSymbol=7\n",
         [](ZyConfiguration& c) {
             c.initial_language = 1;
             // Both values are cut to 1 before english_symbols is worked out, so this is English
             // with full-width symbols and the flag stays off.
             c.initial_full_width_symbol = 1;
         }},
        {"traditional output", "InitTradInput=1\n",
         [](ZyConfiguration& c) { c.simplified_output = false; }},
        {"negative traditional output", "InitTradInput=-1\n", [](ZyConfiguration&) {}},
        {"wubi 98", "WubiEncodeScheme=98\n",
         [](ZyConfiguration& c) { c.wubi_settings.wubi_encode_scheme = 98; }},
        {"wubi 87", "WubiEncodeScheme=87\n", [](ZyConfiguration&) {}},
        {"single characters turn mixed mode off", "WubiSingleCharacterOnly=1\n",
         [](ZyConfiguration& c) {
             c.wubi_settings.wubi_single_character_only = true;
             // Mixed mode is on by default and gives way to the single-character switch. Temporary
             // pinyin has the same effect below.
             c.wubi_settings.wubi_mixed_mode = false;
         }},
        {"the text true reads as 0", "WubiSingleCharacterOnly=true\n", [](ZyConfiguration&) {}},
        {"temporary pinyin turns mixed mode off", "WubiTemporaryPinyin=2\n",
         [](ZyConfiguration& c) {
             c.wubi_settings.wubi_temporary_pinyin = true;
             c.wubi_settings.wubi_mixed_mode = false;
         }},
        {"switches off", "EnableCloud=0\nAdjustFreq=0\nEnableAssn=0\nWubiUseGBKAll=0\n",
         [](ZyConfiguration& c) {
             c.cloud = false;
             c.adjust_frequency = false;
             c.association = false;
             c.wubi_settings.wubi_use_gbk_all = false;
         }},
        {"name mode", "EnableNameMode=1\nNameModeValue=186\nSchemeType=4\n",
         [](ZyConfiguration& c) {
             c.name_mode = true;
             c.name_mode_value = 186;
             // SchemeType 4 is stored as 1, while the name mode value is kept as read.
             c.scheme_type = 1;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZyConfiguration want;
        c.expect(want);
        // Compares the whole structure, so a key that disturbs an unrelated field fails as well.
        EXPECT_EQ(load(c.lines), want);
    }
}

TEST(ZyConfiguration, IntegerValuesReadByTheEngineRules) {
    struct Case {
        const char* name;
        // Plain text may have white space around it and one sign; anything else that is not a
        // digit makes the result 0. Where a hex escape is followed by the digit 8, the literal is
        // split in two, since the 8 would otherwise be read as part of the escape.
        std::string value;  // as written after "NameModeValue="
        int want;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Numbers are taken at 64 bits and cut to the low 32: 4294967297 gives 1, and text beyond the
    // signed 64-bit range gives 0. Doubles are rounded first, so 4294967298.0 gives 2. 1e300 gives
    // -1, as the largest signed 64-bit number would when cut, and -1e300 gives 0, as the smallest
    // would. Narrow signed types extend their sign, so FF FE as a short is -2, while FF FF as an
    // unsigned short is 65535. A payload shorter than its type or count needs gives 0.
    const Case cases[] = {
        {"spaces around", "\"  42  \"", 42},
        {"plus sign", "+7", 7},
        {"minus sign", "-7", -7},
        {"plus then minus", "+-7", 0},
        {"two plus signs", "++7", 0},
        {"lone plus", "+", 0},
        {"digits then letter", "12a", 0},
        {"comma list", "1,2", 0},
        {"empty value", "", 0},
        {"two to the 32 plus one", "4294967297", 1},
        {"two to the 31", "2147483648", -2147483648},
        {"above 64 bits", "9223372036854775808", 0},
        {"full-width digit", "１", 0},
        {"ideographic spaces around",
         "\xe3\x80\x80"
         "8\xe3\x80\x80",
         8},
        {"no-break space in a byte array",
         "@ByteArray(\xc2\xa0"
         "8)",
         0},
        {"byte array", "@ByteArray( 12 )", 12},
        {"invalid token", "@Invalid()", 0},
        {"other typed token", "@Rect(1 2 3 4)", 0},
        {"short variant", "@Variant(\\0\\0)", 0},
        {"bool true", variant(1, "\x01"), 1},
        {"int32", variant(2, big_endian(static_cast<std::uint32_t>(-12), 4)), -12},
        {"uint32 all ones", variant(3, big_endian(0xFFFFFFFF, 4)), -1},
        {"int64 above 32 bits", variant(4, big_endian(0x100000005, 8)), 5},
        {"double rounds half away from zero", variant(6, double_payload(2.5)), 3},
        {"negative double", variant(6, double_payload(-2.5)), -3},
        {"double 1.4", variant(6, double_payload(1.4)), 1},
        {"double NaN", variant(6, double_payload(nan)), 0},
        {"huge double", variant(6, double_payload(1e300)), -1},
        {"huge negative double", variant(6, double_payload(-1e300)), 0},
        {"double two to the 32 plus 2", variant(6, double_payload(4294967298.0)), 2},
        {"character", variant(7, big_endian(0x41, 2)), 0x41},
        {"string with spaces", variant(10, stream_string(u"\u3000 9 ")), 9},
        {"string that is no number", variant(10, stream_string(u"9x")), 0},
        {"typed byte array", variant(12, big_endian(2, 4) + "12"), 12},
        {"typed byte array with extra bytes", variant(12, big_endian(1, 4) + "34"), 3},
        {"typed byte array shorter than its count", variant(12, big_endian(3, 4) + "12"), 0},
        {"typed null byte array", variant(12, big_endian(0xFFFFFFFF, 4)), 0},
        {"long long", variant(129, big_endian(0x1FFFFFFFE, 8)), -2},
        {"short", variant(130, big_endian(0xFFFE, 2)), -2},
        {"char", variant(131, "\xFE"), -2},
        {"unsigned long long", variant(132, big_endian(0xFFFFFFFF00000007, 8)), 7},
        {"unsigned short", variant(133, big_endian(0xFFFF, 2)), 65535},
        {"unsigned char", variant(134, "\xFE"), 254},
        {"signed char", variant(137, "\x80"), -128},
        {"truncated long long", variant(129, big_endian(5, 4)), 0},
        {"string list", variant(11, big_endian(1, 4) + stream_string(u"5")), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // NameModeValue is stored as read, so the raw integer shows.
        EXPECT_EQ(load("NameModeValue=" + c.value + "\n").name_mode_value, c.want);
    }
}

TEST(ZyConfiguration, TextValuesReadByTheEngineRules) {
    const IniPreferences preferences = base_group(
        "Plain=hello\n"
        "List=a,b\n"
        "Invalid=@Invalid()\n"
        "Number=42\n"
        "Typed=" +
        variant(10, stream_string(u"世界")) +
        "\n"
        "Byte=" +
        variant(134, "A") +
        "\n"
        "Signed=" +
        variant(131, "\xFE") +
        "\n"
        "Long=" +
        variant(129, big_endian(static_cast<std::uint64_t>(-5), 8)) +
        "\n"
        "Unsigned=" +
        variant(132, big_endian(0xFFFFFFFFFFFFFFFF, 8)) +
        "\n"
        "Short=" +
        variant(130, big_endian(0x8000, 2)) +
        "\n"
        "Bool=" +
        variant(1, "\x01") + "\n");
    const ZySnapshotConfigurationSource source(&preferences);
    struct Case {
        const char* name;
        // A key that exists but has no text form, such as a list or an invalid token, gives an
        // empty string; the fallback is only for a missing key. The one-byte types become a
        // character and not a number, so FE reads as U+00FE, while the wider integers are printed
        // in decimal.
        std::u16string want;
    };
    const Case cases[] = {
        {"Plain", u"hello"},
        {"List", u""},
        {"Invalid", u""},
        {"Number", u"42"},
        {"Typed", u"世界"},
        {"Byte", u"A"},
        {"Signed", std::u16string(1, u'\xFE')},
        {"Long", u"-5"},
        {"Unsigned", u"18446744073709551615"},
        {"Short", u"-32768"},
        {"Bool", u"true"},
        {"Missing", u"fallback"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(source.text(c.name, u"fallback"), c.want);
    }
    EXPECT_EQ(source.integer("Missing", 77), 77);
    // The key is present, so the list gives 0 and not the fallback 77.
    EXPECT_EQ(source.integer("List", 77), 0);
}

TEST(ZyConfiguration, PreferencesReachTheOptionRecord) {
    // The escapes in AssnLen spell type 2 and the value 9, so a typed integer passes through
    // decoding and then the clamp to 5. Mixed mode is requested explicitly to show that temporary
    // pinyin still overrides it.
    const ZyConfiguration c = load(
        "FuzzyValue=2047\nPinyinCorrentRule=12\nWubiTemporaryPinyin=1\nWubiMixedMode=1\n"
        "ShuangPinAssistCodeMatchShowCnt=4\nInitTradInput=1\nAssnLen=@Variant(\\0\\0\\0\\x2"
        "\\0\\0\\0\\x9)\n");
    ZY_W::_ZY_OPTION option{};
    pack_engine_option(option, c);
    pack_wubi_option(option, c.wubi_settings);
    // 0x1F3F is 7999, the spread form of 2047.
    EXPECT_EQ(option.fuzzy_flags, 0x1F3F);
    EXPECT_EQ(option.pinyin_correct_rule, 12);
    EXPECT_EQ(option.wubi_temporary_pinyin, 1);
    EXPECT_EQ(option.wubi_mixed_mode, 0);
    // The 4 in the preferences does not reach the record; with these settings the packed count is
    // -1.
    EXPECT_EQ(option.assist_code_match_show_count, -1);
    EXPECT_EQ(option.traditional_output, 1);
    EXPECT_EQ(option.association_length, 5);
}

// Answers every read with its fallback and records the order of the reads.
class RecordingSource : public ZyConfigurationSource {
public:
    // Mutable because the overridden reads are const and still have to log.
    mutable std::vector<std::string> reads;
    int integer(std::string_view name, int fallback) const override {
        reads.emplace_back(name);
        return fallback;
    }
    std::u16string text(std::string_view name, std::u16string_view fallback) const override {
        // The prefix keeps text reads apart from integer reads in the shared list, so a key read
        // with the wrong method fails the comparison.
        reads.push_back("text " + std::string(name));
        return std::u16string(fallback);
    }
};

TEST(ZyConfiguration, ReadsEachKeyOnceInRecordOrder) {
    RecordingSource source;
    // Since the answers are the fallbacks, this shows that the fallbacks passed by the reading
    // code agree with the struct's defaults.
    EXPECT_EQ(load_configuration(source), ZyConfiguration{});
    // A key that is added, dropped, repeated or moved breaks this list. The exchange and
    // phrase-first keys stand before the match start position, whose default depends on them.
    const std::vector<std::string> want = {
        "InputMethodType",
        "PinyinType",
        "ShuangPinType",
        "ShuangPinSuperJianpinEnable",
        "ShuangPinUseQuanpinEnable",
        "ShuangPinShowQuanPinCompString",
        "ShuangPinAssistCodeEnable",
        "ShuangPinAssistCodeID",
        "ShuangPinAssistCodeMode",
        "ShuangPinAssistCodeExchangeCand",
        "ShuangPinAssistCodePhraseFirst",
        "ShuangpinAssistCodeShowTip",
        "ShuangPinAssistCodeMatchStartPos",
        "ShuangPinAssistCodeMatchShowCnt",
        "text ShuangPinAssistCodeBuiltinMode",
        "PinyinCorrect",
        "PinyinCorrentRule",
        "FuzzyValue",
        "EnableEnglishAssociation",
        "EnableChineseEnglishMix",
        "EnableFuzzyTip",
        "EnableFuzzySmart",
        "EnableAssn",
        "AssnNum",
        "AssnPos",
        "AssnLen",
        "EnableCloud",
        "EnableNeuralCandidates",
        "SchemeType",
        "EnableNameMode",
        "NameModeValue",
        "AdjustFreq",
        "SaveNewPhrase",
        "AdjustContext",
        "EnableSpecPhrase",
        "InitLanguage",
        "InitFullWidthSymbol",
        "UseEngSymbolUnderChi",
        "InitTradInput",
        "WubiEncodeScheme",
        "WubiUseGBKAll",
        "WubiMixedMode",
        "WubiTemporaryPinyin",
        "WubiAdjustFrequency",
        "WubiFourCodeUniqueCommit",
        "WubiFiveCodeCommit",
        "WubiEncodeSuggest",
        "WubiClearEmptyAfterFour",
        "WubiSingleCharacterOnly",
        "WubiPhraseRequiresFullCode",
    };
    EXPECT_EQ(source.reads, want);
}

}  // namespace
}  // namespace Tesselink::input_engine
