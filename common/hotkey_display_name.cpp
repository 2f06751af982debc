#include "common/hotkey_display_name.h"

#include <cstdint>

namespace Tesselink {
namespace {

struct ModifierName {
    std::int32_t bit;
    std::u16string_view name;
};

// In writing order, which is not the order of the bits.
constexpr ModifierName kModifierNames[] = {
    {0x002, u"Ctrl"}, {0x200, u"Fn"},     {0x010, u"左 Ctrl"}, {0x020, u"右 Ctrl"},
    {0x001, u"Alt"},  {0x040, u"右 Alt"}, {0x004, u"Shift"},   {0x080, u"右 Shift"},
    {0x008, u"Win"},  {0x100, u"右 Win"},
};

// Windows virtual-key codes with a name.
std::u16string key_name(std::int32_t key) {
    if (key == 16) return u"Shift";
    if (key == 17) return u"Ctrl";
    if (key == 32) return u"空格";
    if (key == 190) return u".";
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) {
        return std::u16string(1, static_cast<char16_t>(key));
    }
    if (key >= 112 && key <= 123) {
        const int number = key - 111;
        std::u16string name = u"F";
        if (number >= 10) name += static_cast<char16_t>(u'0' + number / 10);
        name += static_cast<char16_t>(u'0' + number % 10);
        return name;
    }
    return {};
}

}  // namespace

std::u16string hotkey_display_name(const Storage::KeyBinding& binding,
                                   std::u16string_view separator) {
    std::u16string text;
    if (!binding.enabled) return text;
    const auto append = [&](std::u16string_view piece) {
        if (!text.empty()) text += separator;
        text += piece;
    };
    for (const ModifierName& modifier : kModifierNames) {
        if ((binding.modifiers & modifier.bit) != 0) append(modifier.name);
    }
    const std::u16string key = key_name(binding.key);
    if (!key.empty()) append(key);
    return text;
}

}  // namespace Tesselink
