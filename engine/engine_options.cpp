#include "engine/engine_options.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "engine/zy_option_packing.h"

namespace Tesselink::input_engine {
namespace {

constexpr std::array<int, 11> kShuangpinTypes = {3, 4, 5, 6, 7, 8, 9, 10, 201, 202, 203};
constexpr std::array<int, 11> kFuzzyFlags = {1, 2, 4, 8, 16, 32, 256, 512, 1024, 2048, 4096};
constexpr int kCorrectionFlagCount = 6;
constexpr std::int32_t kDefaultFuzzyMask = 1799;
constexpr int kWubi98 = 98;
constexpr int kWubi86 = 86;

struct Correction {
    unsigned flag;
    std::string_view spelling;
    std::string_view replacement;
};

// Tried in this order at every position: nmg must win over its own tail mg.
constexpr std::array<Correction, 6> kCorrections = {{
    {4, "nmg", "ng"},
    {1, "gn", "ng"},
    {2, "mg", "ng"},
    {8, "iou", "iu"},
    {16, "uei", "ui"},
    {32, "uen", "un"},
}};

std::string& folder_name() {
    static std::string name;
    return name;
}

std::int32_t flag(bool value) {
    return value ? 1 : 0;
}

std::int16_t short_value(int value) {
    return static_cast<std::int16_t>(value);
}

}  // namespace

int keyboard_type_for_scheme(const std::string& name) {
    if (name == "nine_key_pinyin") return ZY_W::ZY_KEYBOARD_NINE_KEY;
    if (name == "wubi86" || name == "wubi" || name == "cangjie5" || name == "cangjie") {
        return ZY_W::ZY_KEYBOARD_SHAPE;
    }
    if (name == "double_pinyin" || name == "shuangpin") return ZY_W::ZY_KEYBOARD_SHUANGPIN;
    return ZY_W::ZY_KEYBOARD_PINYIN;
}

std::string scheme_name_for_kind(int kind) {
    if (kind == 2) return "double_pinyin";
    if (kind == 3) return "wubi86";
    return "luna_pinyin";
}

int engine_scheme_id(int id) {
    if (id >= ZY_W::ZY_PINYIN_SCHEME_ABC && id <= ZY_W::ZY_PINYIN_SCHEME_CUSTOM) return id;
    if (id >= 201 && id <= 203) return ZY_W::ZY_PINYIN_SCHEME_CUSTOM;
    return ZY_W::ZY_PINYIN_SCHEME_ABC;
}

int shuangpin_type_index(int id) {
    const auto found = std::find(kShuangpinTypes.begin(), kShuangpinTypes.end(), id);
    return found == kShuangpinTypes.end() ? 0 : static_cast<int>(found - kShuangpinTypes.begin());
}

int shuangpin_type_at(int position) {
    if (position < 0 || position >= shuangpin_type_count()) return ZY_W::ZY_PINYIN_SCHEME_ABC;
    return kShuangpinTypes[static_cast<std::size_t>(position)];
}

int shuangpin_type_count() {
    return static_cast<int>(kShuangpinTypes.size());
}

int builtin_scheme_id_at(int position) {
    if (position < 0 || position > 6) return ZY_W::ZY_PINYIN_SCHEME_ZIRANMA;
    return ZY_W::ZY_PINYIN_SCHEME_ABC + position;
}

int fuzzy_flag_at(int position) {
    if (position < 0 || position >= fuzzy_flag_count()) return 0;
    return kFuzzyFlags[static_cast<std::size_t>(position)];
}

int fuzzy_flag_count() {
    return static_cast<int>(kFuzzyFlags.size());
}

int correction_flag_at(int position) {
    if (position < 0 || position >= kCorrectionFlagCount) return 0;
    return 1 << position;
}

int correction_flag_count() {
    return kCorrectionFlagCount;
}

std::string correct_pinyin_spelling(const std::string& text, unsigned flags) {
    std::string out;
    out.reserve(text.size());
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto rule = std::find_if(
            kCorrections.begin(), kCorrections.end(), [&](const Correction& correction) {
                return (flags & correction.flag) != 0 && rest.starts_with(correction.spelling);
            });
        if (rule != kCorrections.end()) {
            out.append(rule->replacement);
            rest.remove_prefix(rule->spelling.size());
        } else {
            out.push_back(rest.front());
            rest.remove_prefix(1);
        }
    }
    return out;
}

ZyWubiSettings normalise_wubi_options(ZyWubiSettings wubi) {
    if (wubi.wubi_encode_scheme != kWubi98) wubi.wubi_encode_scheme = kWubi86;
    if (wubi.wubi_temporary_pinyin || wubi.wubi_clear_empty_after_four ||
        wubi.wubi_single_character_only) {
        wubi.wubi_mixed_mode = false;
    }
    return wubi;
}

