#pragma once

#include <string_view>

// The labels of the host's menus, exactly as shown. The main menu composes some and
// the controller others; the hints and the toolbar's order find entries by them.
namespace Tesselink::Linux::MenuLabels {

// The main menu's own entries.
inline constexpr std::wstring_view kSettingsLabel = L"设置属性";
inline constexpr std::wstring_view kSkinSettingsLabel = L"皮肤设置";
inline constexpr std::wstring_view kSymbolsLabel = L"符号面板";
inline constexpr std::wstring_view kSoftKeyboardLabel = L"软键盘";
inline constexpr std::wstring_view kFullKeyboardLabel = L"26键拼音";
inline constexpr std::wstring_view kNineKeyKeyboardLabel = L"9键拼音";
inline constexpr std::wstring_view kClipboardLabel = L"剪贴板历史";
inline constexpr std::wstring_view kHandwritingLabel = L"手写输入";
inline constexpr std::wstring_view kToolboxLabel = L"工具箱";
inline constexpr std::wstring_view kToolbarEditorLabel = L"自定义状态栏";
inline constexpr std::wstring_view kMotionOnLabel = L"开启皮肤动画";
inline constexpr std::wstring_view kMotionOffLabel = L"关闭皮肤动画";
inline constexpr std::wstring_view kNextVariantLabel = L"切换皮肤角色";

// The skin controller's entries of the main menu.
inline constexpr std::wstring_view kSpeechLabel = L"语音输入";
inline constexpr std::wstring_view kTraditionalLabel = L"简繁切换";
inline constexpr std::wstring_view kInputMethodCycleLabel = L"全/双拼切换";
inline constexpr std::wstring_view kHideStatusBarLabel = L"隐藏状态栏";
inline constexpr std::wstring_view kShowStatusBarLabel = L"显示状态栏";
inline constexpr std::wstring_view kChangeSkinLabel = L"更换皮肤";
// Put before the current skin's name among the skins.
inline constexpr std::wstring_view kCurrentSkinMark = L"✓ ";

// A candidate's context menu.
inline constexpr std::wstring_view kPinLabel = L"固定首位";
inline constexpr std::wstring_view kUnpinLabel = L"取消固定首位";
inline constexpr std::wstring_view kSearchLabel = L"搜索该词";
inline constexpr std::wstring_view kDeleteLabel = L"删除该词";

}  // namespace Tesselink::Linux::MenuLabels
