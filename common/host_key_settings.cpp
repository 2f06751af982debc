#include "common/host_key_settings.h"

#include <algorithm>
#include <string>

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kKeyGroup = "Key/";

struct Shortcut {
    const char* name;
    bool HostKeySettings::*enabled;
    std::int32_t HostKeySettings::*key;
};

constexpr Shortcut kShortcuts[] = {
    {"QuickClipboard", &HostKeySettings::quick_clipboard_enabled,
     &HostKeySettings::quick_clipboard_key},
    {"ShowStatusBar", &HostKeySettings::show_status_bar_enabled,
     &HostKeySettings::show_status_bar_key},
    {"TradInput", &HostKeySettings::trad_input_enabled, &HostKeySettings::trad_input_key},
    {"ScreenCapture", &HostKeySettings::screen_capture_enabled,
     &HostKeySettings::screen_capture_key},
    {"ExeConfig", &HostKeySettings::exe_config_enabled, &HostKeySettings::exe_config_key},
    {"ExeSymbol", &HostKeySettings::exe_symbol_enabled, &HostKeySettings::exe_symbol_key},
    {"ManageSkin", &HostKeySettings::manage_skin_enabled, &HostKeySettings::manage_skin_key},
    {"ShowSoftKeyboard", &HostKeySettings::show_soft_keyboard_enabled,
     &HostKeySettings::show_soft_keyboard_key},
};

std::string key_of(std::string_view name) {
    return std::string(kKeyGroup) + std::string(name);
}

}  // namespace

HostKeySettings read_host_key_settings(const BindingPreferences& prefs) {
    HostKeySettings s;
    if (!prefs.valid()) return s;
    for (const Shortcut& shortcut : kShortcuts) {
        // Enable flags are stored as numbers: a text "true" reads as 0.
        bool& enabled = s.*shortcut.enabled;
        enabled =
            prefs.integer(key_of(std::string("Enable") + shortcut.name), enabled ? 1 : 0) != 0;
        std::int32_t& key = s.*shortcut.key;
        key = prefs.key_code(key_of(std::string(shortcut.name) + "Value"), key);
    }
    s.quick_del_phrase = std::clamp(prefs.integer(key_of("QuickDelPhrase"), 2), 0, 2);
    s.num_sel_item = prefs.integer(key_of("NumSelItem"), 1) != 0;
    s.asr_double_ctrl_enabled = prefs.integer(key_of("EnableAsrDoubleCtrlHotkey"), 1) != 0;
    const int interval = prefs.integer(key_of("AsrDoubleCtrlMaxIntervalMs"), 350);
    s.asr_double_ctrl_max_interval_ms = interval >= 120 && interval <= 1200 ? interval : 350;
    s.full_half_enabled = prefs.integer(key_of("EnableFullHalf"), 1) != 0;
    const int switch_key = prefs.key_code(key_of("SwitchChiEngInput"), 16);
    s.switch_chi_eng_input =
        switch_key == 0 || switch_key == 16 || switch_key == 17 ? switch_key : 16;
    Storage::read_key_binding(prefs, "Speech/Continuous", s.speech_continuous);
    Storage::read_key_binding(prefs, "Speech/Hold", s.speech_hold);
    return s;
}

}  // namespace Tesselink::Linux
