/*
 * Chooses the tooltip for one toolbar item by trying sources in a fixed order: the notice that the
 * item is unavailable, an override from the drawing context, fixed text for a few codes, the
 * skin's own label, and last a standard name. The first source that applies wins. Most names then
 * pass through the hotkey step, which adds the key combination in parentheses when the item has an
 * enabled binding.
 */
#include "skin/toolbar_tooltip.h"

#include "common/hotkey_display_name.h"
#include "skin/toolbar_layout.h"

namespace Tesselink::Linux {
namespace {

constexpr char16_t kSkinFunctionUnavailable[] = u"皮肤功能（暂不可用）";
constexpr char16_t kEditUnavailable[] = u"自定义状态栏（暂不可用）";
constexpr char16_t kAccountUnavailable[] = u"账号（暂不可用）";
constexpr char16_t kSoftKeyboardUnavailable[] = u"软键盘（暂不可用）";
constexpr char16_t kSymbolsUnavailable[] = u"符号面板（暂不可用）";
constexpr char16_t kToolboxUnavailable[] = u"工具箱（暂不可用）";
constexpr char16_t kEdit[] = u"自定义状态栏";
constexpr char16_t kVoice[] = u"语音输入";
constexpr char16_t kHalfWidth[] = u"半角";
constexpr char16_t kFullWidth[] = u"全角";
constexpr char16_t kInputMode[] = u"中/英文";
constexpr char16_t kPunctuation[] = u"中/英文标点";
constexpr char16_t kSoftKeyboard[] = u"软键盘";
constexpr char16_t kSkinManager[] = u"打开皮肤管理";
constexpr char16_t kSymbols[] = u"打开符号面板";
constexpr char16_t kDoublePinyin[] = u"全/双拼";
constexpr char16_t kSimplifiedTraditional[] = u"简/繁体";
constexpr char16_t kToolbox[] = u"工具箱";
// Skins label their help button so; the system's own name is more useful.
constexpr char16_t kIgnoredSkinText[] = u"帮助";
constexpr char16_t kUnnamedHotkey[] = u"未设置";
constexpr char16_t kHotkeySeparator[] = u" + ";

// The unavailable text, or nothing when the item is available for a tooltip.
const char16_t* unavailable_text(const ToolbarDrawContext& context, bool editable,
                                 std::int32_t code, std::int32_t widget) {
    // Null lets `toolbar_tooltip` go on to the other sources. Codes 4, 6 and 9 depend on the
    // panels; code 3 is unavailable in every state.
    switch (code) {
        case 0:
        case 1:
        case 2:
        case 5:
        case 7:
        case 8:
        case 10:
            return nullptr;
        case 4:
            return context.panels_available ? nullptr : kSoftKeyboardUnavailable;
        case 6:
            return context.panels_available ? nullptr : kSymbolsUnavailable;
        case 9:
            return context.panels_available ? nullptr : kToolboxUnavailable;
        case 3:
            return kAccountUnavailable;
        case kToolbarEditItem:
            return context.panels_available && editable ? nullptr : kEditUnavailable;
        // The test for a positive widget keeps an unset id of 0 from matching a `skin_feature_id`
        // that is 0 as well.
        case kToolbarDecorationItem:
            // The skin's own function needs no panel to be shown.
            return widget > 0 && widget == context.skin_feature_id ? nullptr
                                                                   : kSkinFunctionUnavailable;
        default:
            return kSkinFunctionUnavailable;
    }
}

}  // namespace

std::u16string append_hotkey_hint(const HotkeyTable& hotkeys, std::int32_t code,
                                  std::u16string text) {
    // Item codes double as indexes into the hotkey table; one outside it simply gets no hint.
    if (code < 0 || code >= std::int32_t(hotkeys.size())) return text;
    const Storage::KeyBinding& binding = hotkeys[std::size_t(code)];
    if (!binding.enabled) return text;
    std::u16string name = hotkey_display_name(binding, kHotkeySeparator);
    // An enabled binding without a display name still gets a hint, as in "软键盘 (未设置)".
    if (name.empty()) name = kUnnamedHotkey;
    text += u" (";
    text += name;
    text += u")";
    return text;
}

std::u16string toolbar_tooltip(const ToolbarDrawContext& context, ToolbarTooltipState state,
                               std::int32_t code, std::int32_t widget, std::int32_t skin_item,
                               const std::u16string& skin_text) {
    // Comes before the overrides, so an override cannot hide that an item is unavailable.
    if (const char16_t* unavailable = unavailable_text(context, state.editable, code, widget)) {
        return unavailable;
    }
    // Looked up by widget and skin item together, and returned as it stands, without a hotkey
    // hint.
    if (const auto found = context.tooltip_overrides.find({widget, skin_item});
        found != context.tooltip_overrides.end()) {
        return found->second;
    }
    const HotkeyTable& keys = context.hotkeys;
    // These three are settled before the skin's label is looked at, so a skin cannot rename them.
    // Code 1 names the current width, not the action.
    switch (code) {
        case 10:
            return append_hotkey_hint(keys, code, kVoice);
        case kToolbarEditItem:
            return kEdit;
        case 1:
            return append_hotkey_hint(keys, code, state.half_width ? kHalfWidth : kFullWidth);
        default:
            break;
    }
    // The ignored help label falls through to the standard names, just as an empty one does.
    if (!skin_text.empty() && skin_text != kIgnoredSkinText) {
        return append_hotkey_hint(keys, code, skin_text);
    }
    switch (code) {
        case 0:
            return append_hotkey_hint(keys, code, kInputMode);
        case 2:
            return append_hotkey_hint(keys, code, kPunctuation);
        case 4:
            return append_hotkey_hint(keys, code, kSoftKeyboard);
        case 5:
            return append_hotkey_hint(keys, code, kSkinManager);
        case 6:
            return append_hotkey_hint(keys, code, kSymbols);
        case 8:
            return append_hotkey_hint(keys, code, kSimplifiedTraditional);
        // Codes 7 and 9 get no hint with their standard names, though a skin label for them goes
        // through the hotkey step above.
        case 7:
            return kDoublePinyin;
        case 9:
            return kToolbox;
        // Reached by a skin's own function that has no usable label; the tooltip is then empty.
        default:
            return {};
    }
}

}  // namespace Tesselink::Linux
