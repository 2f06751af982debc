#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ui/native_toolbar_customization.h"
#include "ui/tests/toolbar_customization_fixture.h"

namespace Tesselink::Linux {
namespace {

using ::Tesselink::Testing::write_file;
using Testing::ToolbarEditorFixture;

constexpr std::uint32_t kIcon = 0xFF6AA3F3;
constexpr std::uint32_t kDimIcon = 0x736AA3F3;

// Indices into the frame's lists, in the order the editor draws them.
constexpr std::size_t kTitleShape = 23;
constexpr std::size_t kFirstIconShape = 30;
constexpr std::size_t kFirstCell = 1;
constexpr std::size_t kFirstSwatch = 11;
constexpr std::size_t kFirstLayout = 21;
constexpr std::size_t kReset = 23;
constexpr std::size_t kReload = 24;

class ToolbarDrawingTest : public ToolbarEditorFixture {
protected:
    // An editor opened on `text` at `scale` with its load applied.
    std::unique_ptr<NativeToolbarCustomization> editor_on(const std::string& text,
                                                          double scale = 1.0) {
        EXPECT_TRUE(write_file(config(), text));
        auto editor = std::make_unique<NativeToolbarCustomization>(options());
        open_and_settle(*editor, scale);
        return editor;
    }
};

struct Expected {
    const char* name;
    std::function<PanelRect(const NativePanelFrame&)> get;
    PanelRect want;
};

TEST_F(ToolbarDrawingTest, LaysOutEveryPartAtScaleOne) {
    const auto editor = editor_on("[Skin]\nStateItemColor=-15584170\n");  // 0xFF123456
    const NativePanelFrame& f = editor->frame();
    ASSERT_EQ(f.items.size(), 24u);
    ASSERT_EQ(f.commands.size(), 42u);
    EXPECT_EQ(f.kind, PanelKind::kToolbarEditor);
    EXPECT_EQ(f.title, "自定义状态栏");
    EXPECT_TRUE(f.custom_layout);
    EXPECT_TRUE(f.tooltips);
    EXPECT_EQ(f.width, 358);
    EXPECT_EQ(f.height, 419);
    ASSERT_TRUE(f.card.has_value());
    EXPECT_EQ(*f.card, (NativePanelCard{{19, 19, 320, 381}, 19, 1, 0}));

    const auto shape = [](std::size_t i) {
        return [i](const NativePanelFrame& frame) { return frame.commands.at(i).rect; };
    };
    const auto item = [](std::size_t i) {
        return [i](const NativePanelFrame& frame) { return frame.items.at(i).rect; };
    };
    const Expected table[] = {
        {"card", shape(20), {19, 19, 320, 381}},
        {"footer", shape(21), {19, 347, 320, 53}},
        {"title", shape(kTitleShape), {43, 40, 240, 26}},
        {"header divider", shape(24), {19, 76, 320, 1}},
        {"first section divider", shape(25), {43, 186, 272, 1}},
        {"second section divider", shape(26), {43, 267, 272, 1}},
        {"icons label", shape(27), {43, 90, 67, 18}},
        {"colours label", shape(28), {43, 202, 67, 18}},
        {"layout label", shape(29), {43, 283, 67, 19}},
        {"custom colour", shape(40), {106, 202, 17, 17}},
        {"custom colour text", shape(41), {130, 202, 100, 17}},
        {"close", item(0), {294, 40, 26, 26}},
        {"close rectangle",
         [](const NativePanelFrame& f) { return f.close_rect.value(); },
         {294, 40, 26, 26}},
        {"drag handle",
         [](const NativePanelFrame& f) { return f.drag_rect.value(); },
         {19, 19, 320, 381}},
        {"status",
         [](const NativePanelFrame& f) { return f.footer_rect.value(); },
         {43, 361, 191, 27}},
        {"horizontal", item(kFirstLayout), {43, 314, 72, 17}},
        {"vertical", item(kFirstLayout + 1), {146, 314, 72, 17}},
        {"reset", item(kReset), {244, 360, 71, 27}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.get(f), row.want);
    }

    // Cells hold their icon above their name.
    const double cell_x[] = {39, 95, 151, 207, 263};
    const double icon_x[] = {58, 114, 170, 226, 282};
    for (std::size_t k = 0; k < 10; ++k) {
        SCOPED_TRACE(k);
        const PanelRect& cell = f.items[kFirstCell + k].rect;
        const double top = k < 5 ? 111 : 147;
        EXPECT_EQ(cell, (PanelRect{cell_x[k % 5], top, 55, 33}));
        EXPECT_EQ(f.items[kFirstCell + k].text_rect, (PanelRect{cell_x[k % 5], top + 19, 55, 13}));
        EXPECT_EQ(f.commands[kFirstIconShape + k].rect,
                  (PanelRect{icon_x[k % 5], top + 3, 16, 16}));
    }
    const double swatch_x[] = {40, 68, 96, 125, 153, 181, 209, 238, 266, 294};
    for (std::size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.items[kFirstSwatch + i].rect, (PanelRect{swatch_x[i], 230, 24, 24}));
    }
    const PanelItem& horizontal = f.items[kFirstLayout];
    EXPECT_EQ(horizontal.text_rect, (PanelRect{67, 314, 48, 17}));

