#pragma once

#include <cstdint>

#include "common/binding_preferences.h"
#include "common/ini_binding_preferences.h"

namespace Tesselink::Linux {

// The host's keyboard settings with their defaults; a plain value.
struct HostKeySettings {
    Storage::KeyBinding speech_continuous{true, 24, 0};
    Storage::KeyBinding speech_hold{false, 32, 0};
    bool quick_clipboard_enabled = true;
    std::int32_t quick_clipboard_key = 86;  // V
    std::int32_t quick_del_phrase = 2;
    bool num_sel_item = true;
    bool show_status_bar_enabled = false;
    std::int32_t show_status_bar_key = 83;  // S
    bool asr_double_ctrl_enabled = true;
    std::int32_t asr_double_ctrl_max_interval_ms = 350;
    bool full_half_enabled = true;
    bool trad_input_enabled = true;
    std::int32_t trad_input_key = 70;  // F
    std::int32_t switch_chi_eng_input = 16;
    bool screen_capture_enabled = true;
    std::int32_t screen_capture_key = 88;  // X
    bool exe_config_enabled = false;
    std::int32_t exe_config_key = 67;  // C
    bool exe_symbol_enabled = false;
    std::int32_t exe_symbol_key = 90;  // Z
    bool manage_skin_enabled = true;
    std::int32_t manage_skin_key = 69;  // E
    bool show_soft_keyboard_enabled = true;
    std::int32_t show_soft_keyboard_key = 75;  // K

    bool operator==(const HostKeySettings&) const = default;
};

// Defaults, overridden by what prefs hold; out-of-range numbers fall back to
// their defaults. Invalid prefs give the defaults.
[[nodiscard]] HostKeySettings read_host_key_settings(const BindingPreferences& prefs);

}  // namespace Tesselink::Linux
