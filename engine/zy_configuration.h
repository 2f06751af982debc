#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Tesselink::input_engine {

// The wubi option group, handed to the engine as one block.
struct ZyWubiSettings {
    std::int32_t wubi_encode_scheme = 86;  // 86 or 98
    bool wubi_use_gbk_all = true;
    bool wubi_mixed_mode = true;
    bool wubi_temporary_pinyin = false;
    bool wubi_adjust_frequency = false;
    bool wubi_four_code_unique_commit = true;
    bool wubi_five_code_commit = false;
    bool wubi_encode_suggest = true;
    bool wubi_clear_empty_after_four = false;
    bool wubi_single_character_only = false;
    bool wubi_phrase_requires_full_code = false;

    friend bool operator==(const ZyWubiSettings&, const ZyWubiSettings&) = default;
};

// The engine configuration read from the preference group "Base". A
// default-constructed record holds what an empty group gives.
struct ZyConfiguration {
    std::int32_t input_method_type = 0;    // 0 pinyin, 1 wubi
    std::int32_t scheme_kind = 0;          // 0 full pinyin, 2 double pinyin, 3 wubi
    std::int32_t shuangpin_type = 3;       // as stored
    std::int32_t shuangpin_scheme_id = 3;  // shuangpin_type when it is a known scheme, else 3
    bool shuangpin_super_jianpin = false;
    bool shuangpin_use_quanpin = false;
    bool shuangpin_show_quanpin = false;
    bool assist_code = false;
    std::int32_t assist_code_id = 0;
    std::int32_t assist_code_mode = 0;
    bool assist_code_exchange_candidates = false;
    bool assist_code_phrase_first = false;
    bool assist_code_show_tip = false;
    std::int32_t assist_code_match_start = 1;
    std::int32_t assist_code_match_show_count = -1;
    bool assist_code_builtin_one = false;
    bool pinyin_correct = true;
    std::int32_t pinyin_correct_rule = 63;  // correction bit set
    std::int32_t fuzzy_value = 0;           // fuzzy switch bit set
    std::uint32_t fuzzy_flags = 0;          // the engine's fuzzy mask of fuzzy_value
    bool english_association = true;
    bool chinese_english_mix = true;
    bool fuzzy_tip = false;
    bool fuzzy_smart = false;
    bool association = true;
    std::int32_t association_count = 2;
    std::int32_t association_position = 2;
    std::int32_t association_length = 4;
    bool cloud = true;
    bool neural_candidates = true;
    std::int32_t scheme_type = 0;
    bool name_mode = false;
    std::int32_t name_mode_value = 0;  // Windows virtual-key code of the trigger
    bool adjust_frequency = true;
    bool save_new_phrase = false;
    bool adjust_context = true;
    bool special_phrases = true;
    std::int32_t initial_language = 0;
    std::int32_t initial_full_width_symbol = 0;
    bool english_symbols_under_chinese = false;
    bool english_symbols = false;
    bool simplified_output = true;
    ZyWubiSettings wubi_settings;

    friend bool operator==(const ZyConfiguration&, const ZyConfiguration&) = default;
};

// Entries of the group "Base", by entry name.
class ZyConfigurationSource {
public:
    virtual ~ZyConfigurationSource() = default;
    // The entry's integer, 0 when it cannot be read, fallback when it is missing.
    [[nodiscard]] virtual int integer(std::string_view name, int fallback) const = 0;
    // The entry's text, empty when it cannot be read, fallback when it is missing.
    [[nodiscard]] virtual std::u16string text(std::string_view name,
                                              std::u16string_view fallback) const = 0;
};

// Reads the 50 engine entries, applies defaults, clamps ranges and derives the
// values the engine needs. Never fails.
[[nodiscard]] ZyConfiguration load_configuration(const ZyConfigurationSource& source);

}  // namespace Tesselink::input_engine
