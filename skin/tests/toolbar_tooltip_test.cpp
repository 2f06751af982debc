/*
 * Checks the text shown when hovering over a toolbar item, given the draw context, the skin's
 * flags, the item code, the widget and the skin's own text. A table covers the base texts and the
 * unavailable marker; later tests change the hotkey table and add overrides. An unavailable item
 * ignores its override, an override replaces both text and hint, and otherwise the hint of an
 * enabled shortcut follows the text.
 */
#include "skin/toolbar_tooltip.h"

#include <gtest/gtest.h>

#include "common/hotkey_display_name.h"
#include "common/utf8.h"

namespace Tesselink::Linux {
namespace {

std::string utf8(const std::u16string& text) {
    return Storage::encode_utf8(text);
}

// Feature id 60 is the one widget for which a skin function (code -2) is available; the cases with
// widgets 61 and 0 rely on the mismatch. The hotkeys come from default settings, so the expected
// hints are the default shortcuts.
ToolbarDrawContext context_with(bool panels) {
    ToolbarDrawContext context;
    context.panels_available = panels;
    context.skin_feature_id = 60;
    context.hotkeys = fill_hotkey_table(HostKeySettings{});
    return context;
}

TEST(ToolbarTooltip, TextsByItemAvailabilityAndSkinText) {
    struct Case {
        const char* name;
        bool panels;
        bool editable;
        bool half_width;
        std::int32_t code;
        std::int32_t widget;
        std::u16string skin_text;
        std::string want;
    };
    // The code picks the system text, not the widget: widget 40 appears with code 3 as the account
    // and with code 2 as punctuation. Skin text is used selectively: "中英" replaces the input mode
    // text, while "帮助" does not, and the full width and edit items ignore it.
    const Case cases[] = {
        {"account with every flag", true, true, true, 3, 40, u"账号", "账号（暂不可用）"},
        {"toolbox without panels", false, true, false, 9, 45, u"", "工具箱（暂不可用）"},
        {"toolbox never has a hint", true, false, false, 9, 45, u"", "工具箱"},
        {"soft keyboard without panels", false, false, false, 4, 41, u"", "软键盘（暂不可用）"},
        {"soft keyboard with panels", true, false, false, 4, 41, u"", "软键盘 (Ctrl + Shift + K)"},
        {"symbols without panels", false, false, false, 6, 44, u"", "符号面板（暂不可用）"},
        {"symbols shortcut off by default", true, false, false, 6, 44, u"", "打开符号面板"},
        {"edit button needs panels", false, true, false, -1, 54, u"", "自定义状态栏（暂不可用）"},
        {"edit button needs an editable skin", true, false, false, -1, 54, u"",
         "自定义状态栏（暂不可用）"},
        {"edit button", true, true, false, -1, 54, u"改", "自定义状态栏"},
        {"input mode over a help text", false, false, false, 0, 38, u"帮助", "中/英文 (Shift)"},
        {"input mode with the skin's text", false, false, false, 0, 38, u"中英", "中英 (Shift)"},
        {"punctuation", false, false, false, 2, 40, u"", "中/英文标点 (Ctrl + .)"},
        {"full width ignores the skin text", false, false, false, 1, 39, u"宽",
         "全角 (Shift + 空格)"},
        {"half width", false, false, true, 1, 39, u"", "半角 (Shift + 空格)"},
        {"skin manager", false, false, false, 5, 43, u"", "打开皮肤管理 (Ctrl + Shift + E)"},
        {"double pinyin keeps no hint", false, false, false, 7, 46, u"", "全/双拼"},
        {"traditional", false, false, false, 8, 47, u"", "简/繁体 (Ctrl + Shift + F)"},
        {"voice: a modifier-only binding", false, false, false, 10, 48, u"声",
         "语音输入 (左 Ctrl + Win)"},
        {"skin function of another widget", true, true, false, -2, 61, u"跳",
         "皮肤功能（暂不可用）"},
        {"skin function with a zero id", true, true, false, -2, 0, u"跳", "皮肤功能（暂不可用）"},
        {"skin function without panels", false, false, false, -2, 60, u"跳", "跳"},
        {"skin function without text", false, false, false, -2, 60, u"", ""},
        {"unknown code", true, true, false, 11, 60, u"跳", "皮肤功能（暂不可用）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolbarDrawContext context = context_with(c.panels);
        // The argument 3 is the skin item, the second half of an override key. No override is set
        // up here, so it selects nothing.
        EXPECT_EQ(utf8(toolbar_tooltip(context, {c.editable, c.half_width}, c.code, c.widget, 3,
                                       c.skin_text)),
                  c.want);
    }
}

TEST(ToolbarTooltip, HintsComeFromTheHotkeyTable) {
    ToolbarDrawContext context = context_with(false);
    // The table is indexed by item code. Modifiers and key are still filled in, so the false flag
    // alone must suppress the hint.
    context.hotkeys[5] = {false, 6, 69};  // skin manager off: the skin's text alone
    EXPECT_EQ(utf8(toolbar_tooltip(context, {}, 5, 43, 0, u"皮肤")), "皮肤");

    // An enabled shortcut without a name shows that it is not set.
    context.hotkeys[0] = {true, 0, 0};
    EXPECT_EQ(utf8(toolbar_tooltip(context, {}, 0, 38, 0, u"")), "中/英文 (未设置)");

    context.hotkeys[8] = {true, 0x002 | 0x010 | 0x100, 'J'};
    // The first check ties the hint to the shared name function and its separator; the second
    // fixes the literal text, so a change in that function is noticed too.
    EXPECT_EQ(utf8(toolbar_tooltip(context, {}, 8, 47, 0, u"")),
              "简/繁体 (" + utf8(hotkey_display_name(context.hotkeys[8], u" + ")) + ")");
    EXPECT_EQ(utf8(toolbar_tooltip(context, {}, 8, 47, 0, u"")),
              "简/繁体 (Ctrl + 左 Ctrl + 右 Win + J)");

    // These codes have no shortcut of their own. The text must come back unchanged, and the
    // negative ones must not be used as an index into the table.
    for (const std::int32_t code : {-1, -2, 11}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(append_hotkey_hint(context.hotkeys, code, u"x"), u"x");
    }
}

TEST(ToolbarTooltip, OverrideForTheWidgetAndSkinItemReplacesTextAndHint) {
    ToolbarDrawContext context = context_with(false);
    // The key is the widget followed by the skin item, so an override for {38, 2} must not affect
    // item 1 of widget 38.
    context.tooltip_overrides[{38, 2}] = u"自己的";
    EXPECT_EQ(utf8(toolbar_tooltip(context, {}, 0, 38, 2, u"中英")), "自己的");
    // Another skin item of the same widget keeps the system's text.
    EXPECT_EQ(utf8(toolbar_tooltip(context, {}, 0, 38, 1, u"")), "中/英文 (Shift)");
    // An unavailable item stays unavailable whatever the override says.
    context.tooltip_overrides[{40, 2}] = u"账号吧";
    EXPECT_EQ(utf8(toolbar_tooltip(context, {}, 3, 40, 2, u"")), "账号（暂不可用）");
}

}  // namespace
}  // namespace Tesselink::Linux
