#include "skin/hotkey_table.h"

#include <gtest/gtest.h>

namespace Tesselink::Linux {
namespace {

using Storage::KeyBinding;

TEST(HotkeyTable, DefaultKeySettingsGiveEachItemItsShortcut) {
    const HotkeyTable want{{
        {true, 0, 16},   // input mode: Shift alone
        {true, 4, 32},   // half/full width: Shift+Space
        {true, 2, 190},  // punctuation: Ctrl+.
        {false, 24, 0},  // account
        {true, 6, 75},   // soft keyboard: Ctrl+Shift+K
        {true, 6, 69},   // skin manager: Ctrl+Shift+E
        {false, 6, 90},  // symbols: Ctrl+Shift+Z, off by default
        {false, 24, 0},  // double pinyin
        {true, 6, 70},   // simplified/traditional: Ctrl+Shift+F
        {false, 24, 0},  // toolbox
        {true, 24, 0},   // voice input: the continuous-speech binding
    }};
    EXPECT_EQ(fill_hotkey_table(HostKeySettings{}), want);
}

TEST(HotkeyTable, SettingsChangeOnlyTheirOwnEntries) {
    struct Case {
        const char* name;
        void (*change)(HostKeySettings&);
        std::size_t entry;
        KeyBinding want;
        std::size_t second_entry;  // kToolbarItemCount when only one changes
        KeyBinding second_want;
    };
    const Case cases[] = {
        {"input-mode key 0 disables it",
         [](auto& k) { k.switch_chi_eng_input = 0; },
         0,
         {false, 0, 0},
         kToolbarItemCount,
         {}},
        {"input-mode key Ctrl",
         [](auto& k) { k.switch_chi_eng_input = 17; },
         0,
         {true, 0, 17},
         kToolbarItemCount,
         {}},
        {"full/half off disables both width and punctuation",
         [](auto& k) { k.full_half_enabled = false; },
         1,
         {false, 4, 32},
         2,
         {false, 2, 190}},
        {"soft keyboard key",
         [](auto& k) { k.show_soft_keyboard_key = 76; },
         4,
         {true, 6, 76},
         kToolbarItemCount,
         {}},
        {"soft keyboard off",
         [](auto& k) { k.show_soft_keyboard_enabled = false; },
         4,
         {false, 6, 75},
         kToolbarItemCount,
         {}},
        {"skin manager off",
         [](auto& k) { k.manage_skin_enabled = false; },
         5,
         {false, 6, 69},
         kToolbarItemCount,
         {}},
        {"symbols on with Q",
         [](auto& k) {
             k.exe_symbol_enabled = true;
             k.exe_symbol_key = 81;
         },
         6,
         {true, 6, 81},
         kToolbarItemCount,
         {}},
        {"traditional off",
         [](auto& k) { k.trad_input_enabled = false; },
         8,
         {false, 6, 70},
         kToolbarItemCount,
         {}},
        {"speech binding copied whole",
         [](auto& k) {
             k.speech_continuous = {false, 3, 0x41};
         },
         10,
         {false, 3, 0x41},
         kToolbarItemCount,
         {}},
        {"unrelated keys change nothing",
         [](auto& k) {
             k.screen_capture_key = 66;
             k.exe_config_enabled = true;
             k.speech_hold = {true, 1, 2};
         },
         kToolbarItemCount,
         {},
         kToolbarItemCount,
         {}},
    };
    const HotkeyTable defaults = fill_hotkey_table(HostKeySettings{});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostKeySettings keys;
        c.change(keys);
        HotkeyTable want = defaults;
        if (c.entry < kToolbarItemCount) want[c.entry] = c.want;
        if (c.second_entry < kToolbarItemCount) want[c.second_entry] = c.second_want;
        EXPECT_EQ(fill_hotkey_table(keys), want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
