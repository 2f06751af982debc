/*
 * Builds the toolbar's shortcut table from the host's key settings in one expression, without
 * keeping any state.
 */
#include "skin/hotkey_table.h"

#include <cstdint>

namespace Tesselink::Linux {
namespace {

constexpr std::int32_t kShift = 4;
constexpr std::int32_t kCtrl = 2;
// Modifiers are bits, so both together are 2 | 4 = 6.
constexpr std::int32_t kCtrlShift = kCtrl | kShift;
// A modifier-only left Ctrl+Win that stays disabled: the item has no shortcut.
constexpr Storage::KeyBinding kNoShortcut{false, 24, 0};
constexpr std::int32_t kSpaceKey = 32;
constexpr std::int32_t kFullStopKey = 190;

}  // namespace

HotkeyTable fill_hotkey_table(const HostKeySettings& keys) {
    // Rows are enabled flag, modifiers and key, and a row's position is its item code, so moving
    // one gives its shortcut to another item. In the first row a key of zero means disabled.
    return HotkeyTable{{
        {keys.switch_chi_eng_input != 0, 0, keys.switch_chi_eng_input},
        {keys.full_half_enabled, kShift, kSpaceKey},
        {keys.full_half_enabled, kCtrl, kFullStopKey},
        kNoShortcut,
        {keys.show_soft_keyboard_enabled, kCtrlShift, keys.show_soft_keyboard_key},
        {keys.manage_skin_enabled, kCtrlShift, keys.manage_skin_key},
        {keys.exe_symbol_enabled, kCtrlShift, keys.exe_symbol_key},
        kNoShortcut,
        {keys.trad_input_enabled, kCtrlShift, keys.trad_input_key},
        kNoShortcut,
        keys.speech_continuous,
    }};
}

}  // namespace Tesselink::Linux
