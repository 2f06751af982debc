#include "engine/engine_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/zy_option_packing.h"

namespace Tesselink::input_engine {
namespace {

using ZY_W::_ZY_OPTION;

// Reads the record the way the engine does, by byte offset, so that a field at
// the wrong place shows up whatever it is called.
std::int32_t int32_at(const _ZY_OPTION& option, std::size_t offset) {
    std::int32_t value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&option) + offset, sizeof(value));
    return value;
}

std::int16_t int16_at(const _ZY_OPTION& option, std::size_t offset) {
    std::int16_t value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&option) + offset, sizeof(value));
    return value;
}

// A record as the engine might return it: every byte 0xA5.
_ZY_OPTION engine_filled() {
    _ZY_OPTION option;
    std::memset(&option, 0xA5, sizeof(option));
    return option;
}

const std::size_t kInt32Written[] = {
    0,  8,  12,  20,  24,  28,  32,  36,  40,  44,  48,  56,  60,  64,  68,  72,  80,  84, 88,
    92, 96, 100, 104, 108, 112, 116, 124, 132, 136, 140, 144, 160, 164, 168, 172, 180, 212};
const std::size_t kInt16Written[] = {186, 188, 190, 192, 194, 200, 202, 204, 206, 208, 210};

bool written(std::size_t byte) {
    for (std::size_t offset : kInt32Written) {
        if (byte >= offset && byte < offset + 4) return true;
    }
    for (std::size_t offset : kInt16Written) {
        if (byte >= offset && byte < offset + 2) return true;
    }
    return false;
}

TEST(EngineOptions, KeyboardTypesAndSchemeNames) {
    const std::map<std::string, int> keyboards = {{"nine_key_pinyin", 2},
                                                  {"luna_pinyin", 1},
                                                  {"jianpin", 1},
                                                  {"wubi86", 7},
                                                  {"wubi", 7},
                                                  {"double_pinyin", 5},
                                                  {"shuangpin", 5},
                                                  {"cangjie5", 7},
                                                  {"cangjie", 7},
                                                  {"", 1},
                                                  {"Wubi", 1}};
    for (const auto& [name, type] : keyboards) {
        SCOPED_TRACE(name);
        EXPECT_EQ(keyboard_type_for_scheme(name), type);
    }
    EXPECT_EQ(scheme_name_for_kind(0), "luna_pinyin");
    EXPECT_EQ(scheme_name_for_kind(1), "luna_pinyin");
    EXPECT_EQ(scheme_name_for_kind(2), "double_pinyin");
    EXPECT_EQ(scheme_name_for_kind(3), "wubi86");
    EXPECT_EQ(scheme_name_for_kind(4), "luna_pinyin");
}

TEST(EngineOptions, SchemeIdTables) {
    const std::map<int, int> engine_ids = {{3, 3},    {9, 9},    {10, 10}, {201, 10},
                                           {202, 10}, {203, 10}, {2, 3},   {11, 3},
                                           {200, 3},  {204, 3},  {-1, 3}};
    for (const auto& [id, engine] : engine_ids) {
        SCOPED_TRACE(id);
        EXPECT_EQ(engine_scheme_id(id), engine);
    }
    EXPECT_EQ(shuangpin_type_count(), 11);
    const int ids[] = {3, 4, 5, 6, 7, 8, 9, 10, 201, 202, 203};
    for (int position = 0; position < 11; ++position) {
        SCOPED_TRACE(position);
        EXPECT_EQ(shuangpin_type_at(position), ids[position]);
        EXPECT_EQ(shuangpin_type_index(ids[position]), position);
    }
    EXPECT_EQ(shuangpin_type_at(-1), 3);
    EXPECT_EQ(shuangpin_type_at(11), 3);
    EXPECT_EQ(shuangpin_type_index(204), 0);
    EXPECT_EQ(shuangpin_type_at(shuangpin_type_index(204)), 3);
    EXPECT_EQ(shuangpin_type_at(shuangpin_type_index(201)), 201);
    for (int position = 0; position < 7; ++position) {
        EXPECT_EQ(builtin_scheme_id_at(position), 3 + position);
    }
    EXPECT_EQ(builtin_scheme_id_at(7), 7);
    EXPECT_EQ(builtin_scheme_id_at(-1), 7);
}