bool wubi_options_equal(const ZyWubiSettings& a, const ZyWubiSettings& b) {
    return a == b;
}

void pack_engine_option(ZY_W::_ZY_OPTION& option, const ZyConfiguration& c) {
    option.fuzzy_flags = c.fuzzy_value != 0 ? static_cast<std::int32_t>(c.fuzzy_flags) : 0;
    option.traditional_output = flag(!c.simplified_output);
    option.pinyin_correct = flag(c.pinyin_correct);
    option.adjust_context = flag(c.adjust_context);
    option.name_mode = flag(c.name_mode);
    option.association = flag(c.association);
    option.english_association = flag(c.english_association);
    option.cloud = flag(c.cloud);
    option.adjust_frequency = flag(c.adjust_frequency);
    option.fuzzy_smart = flag(c.fuzzy_smart);
    option.special_phrases = flag(c.special_phrases);
    option.assist_code = flag(c.assist_code);
    option.assist_code_show_tip = flag(c.assist_code_show_tip);
    option.association_2 = flag(c.association);
    option.english_association_2 = flag(c.english_association);
    option.english_symbols = flag(c.english_symbols);
    option.session_flag = 0;
    option.save_new_phrase = flag(c.save_new_phrase);
    option.shuangpin_super_jianpin = flag(c.shuangpin_super_jianpin);
    option.shuangpin_use_quanpin = flag(c.shuangpin_use_quanpin);
    option.constant_96 = 0;
    option.fuzzy_tip = flag(c.fuzzy_tip);
    option.constant_104 = 1;
    option.chinese_english_mix = flag(c.chinese_english_mix);
    option.name_mode_2 = flag(c.name_mode);
    option.constant_168 = 1;
    option.constant_172 = 1;
    option.assist_code_match_show_count =
        (c.assist_code_match_show_count == 3 || c.assist_code_match_show_count == 5)
            ? c.assist_code_match_show_count
            : -1;
    option.constant_186 = 512;
    option.association_length = short_value(std::clamp(c.association_length, 3, 5));
    option.association_count = short_value(std::clamp(c.association_count, 1, 3));
    option.association_position = short_value(std::clamp(c.association_position, 2, 5));
    option.assist_code_match_start =
        short_value((c.assist_code_match_start >= 1 && c.assist_code_match_start <= 5)
                        ? c.assist_code_match_start
                        : 1);
    option.pinyin_correct_rule = short_value(c.pinyin_correct ? c.pinyin_correct_rule : 0);
    option.assist_code_mode = short_value(std::clamp(c.assist_code_mode, 0, 2));
    option.constant_204 = 200;
    option.scheme_type = short_value(c.scheme_type == 1 ? 1 : 0);
    option.shuangpin_show_quanpin = flag(c.shuangpin_show_quanpin);
}

void pack_wubi_option(ZY_W::_ZY_OPTION& option, const ZyWubiSettings& settings) {
    const ZyWubiSettings wubi = normalise_wubi_options(settings);
    option.wubi_clear_empty_after_four = flag(wubi.wubi_clear_empty_after_four);
    option.wubi_encode_suggest = flag(wubi.wubi_encode_suggest);
    option.wubi_use_gbk_all = flag(wubi.wubi_use_gbk_all);
    option.wubi_adjust_frequency = flag(wubi.wubi_adjust_frequency);
    option.wubi_single_character_only = flag(wubi.wubi_single_character_only);
    option.wubi_temporary_pinyin = flag(wubi.wubi_temporary_pinyin);
    option.constant_140 = 1;
    option.wubi_phrase_requires_full_code = flag(wubi.wubi_phrase_requires_full_code);
    option.wubi_mixed_mode = short_value(flag(wubi.wubi_mixed_mode));
    option.wubi_98 = short_value(wubi.wubi_encode_scheme == kWubi98 ? 1 : 0);
}

void clear_engine_option(ZY_W::_ZY_OPTION& option, bool fuzzy_defaults, bool correction,
                         bool english_association, bool mix) {
    std::memset(&option, 0, sizeof(option));
    option.pinyin_correct = flag(correction);
    option.english_association = flag(english_association);
    option.english_association_2 = flag(english_association);
    option.chinese_english_mix = flag(mix);
    if (fuzzy_defaults) option.fuzzy_flags = kDefaultFuzzyMask;
}

void default_engine_option(ZY_W::_ZY_OPTION& option) {
    clear_engine_option(option, true, true, true, false);
    option.adjust_context = 1;
    option.association = 1;
    option.cloud = 1;
    option.association_2 = 1;
    option.constant_104 = 1;
    option.constant_172 = 1;
}

std::string dictionary_folder_name() {
    const std::string& name = folder_name();
    return name.empty() ? std::string("dict") : name;
}

void set_dictionary_folder_name(const std::string& name) {
    folder_name() = name;
}

}  // namespace Tesselink::input_engine
