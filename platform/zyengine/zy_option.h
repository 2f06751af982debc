#pragma once

// Records and enumerations that pass between the engine adapter and the typing
// engine: the option record read with GetOption and written back with SetOption,
// the double-pinyin scheme ids and the encode item of a custom scheme. Plain data
// only, little-endian, laid out byte for byte as the engine reads it.

#include <cstddef>
#include <cstdint>

namespace ZY_W {

// Scheme ids of SetShuangPinType. 3-9 are the engine's own tables; 10 takes the
// encode items handed with the call.
enum _ZY_PINYIN_SCHEME_ID : std::int32_t {
    ZY_PINYIN_SCHEME_ABC = 3,
    ZY_PINYIN_SCHEME_MICROSOFT = 4,
    ZY_PINYIN_SCHEME_JIAJIA = 5,
    ZY_PINYIN_SCHEME_ZIGUANG = 6,
    ZY_PINYIN_SCHEME_ZIRANMA = 7,
    ZY_PINYIN_SCHEME_XIAOHE = 8,
    ZY_PINYIN_SCHEME_SOGOU = 9,
    ZY_PINYIN_SCHEME_CUSTOM = 10,
};

// Keyboard types of SetActiveKeyboard.
enum _ZY_KEYBOARD_TYPE : std::int32_t {
    ZY_KEYBOARD_PINYIN = 1,
    ZY_KEYBOARD_NINE_KEY = 2,
    ZY_KEYBOARD_SHUANGPIN = 5,
    ZY_KEYBOARD_SHAPE = 7,
};

// One mapping of a custom double-pinyin scheme (id 10).
struct _ZY_PINYIN_SHUANGPIN_ENCODE_ITEM {
    char text[8];       // pinyin part, at most 7 bytes, zero padded
    char keys[4];       // key codes, at most 3 bytes, zero padded
    std::int32_t kind;  // 0 initial, 1 final, 2 zero-initial syllable, 3 whole syllable
};

static_assert(sizeof(_ZY_PINYIN_SHUANGPIN_ENCODE_ITEM) == 16);
static_assert(offsetof(_ZY_PINYIN_SHUANGPIN_ENCODE_ITEM, text) == 0);
static_assert(offsetof(_ZY_PINYIN_SHUANGPIN_ENCODE_ITEM, keys) == 8);
static_assert(offsetof(_ZY_PINYIN_SHUANGPIN_ENCODE_ITEM, kind) == 12);

// The engine's option record. Switches are 0 or 1. Fields named reserved_N hold
// whatever GetOption returned and are written back untouched; fields named
// constant_N are set by the adapter to fixed values whose meaning is the engine's.
struct _ZY_OPTION {
    std::int32_t fuzzy_flags;  // fuzzy-syllable mask, 0 when fuzzy matching is off
    std::int32_t reserved_4;
    std::int32_t traditional_output;
    std::int32_t pinyin_correct;
    std::int32_t reserved_16;
    std::int32_t adjust_context;
    std::int32_t name_mode;
    std::int32_t association;
    std::int32_t english_association;
    std::int32_t cloud;
    std::int32_t adjust_frequency;
    std::int32_t fuzzy_smart;
    std::int32_t special_phrases;
    std::int32_t reserved_52;
    std::int32_t assist_code;
    std::int32_t assist_code_show_tip;
    std::int32_t association_2;          // second copy of the association switch
    std::int32_t english_association_2;  // second copy of the English-association switch
    std::int32_t english_symbols;
    std::int32_t reserved_76;
    std::int32_t session_flag;  // zeroed by the session right before SetOption
    std::int32_t save_new_phrase;
    std::int32_t shuangpin_super_jianpin;
    std::int32_t shuangpin_use_quanpin;
    std::int32_t constant_96;
    std::int32_t fuzzy_tip;
    std::int32_t constant_104;
    std::int32_t wubi_clear_empty_after_four;
    std::int32_t wubi_encode_suggest;
    std::int32_t wubi_use_gbk_all;
    std::int32_t reserved_120;
    std::int32_t wubi_adjust_frequency;
    std::int32_t reserved_128;
    std::int32_t wubi_single_character_only;
    std::int32_t wubi_temporary_pinyin;
    std::int32_t constant_140;
    std::int32_t wubi_phrase_requires_full_code;
    std::int32_t reserved_148;
    std::int32_t reserved_152;
    std::int32_t reserved_156;
    std::int32_t chinese_english_mix;
    std::int32_t name_mode_2;  // second copy of the name-mode switch
    std::int32_t constant_168;
    std::int32_t constant_172;
    std::int32_t reserved_176;
    std::int32_t assist_code_match_show_count;  // 3 or 5, -1 for the engine's choice
    std::int16_t reserved_184;
    std::int16_t constant_186;
    std::int16_t association_length;
    std::int16_t association_count;
    std::int16_t association_position;
    std::int16_t assist_code_match_start;
    std::int16_t reserved_196;
    std::int16_t reserved_198;
    std::int16_t pinyin_correct_rule;  // correction bit set, 0 when correction is off
    std::int16_t assist_code_mode;
    std::int16_t constant_204;
    std::int16_t wubi_mixed_mode;
    std::int16_t scheme_type;
    std::int16_t wubi_98;  // 1 for the 98 wubi encoding, 0 for 86
    std::int32_t shuangpin_show_quanpin;
    std::int32_t reserved_216[8];
};

static_assert(sizeof(_ZY_OPTION) == 248);
static_assert(offsetof(_ZY_OPTION, fuzzy_flags) == 0);
static_assert(offsetof(_ZY_OPTION, traditional_output) == 8);
static_assert(offsetof(_ZY_OPTION, pinyin_correct) == 12);
static_assert(offsetof(_ZY_OPTION, adjust_context) == 20);
static_assert(offsetof(_ZY_OPTION, name_mode) == 24);
static_assert(offsetof(_ZY_OPTION, association) == 28);
static_assert(offsetof(_ZY_OPTION, english_association) == 32);
static_assert(offsetof(_ZY_OPTION, cloud) == 36);
static_assert(offsetof(_ZY_OPTION, adjust_frequency) == 40);
static_assert(offsetof(_ZY_OPTION, fuzzy_smart) == 44);
static_assert(offsetof(_ZY_OPTION, special_phrases) == 48);
static_assert(offsetof(_ZY_OPTION, assist_code) == 56);
static_assert(offsetof(_ZY_OPTION, assist_code_show_tip) == 60);
static_assert(offsetof(_ZY_OPTION, association_2) == 64);
static_assert(offsetof(_ZY_OPTION, english_association_2) == 68);
static_assert(offsetof(_ZY_OPTION, english_symbols) == 72);
static_assert(offsetof(_ZY_OPTION, session_flag) == 80);
static_assert(offsetof(_ZY_OPTION, save_new_phrase) == 84);
static_assert(offsetof(_ZY_OPTION, shuangpin_super_jianpin) == 88);
static_assert(offsetof(_ZY_OPTION, shuangpin_use_quanpin) == 92);
static_assert(offsetof(_ZY_OPTION, constant_96) == 96);
static_assert(offsetof(_ZY_OPTION, fuzzy_tip) == 100);
static_assert(offsetof(_ZY_OPTION, constant_104) == 104);
static_assert(offsetof(_ZY_OPTION, wubi_clear_empty_after_four) == 108);
static_assert(offsetof(_ZY_OPTION, wubi_encode_suggest) == 112);
static_assert(offsetof(_ZY_OPTION, wubi_use_gbk_all) == 116);
static_assert(offsetof(_ZY_OPTION, wubi_adjust_frequency) == 124);
static_assert(offsetof(_ZY_OPTION, wubi_single_character_only) == 132);
static_assert(offsetof(_ZY_OPTION, wubi_temporary_pinyin) == 136);
static_assert(offsetof(_ZY_OPTION, constant_140) == 140);
static_assert(offsetof(_ZY_OPTION, wubi_phrase_requires_full_code) == 144);
static_assert(offsetof(_ZY_OPTION, chinese_english_mix) == 160);
static_assert(offsetof(_ZY_OPTION, name_mode_2) == 164);
static_assert(offsetof(_ZY_OPTION, constant_168) == 168);
static_assert(offsetof(_ZY_OPTION, constant_172) == 172);
static_assert(offsetof(_ZY_OPTION, assist_code_match_show_count) == 180);
static_assert(offsetof(_ZY_OPTION, constant_186) == 186);
static_assert(offsetof(_ZY_OPTION, association_length) == 188);
static_assert(offsetof(_ZY_OPTION, association_count) == 190);
static_assert(offsetof(_ZY_OPTION, association_position) == 192);
static_assert(offsetof(_ZY_OPTION, assist_code_match_start) == 194);
static_assert(offsetof(_ZY_OPTION, pinyin_correct_rule) == 200);
static_assert(offsetof(_ZY_OPTION, assist_code_mode) == 202);
static_assert(offsetof(_ZY_OPTION, constant_204) == 204);
static_assert(offsetof(_ZY_OPTION, wubi_mixed_mode) == 206);
static_assert(offsetof(_ZY_OPTION, scheme_type) == 208);
static_assert(offsetof(_ZY_OPTION, wubi_98) == 210);
static_assert(offsetof(_ZY_OPTION, shuangpin_show_quanpin) == 212);

}  // namespace ZY_W