TEST(EngineOptions, FuzzyAndCorrectionFlags) {
    EXPECT_EQ(fuzzy_flag_count(), 11);
    int all = 0;
    for (int i = 0; i < fuzzy_flag_count(); ++i) all |= fuzzy_flag_at(i);
    EXPECT_EQ(all, 0x1F3F);
    EXPECT_EQ(fuzzy_flag_at(6), 256);
    EXPECT_EQ(fuzzy_flag_at(11), 0);
    EXPECT_EQ(fuzzy_flag_at(-1), 0);

    EXPECT_EQ(correction_flag_count(), 6);
    const int flags[] = {1, 2, 4, 8, 16, 32};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(correction_flag_at(i), flags[i]);
    EXPECT_EQ(correction_flag_at(6), 0);
    EXPECT_EQ(correction_flag_at(-1), 0);
}

TEST(EngineOptions, PinyinSpellingCorrection) {
    struct Case {
        const char* text;
        unsigned flags;
        const char* want;
    };
    const Case cases[] = {
        {"gnmg", 63, "ngng"},  {"nmgiou", 12, "ngiu"}, {"nmg", 2, "nng"},    {"nmg", 0, "nmg"},
        {"zhuei", 16, "zhui"}, {"guen", 32, "gun"},    {"guen", 31, "guen"}, {"liou", 8, "liu"},
        {"", 63, ""},          {"shagn", 1, "shang"},  {"mmg", 6, "mng"},    {"ni好", 63, "ni好"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + "/" + std::to_string(c.flags));
        EXPECT_EQ(correct_pinyin_spelling(c.text, c.flags), c.want);
    }
}

TEST(EngineOptions, WubiNormalisation) {
    ZyWubiSettings wubi;
    wubi.wubi_encode_scheme = 87;
    EXPECT_EQ(normalise_wubi_options(wubi).wubi_encode_scheme, 86);
    wubi.wubi_encode_scheme = 98;
    EXPECT_EQ(normalise_wubi_options(wubi).wubi_encode_scheme, 98);
    EXPECT_TRUE(normalise_wubi_options(wubi).wubi_mixed_mode);
    for (auto member :
         {&ZyWubiSettings::wubi_temporary_pinyin, &ZyWubiSettings::wubi_clear_empty_after_four,
          &ZyWubiSettings::wubi_single_character_only}) {
        ZyWubiSettings forced;
        forced.*member = true;
        EXPECT_FALSE(normalise_wubi_options(forced).wubi_mixed_mode);
    }
    ZyWubiSettings other;
    EXPECT_TRUE(wubi_options_equal(other, ZyWubiSettings{}));
    other.wubi_phrase_requires_full_code = true;
    EXPECT_FALSE(wubi_options_equal(other, ZyWubiSettings{}));
}

