// The short texts key bindings are shown as beside menu entries and in tooltips.

#include "common/hotkey_display_name.h"

#include <gtest/gtest.h>

#include <string>

#include "common/utf8.h"

namespace Tesselink {
namespace {

using Storage::KeyBinding;

std::string utf8(const std::u16string& text) {
    return Storage::encode_utf8(text);
}

struct Case {
    const char* name;
    KeyBinding binding;
    std::u16string_view separator;
    const char* want;  // UTF-8
};

void check(const Case& c) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8(hotkey_display_name(c.binding, c.separator)), c.want);
}

TEST(HotkeyDisplayName, BindingsAreWrittenInTheTablesOrder) {
    const Case cases[] = {
        {"disabled, with modifiers and a key", {false, 0x006, 69}, u"+", ""},
        {"disabled, nothing set", {false, 0, 0}, u"+", ""},
        {"Ctrl and Shift", {true, 0x006, 69}, u"+", "Ctrl+Shift+E"},
        {"Ctrl before Alt though Alt is the lower bit", {true, 0x003, 69}, u"+", "Ctrl+Alt+E"},
        {"generic and left Ctrl", {true, 0x012, 65}, u"+", "Ctrl+左 Ctrl+A"},
        {"a key without a name", {true, 0x006, 13}, u"+", "Ctrl+Shift"},
        {"no modifiers, a key without a name", {true, 0, 13}, u"+", ""},
        {"Shift as key and as modifier", {true, 0x004, 16}, u"+", "Shift+Shift"},
        {"Ctrl as key", {true, 0, 17}, u"+", "Ctrl"},
        {"space alone", {true, 0, 32}, u" + ", "空格"},
        {"right Alt and space", {true, 0x040, 32}, u" + ", "右 Alt + 空格"},
        {"the full stop", {true, 0x002, 190}, u"+", "Ctrl+."},
        {"digits", {true, 0x001, 48}, u"+", "Alt+0"},
        {"the last digit", {true, 0x001, 57}, u"+", "Alt+9"},
        {"the last letter", {true, 0x002, 90}, u"+", "Ctrl+Z"},
        {"just past the digits", {true, 0x001, 58}, u"+", "Alt"},
        {"lower-case letter codes have no name", {true, 0x001, 97}, u"+", "Alt"},
        {"just before F1", {true, 0, 111}, u"+", ""},
        {"just past F12", {true, 0, 124}, u"+", ""},
        {"negative key", {true, 0x002, -65}, u"+", "Ctrl"},
        {"modifiers alone: the speech default", {true, 24, 0}, u"+", "左 Ctrl+Win"},
        {"bits outside the table", {true, 0x400 | 0x800 | 0x002, 65}, u"+", "Ctrl+A"},
        {"every bit, in writing order",
         {true, 0x3FF, 65},
         u"+",
         "Ctrl+Fn+左 Ctrl+右 Ctrl+Alt+右 Alt+Shift+右 Shift+Win+右 Win+A"},
        {"an empty separator", {true, 0x006, 69}, u"", "CtrlShiftE"},
        {"a separator of several units", {true, 0x006, 69}, u" ＋ ", "Ctrl ＋ Shift ＋ E"},
    };
    for (const auto& c : cases) check(c);
}

TEST(HotkeyDisplayName, EachModifierBitAloneHasItsName) {
    const Case cases[] = {
        {"Alt", {true, 0x001, 0}, u"+", "Alt"},
        {"Ctrl", {true, 0x002, 0}, u"+", "Ctrl"},
        {"Shift", {true, 0x004, 0}, u"+", "Shift"},
        {"Win", {true, 0x008, 0}, u"+", "Win"},
        {"left Ctrl", {true, 0x010, 0}, u"+", "左 Ctrl"},
        {"right Ctrl", {true, 0x020, 0}, u"+", "右 Ctrl"},
        {"right Alt", {true, 0x040, 0}, u"+", "右 Alt"},
        {"right Shift", {true, 0x080, 0}, u"+", "右 Shift"},
        {"right Win", {true, 0x100, 0}, u"+", "右 Win"},
        {"Fn", {true, 0x200, 0}, u"+", "Fn"},
        {"a bit outside the table", {true, 0x400, 0}, u"+", ""},
    };
    for (const auto& c : cases) check(c);
}

TEST(HotkeyDisplayName, FunctionKeysAreNamedOneToTwelve) {
    for (int number = 1; number <= 12; ++number) {
        SCOPED_TRACE(number);
        const std::string want = "F" + std::to_string(number);
        EXPECT_EQ(utf8(hotkey_display_name({true, 0, 111 + number}, u"+")), want);
        EXPECT_EQ(utf8(hotkey_display_name({true, 0x004, 111 + number}, u"+")), "Shift+" + want);
    }
}

TEST(HotkeyDisplayName, LettersAndDigitsAreThemselves) {
    for (int key = 'A'; key <= 'Z'; ++key) {
        EXPECT_EQ(hotkey_display_name({true, 0, key}, u"+"), std::u16string(1, char16_t(key)));
    }
    for (int key = '0'; key <= '9'; ++key) {
        EXPECT_EQ(hotkey_display_name({true, 0, key}, u"+"), std::u16string(1, char16_t(key)));
    }
}

}  // namespace
}  // namespace Tesselink
