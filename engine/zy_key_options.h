#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace Tesselink::input_engine {

// Key-behaviour options of the host runtime. Key codes are Windows virtual-key
// codes. A default-constructed record holds what empty preferences give.
struct ZyKeyOptions {
    bool alternate_scheme = false;
    bool character_select = false;
    std::int32_t switch_chinese_english_key = 16;  // Shift
    bool commit_chinese_result = true;
    bool full_half_switch = true;
    std::int32_t turn_page_keys = 7;
    std::int32_t select_second_third_keys = 2;
    std::int32_t commit_word_by_phrase = 0;
    std::int32_t quick_delete_phrase = 2;
    std::int32_t number_select = 1;
    std::int32_t numpad_select = 0;
    std::int32_t fix_position_modifier = 0;
    std::int32_t smart_enumeration_comma = 0;
    std::int32_t smart_period = 1;
    std::int32_t smart_auto_complete = 0;
    std::int32_t exe_symbol = 0;
    std::int32_t exe_symbol_key = 90;  // Z
    std::int32_t quick_switch = 1;
    std::int32_t quick_switch_key = 222;  // the quote key
    std::int32_t touch_keyboard_layout = 0;
    bool page_and_enter = false;
    bool select_and_enter = false;

    friend bool operator==(const ZyKeyOptions&, const ZyKeyOptions&) = default;
};

// Reads a full preference key ("Group/Entry") and returns its value, or the
// fallback when the key is missing.
using KeyOptionReader = std::function<int(std::string_view key, int fallback)>;

// Builds the options through reader. An empty reader throws std::bad_function_call.
[[nodiscard]] ZyKeyOptions read_key_options(const KeyOptionReader& reader);

}  // namespace Tesselink::input_engine
