#pragma once

#include <string>
#include <string_view>

#include "common/ini_binding_preferences.h"

namespace Tesselink {

// The text shown for a key binding beside a menu entry or in a toolbar tooltip: the
// names of its modifiers in a fixed order ("Ctrl", "Fn", "左 Ctrl", "右 Ctrl", "Alt",
// "右 Alt", "Shift", "右 Shift", "Win", "右 Win"), then the key's name, joined by
// `separator`. Empty for a disabled binding; unknown modifier bits and keys without a
// name add nothing.
[[nodiscard]] std::u16string hotkey_display_name(const Storage::KeyBinding& binding,
                                                 std::u16string_view separator);

}  // namespace Tesselink