TEST(EngineOptions, DefaultConfigurationPacksAtTheEngineOffsets) {
    _ZY_OPTION option = engine_filled();
    const ZyConfiguration configuration;
    pack_engine_option(option, configuration);
    pack_wubi_option(option, configuration.wubi_settings);

    const std::map<std::size_t, int> want32 = {
        {0, 0},   {8, 0},   {12, 1},  {20, 1},   {24, 0},  {28, 1},  {32, 1},  {36, 1},
        {40, 1},  {44, 0},  {48, 1},  {56, 0},   {60, 0},  {64, 1},  {68, 1},  {72, 0},
        {80, 0},  {84, 0},  {88, 0},  {92, 0},   {96, 0},  {100, 0}, {104, 1}, {108, 0},
        {112, 1}, {116, 1}, {124, 0}, {132, 0},  {136, 0}, {140, 1}, {144, 0}, {160, 1},
        {164, 0}, {168, 1}, {172, 1}, {180, -1}, {212, 0}};
    const std::map<std::size_t, int> want16 = {{186, 512}, {188, 4},  {190, 2}, {192, 2},
                                               {194, 1},   {200, 63}, {202, 0}, {204, 200},
                                               {206, 1},   {208, 0},  {210, 0}};
    for (const auto& [offset, value] : want32) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(int32_at(option, offset), value);
    }
    for (const auto& [offset, value] : want16) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(int16_at(option, offset), value);
    }
    // Nothing else was touched.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&option);
    for (std::size_t byte = 0; byte < sizeof(option); ++byte) {
        if (!written(byte)) {
            SCOPED_TRACE(byte);
            EXPECT_EQ(bytes[byte], 0xA5);
        }
    }
}

TEST(EngineOptions, EverySwitchLandsOnItsOwnOffsets) {
    ZyConfiguration off;
    off.pinyin_correct = off.adjust_context = off.name_mode = off.association = false;
    off.english_association = off.cloud = off.adjust_frequency = off.fuzzy_smart = false;
    off.special_phrases = off.assist_code = off.assist_code_show_tip = false;
    off.english_symbols = off.save_new_phrase = off.shuangpin_super_jianpin = false;
    off.shuangpin_use_quanpin = off.fuzzy_tip = off.chinese_english_mix = false;
    off.shuangpin_show_quanpin = false;

    struct Case {
        const char* name;
        bool ZyConfiguration::*member;
        std::vector<std::size_t> offsets;
    };
    const Case cases[] = {
        {"PinyinCorrect", &ZyConfiguration::pinyin_correct, {12}},
        {"AdjustContext", &ZyConfiguration::adjust_context, {20}},
        {"EnableNameMode", &ZyConfiguration::name_mode, {24, 164}},
        {"EnableAssn", &ZyConfiguration::association, {28, 64}},
        {"EnableEnglishAssociation", &ZyConfiguration::english_association, {32, 68}},
        {"EnableCloud", &ZyConfiguration::cloud, {36}},
        {"AdjustFreq", &ZyConfiguration::adjust_frequency, {40}},
        {"EnableFuzzySmart", &ZyConfiguration::fuzzy_smart, {44}},
        {"EnableSpecPhrase", &ZyConfiguration::special_phrases, {48}},
        {"ShuangPinAssistCodeEnable", &ZyConfiguration::assist_code, {56}},
        {"ShuangpinAssistCodeShowTip", &ZyConfiguration::assist_code_show_tip, {60}},
        {"english symbols", &ZyConfiguration::english_symbols, {72}},
        {"SaveNewPhrase", &ZyConfiguration::save_new_phrase, {84}},
        {"ShuangPinSuperJianpinEnable", &ZyConfiguration::shuangpin_super_jianpin, {88}},
        {"ShuangPinUseQuanpinEnable", &ZyConfiguration::shuangpin_use_quanpin, {92}},
        {"EnableFuzzyTip", &ZyConfiguration::fuzzy_tip, {100}},
        {"EnableChineseEnglishMix", &ZyConfiguration::chinese_english_mix, {160}},
        {"ShuangPinShowQuanPinCompString", &ZyConfiguration::shuangpin_show_quanpin, {212}},
    };
    _ZY_OPTION base = engine_filled();
    pack_engine_option(base, off);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZyConfiguration on = off;
        on.*c.member = true;
        _ZY_OPTION option = engine_filled();
        pack_engine_option(option, on);
        for (std::size_t offset = 0; offset < sizeof(option); offset += 4) {
            SCOPED_TRACE(offset);
            const bool expected =
                std::find(c.offsets.begin(), c.offsets.end(), offset) != c.offsets.end();
            if (expected) {
                EXPECT_EQ(int32_at(base, offset), 0);
                EXPECT_EQ(int32_at(option, offset), 1);
            } else if (!(c.member == &ZyConfiguration::pinyin_correct && offset == 200)) {
                EXPECT_EQ(int32_at(option, offset), int32_at(base, offset));
            }
        }
    }
}