    // The shadow: twenty unsnapped rings, from alpha 0 outside to 6 next to the card.
    std::uint32_t last_alpha = 0;
    for (int n = 20; n >= 1; --n) {
        SCOPED_TRACE(n);
        const PanelDrawCommand& ring = f.commands[static_cast<std::size_t>(20 - n)];
        const double d = 0.8 * n;
        EXPECT_EQ(ring.kind, PanelDrawCommand::kRoundedRect);
        EXPECT_DOUBLE_EQ(ring.rect.x, 19 - d);
        EXPECT_DOUBLE_EQ(ring.rect.width, 320 + 2 * d);
        EXPECT_DOUBLE_EQ(ring.radius, 11 + d);
        const std::uint32_t alpha = ring.colour >> 24;
        EXPECT_GE(alpha, last_alpha);
        if (n == 20 || n == 1) {
            EXPECT_EQ(alpha, n == 20 ? 0u : 6u);
        }
        EXPECT_EQ(ring.colour & 0xFFFFFFu, 0u);
        last_alpha = alpha;
    }
}

TEST_F(ToolbarDrawingTest, ItemsAndShapesCarryTheirRecords) {
    const auto editor = editor_on("");
    const NativePanelFrame& f = editor->frame();
    const PanelItem& close = f.items[0];
    EXPECT_EQ(close.id, -1);
    EXPECT_EQ(close.kind, 9);
    EXPECT_EQ(close.icon, "close");
    EXPECT_EQ(close.text_colour, 0xFF7F7F7Fu);
    EXPECT_TRUE(close.enabled);

    struct Row {
        std::size_t index;
        std::int64_t id;
        std::int32_t style;
        double size;
        const char* text;
        const char* detail;
    };
    const Row rows[] = {
        {kFirstCell, 100, 5, 10, "中/英文", ""},
        {kFirstCell + 8, 110, 5, 10, "语音", ""},
        {kFirstCell + 9, 109, 5, 10, "工具箱", ""},
        {kFirstSwatch, 200, 8, 12, "", "恢复原色"},
        {kFirstSwatch + 1, 201, 8, 12, "", "#508BFF"},
        {kFirstSwatch + 9, 209, 8, 12, "", "#88766C"},
        {kFirstLayout, 300, 7, 12, "横向布局", ""},
        {kFirstLayout + 1, 301, 7, 12, "纵向布局", ""},
        {kReset, 400, 11, 9, "恢复默认", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const PanelItem& entry = f.items.at(row.index);
        EXPECT_EQ(entry.id, row.id);
        EXPECT_EQ(entry.kind, row.style);
        EXPECT_EQ(entry.font_size, row.size);
        EXPECT_EQ(entry.text, row.text);
        EXPECT_EQ(entry.detail, row.detail);
        EXPECT_EQ(entry.alignment, 1);
        EXPECT_EQ(entry.radius, 4.0);
        EXPECT_EQ(entry.opacity, 0.45);
    }
    EXPECT_EQ(f.items[kFirstSwatch].colour, 0xFF6AA3F3u);
    EXPECT_EQ(f.items[kFirstSwatch + 3].colour, 0xFFFF5877u);

    const PanelDrawCommand& title = f.commands[kTitleShape];
    EXPECT_EQ(title.kind, PanelDrawCommand::kText);
    EXPECT_TRUE(title.bold);
    EXPECT_EQ(title.colour, 0xFF111111u);
    EXPECT_EQ(f.commands[27].text, "图标");
    EXPECT_EQ(f.commands[28].text, "颜色");
    EXPECT_EQ(f.commands[29].text, "布局");
    EXPECT_FALSE(f.commands[27].bold);
    const PanelDrawCommand& first_icon = f.commands[kFirstIconShape];
    EXPECT_EQ(first_icon.kind, 2);
    EXPECT_EQ(first_icon.icon, "toolbar_ch");
    EXPECT_EQ(first_icon.colour, kIcon);
    EXPECT_TRUE(first_icon.overlay);
    EXPECT_EQ(f.commands[kFirstIconShape + 9].icon, "toolbar_settings");
    EXPECT_EQ(f.commands[20].colour, 0xFFFFFFFFu);
    EXPECT_EQ(f.commands[21].colour, 0xFFF9F9FBu);
    EXPECT_EQ(f.commands[22].radius, 0);
    EXPECT_EQ(f.commands[24].colour, 0xFFF2F5F7u);
}

// At any scale every edge but the shadow's falls on the device pixel grid.
TEST_F(ToolbarDrawingTest, ScaleTwoSnapsToHalfPixelsAndSmallScalesLayOutAsOne) {
    const auto doubled = editor_on("[Skin]\nStateItemColor=-15584170\n", 2.0);
    const NativePanelFrame& f = doubled->frame();
    const auto on_grid = [](const PanelRect& r) {
        for (const double v : {r.x, r.y, r.width, r.height}) {
            if (std::fmod(v * 2, 1.0) != 0) return false;
        }
        return true;
    };
    for (const PanelItem& entry : f.items) {
        EXPECT_TRUE(on_grid(entry.rect)) << entry.id;
        if (entry.text_rect) {
            EXPECT_TRUE(on_grid(*entry.text_rect)) << entry.id;
        }
    }
    for (std::size_t i = 20; i < f.commands.size(); ++i) {
        EXPECT_TRUE(on_grid(f.commands[i].rect)) << i;
    }
    EXPECT_TRUE(on_grid(f.card->rect));
    EXPECT_TRUE(on_grid(*f.footer_rect));
    EXPECT_EQ(f.card->rect, (PanelRect{19, 19, 320, 381.5}));
    EXPECT_EQ(f.width, 358);
    EXPECT_EQ(f.height, 419.5);

    const auto small = editor_on("[Skin]\nStateItemColor=-15584170\n", 0.75);
    const auto one = editor_on("[Skin]\nStateItemColor=-15584170\n", 1.0);
    EXPECT_EQ(small->frame().items, one->frame().items);
    EXPECT_EQ(small->frame().commands, one->frame().commands);
    EXPECT_EQ(small->frame().card, one->frame().card);
    EXPECT_EQ(small->frame().scale, 0.75);
}

TEST_F(ToolbarDrawingTest, WhileLoadingOnlyCloseIsEnabled) {
    ASSERT_TRUE(write_file(config(), ""));
    NativeToolbarCustomization editor(options());
    editor.open(1, make_shared_flag(true), false, 0, 0, 1);
    ASSERT_TRUE(editor.busy());
    const NativePanelFrame& f = editor.frame();
    ASSERT_EQ(f.items.size(), 24u);
    for (const PanelItem& entry : f.items) EXPECT_EQ(entry.enabled, entry.id == -1) << entry.id;
    for (std::size_t k = 0; k < 10; ++k)
        EXPECT_EQ(f.commands[kFirstIconShape + k].colour, kDimIcon);
    EXPECT_EQ(f.footer_rect, (PanelRect{43, 361, 191, 27}));
    settle(editor);
}

TEST_F(ToolbarDrawingTest, AFailedLoadOffersReloadBesideTheStatus) {
    const auto editor = editor_on("[Skin]\nStateItemInfo=\xC0\xAF\n");
    const NativePanelFrame& f = editor->frame();
    EXPECT_EQ(f.footer, "配置读取失败，请修复后重新载入");
    ASSERT_EQ(f.items.size(), 25u);
    const PanelItem& reload = f.items[kReload];
    EXPECT_EQ(reload.id, 401);
    EXPECT_EQ(reload.text, "重新载入");
    EXPECT_EQ(reload.kind, 1);
    EXPECT_EQ(reload.font_size, 11);
    EXPECT_TRUE(reload.enabled);
    EXPECT_EQ(reload.rect, (PanelRect{43, 360, 72, 27}));
    EXPECT_EQ(f.footer_rect, (PanelRect{122, 361, 113, 27}));
    for (std::size_t i = kFirstCell; i <= kReset; ++i) EXPECT_FALSE(f.items[i].enabled) << i;
    for (std::size_t k = 0; k < 10; ++k)
        EXPECT_EQ(f.commands[kFirstIconShape + k].colour, kDimIcon);
}

TEST_F(ToolbarDrawingTest, TheFileColourPicksItsSwatch) {
    struct Case {
        const char* name;
        const char* text;
        std::int64_t selected;  // 0: none
        bool custom;
        const char* label;
    };
    const Case cases[] = {
        {"palette colour", "[Skin]\nStateItemColor=-11498497\n", 201, false, ""},
        {"unsigned palette colour", "[Skin]\nStateItemColor=4283468799\n", 201, false, ""},
        {"not in the palette", "[Skin]\nStateItemColor=-15584170\n", 0, true, "#123456"},
        {"the skin's own", "[Skin]\nStateItemColor=0\n", 200, false, ""},
        {"no colour", "", 200, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto editor = editor_on(c.text);
        const NativePanelFrame& f = editor->frame();
        for (std::size_t i = 0; i < 10; ++i) {
            const PanelItem& swatch = f.items[kFirstSwatch + i];
            EXPECT_EQ(swatch.selected, swatch.id == c.selected) << swatch.id;
            EXPECT_TRUE(swatch.enabled);
        }
        ASSERT_EQ(f.commands.size(), c.custom ? 42u : 40u);
        if (c.custom) {
            EXPECT_EQ(f.commands[40].colour, 0xFF123456u);
            EXPECT_EQ(f.commands[40].radius, 3);
            EXPECT_EQ(f.commands[41].text, c.label);
            EXPECT_EQ(f.commands[41].colour, 0xFF7F7F7Fu);
            EXPECT_EQ(f.commands[41].font_size, 11);
        }
    }
}

TEST_F(ToolbarDrawingTest, CellsShowTheSetAndTheRules) {
    struct Case {
        const char* name;
        const char* text;
        std::uint32_t allowed;
        std::uint32_t selected;  // codes
        std::uint32_t enabled;   // codes
    };
    const Case cases[] = {
        {"default set", "", 0x7F7, 0x607, 0x7F7},
        {"stored set", "[Skin]\nStateItemInfo=48\n", 0x7F7, 0x30, 0x7F7},
        {"only codes 0 and 1 allowed", "", 0x3, 0x607, 0x3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_file(config(), c.text));
        NativeToolbarCustomization editor(options());
        ToolbarEditRules rules;
        rules.editable = true;
        rules.allow_color = rules.allow_layout = true;
        rules.allowed_items = c.allowed;
        editor.set_rules(rules);
        open_and_settle(editor);
        const NativePanelFrame& f = editor.frame();
        for (std::size_t k = 0; k < 10; ++k) {
            const PanelItem& cell = f.items[kFirstCell + k];
            const auto code = static_cast<std::uint32_t>(status_bar_items[k].code);
            EXPECT_EQ(cell.id, 100 + static_cast<std::int64_t>(code));
            EXPECT_EQ(cell.selected, (c.selected >> code & 1u) != 0) << code;
            EXPECT_EQ(cell.enabled, (c.enabled >> code & 1u) != 0) << code;
        }
    }
}

}  // namespace
}  // namespace Tesselink::Linux
