#pragma once

#include <array>
#include <cstddef>

#include "common/host_key_settings.h"
#include "common/ini_binding_preferences.h"

namespace Tesselink::Linux {

// Toolbar items 0 … 10 ("inputMode" … "search"); sets of them are masks with
// bit n for item n.
inline constexpr std::size_t kToolbarItemCount = 11;

// The shortcut of each toolbar item, by item code: what the toolbar tooltips
// show beside the item's name.
using HotkeyTable = std::array<Storage::KeyBinding, kToolbarItemCount>;

// The table the host's key settings give. Items without a shortcut of their own
// (account, double pinyin, toolbox) hold a disabled placeholder; the
// search item is the continuous-speech binding. Pure.
[[nodiscard]] HotkeyTable fill_hotkey_table(const HostKeySettings& keys);

}  // namespace Tesselink::Linux