TEST(EngineOptions, RangedValuesArePackedAsTheEngineExpects) {
    struct Case {
        const char* name;
        void (*set)(ZyConfiguration&);
        std::size_t offset;
        int width;
        int want;
    };
    const Case cases[] = {
        {"FuzzyValue 2047",
         [](ZyConfiguration& c) {
             c.fuzzy_value = 2047;
             c.fuzzy_flags = 0x1F3F;
         },
         0, 4, 0x1F3F},
        {"fuzzy flags without FuzzyValue",
         [](ZyConfiguration& c) {
             c.fuzzy_value = 0;
             c.fuzzy_flags = 0x1F3F;
         },
         0, 4, 0},
        {"traditional output", [](ZyConfiguration& c) { c.simplified_output = false; }, 8, 4, 1},
        {"show count 4", [](ZyConfiguration& c) { c.assist_code_match_show_count = 4; }, 180, 4,
         -1},
        {"show count 5", [](ZyConfiguration& c) { c.assist_code_match_show_count = 5; }, 180, 4, 5},
        {"show count 3", [](ZyConfiguration& c) { c.assist_code_match_show_count = 3; }, 180, 4, 3},
        {"AssnLen 9", [](ZyConfiguration& c) { c.association_length = 9; }, 188, 2, 5},
        {"AssnLen 1", [](ZyConfiguration& c) { c.association_length = 1; }, 188, 2, 3},
        {"AssnNum 0", [](ZyConfiguration& c) { c.association_count = 0; }, 190, 2, 1},
        {"AssnNum 3", [](ZyConfiguration& c) { c.association_count = 3; }, 190, 2, 3},
        {"AssnPos 7", [](ZyConfiguration& c) { c.association_position = 7; }, 192, 2, 5},
        {"match start 5", [](ZyConfiguration& c) { c.assist_code_match_start = 5; }, 194, 2, 5},
        {"match start 6", [](ZyConfiguration& c) { c.assist_code_match_start = 6; }, 194, 2, 1},
        {"match start 0", [](ZyConfiguration& c) { c.assist_code_match_start = 0; }, 194, 2, 1},
        {"correction rule 21", [](ZyConfiguration& c) { c.pinyin_correct_rule = 21; }, 200, 2, 21},
        {"correction off",
         [](ZyConfiguration& c) {
             c.pinyin_correct = false;
             c.pinyin_correct_rule = 21;
         },
         200, 2, 0},
        {"assist mode 3", [](ZyConfiguration& c) { c.assist_code_mode = 3; }, 202, 2, 2},
        {"assist mode -1", [](ZyConfiguration& c) { c.assist_code_mode = -1; }, 202, 2, 0},
        {"SchemeType 1", [](ZyConfiguration& c) { c.scheme_type = 1; }, 208, 2, 1},
        {"SchemeType 2", [](ZyConfiguration& c) { c.scheme_type = 2; }, 208, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZyConfiguration configuration;
        c.set(configuration);
        _ZY_OPTION option = engine_filled();
        pack_engine_option(option, configuration);
        EXPECT_EQ(c.width == 4 ? int32_at(option, c.offset) : int16_at(option, c.offset), c.want);
    }
}

TEST(EngineOptions, WubiBlockPacksAfterNormalising) {
    struct Case {
        const char* name;
        void (*set)(ZyWubiSettings&);
        std::size_t offset;
        int width;
        int want;
    };
    const Case cases[] = {
        {"ClearEmptyAfterFour", [](ZyWubiSettings& w) { w.wubi_clear_empty_after_four = true; },
         108, 4, 1},
        {"EncodeSuggest off", [](ZyWubiSettings& w) { w.wubi_encode_suggest = false; }, 112, 4, 0},
        {"UseGBKAll off", [](ZyWubiSettings& w) { w.wubi_use_gbk_all = false; }, 116, 4, 0},
        {"AdjustFrequency", [](ZyWubiSettings& w) { w.wubi_adjust_frequency = true; }, 124, 4, 1},
        {"SingleCharacterOnly", [](ZyWubiSettings& w) { w.wubi_single_character_only = true; }, 132,
         4, 1},
        {"TemporaryPinyin", [](ZyWubiSettings& w) { w.wubi_temporary_pinyin = true; }, 136, 4, 1},
        {"PhraseRequiresFullCode",
         [](ZyWubiSettings& w) { w.wubi_phrase_requires_full_code = true; }, 144, 4, 1},
        {"mixed mode kept", [](ZyWubiSettings&) {}, 206, 2, 1},
        {"mixed mode forced off by temporary pinyin",
         [](ZyWubiSettings& w) { w.wubi_temporary_pinyin = true; }, 206, 2, 0},
        {"encoding 98", [](ZyWubiSettings& w) { w.wubi_encode_scheme = 98; }, 210, 2, 1},
        {"encoding 87", [](ZyWubiSettings& w) { w.wubi_encode_scheme = 87; }, 210, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZyWubiSettings wubi;
        c.set(wubi);
        _ZY_OPTION option = engine_filled();
        pack_wubi_option(option, wubi);
        EXPECT_EQ(c.width == 4 ? int32_at(option, c.offset) : int16_at(option, c.offset), c.want);
        EXPECT_EQ(int32_at(option, 140), 1);
        // The wubi block leaves the pinyin fields to the engine.
        EXPECT_EQ(int32_at(option, 0), static_cast<std::int32_t>(0xA5A5A5A5));
        EXPECT_EQ(int16_at(option, 188), static_cast<std::int16_t>(0xA5A5));
    }
}

TEST(EngineOptions, ClearedAndDefaultRecords) {
    _ZY_OPTION option = engine_filled();
    clear_engine_option(option, false, true, false, true);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&option);
    for (std::size_t offset = 0; offset < sizeof(option); offset += 4) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(int32_at(option, offset), (offset == 12 || offset == 160) ? 1 : 0);
    }

    clear_engine_option(option, true, false, true, false);
    for (std::size_t offset = 0; offset < sizeof(option); offset += 4) {
        SCOPED_TRACE(offset);
        const int want = offset == 0 ? 1799 : (offset == 32 || offset == 68) ? 1 : 0;
        EXPECT_EQ(int32_at(option, offset), want);
    }

    std::memset(&option, 0xA5, sizeof(option));
    default_engine_option(option);
    for (std::size_t offset = 0; offset < sizeof(option); offset += 4) {
        SCOPED_TRACE(offset);
        int want = 0;
        if (offset == 0) want = 1799;
        if (offset == 12 || offset == 32 || offset == 68 || offset == 20 || offset == 28 ||
            offset == 36 || offset == 64 || offset == 104 || offset == 172) {
            want = 1;
        }
        EXPECT_EQ(int32_at(option, offset), want);
    }
    EXPECT_EQ(bytes[247], 0);
}

TEST(EngineOptions, DictionaryFolderNameFallsBackToDict) {
    EXPECT_EQ(dictionary_folder_name(), "dict");
    set_dictionary_folder_name("dict-2");
    EXPECT_EQ(dictionary_folder_name(), "dict-2");
    set_dictionary_folder_name("");
    EXPECT_EQ(dictionary_folder_name(), "dict");
}

}  // namespace
}  // namespace Tesselink::input_engine
