#include "ui/native_toolbox_panel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ui/port/panel_renderer.h"
#include "ui/tests/refused_open_cases.h"

namespace Tesselink::Linux {
namespace {

constexpr std::uint32_t kEscape = 0xFF1B;

class Toolbox : public ::testing::Test {
public:
    void open(double scale = 1.0) {
        toolbox.open(7, make_shared_flag(true), false, 30, 40, scale);
        ASSERT_EQ(toolbox.frame().panel_generation, 7u);
    }

    NativePanelEvent event(std::uint32_t kind, std::uint64_t value = 0) const {
        NativePanelEvent made;
        made.kind = kind;
        made.panel_generation = toolbox.frame().panel_generation;
        made.panel_revision = toolbox.frame().panel_revision;
        made.value = value;
        return made;
    }

    // The commands of one kind, in order.
    std::vector<PanelDrawCommand> commands_of(std::int32_t kind) const {
        std::vector<PanelDrawCommand> found;
        for (const PanelDrawCommand& c : toolbox.frame().commands) {
            if (c.kind == kind) found.push_back(c);
        }
        return found;
    }

    NativeToolboxPanel toolbox;
};

NativePanelAction action(std::uint32_t type, NativePanelKind panel = 0, std::uint32_t page = 0) {
    NativePanelAction made;
    made.type = type;
    made.panel = panel;
    made.page = page;
    return made;
}

TEST_F(Toolbox, RefusedOpensLeaveTheDefaultFrame) {
    for (const Testing::RefusedOpen& c : Testing::refused_opens()) {
        SCOPED_TRACE(c.name);
        open();  // an earlier toolbox is closed by the refused open, not kept
        toolbox.open(c.generation, c.alive, false, 0, 0, c.scale);
        const NativePanelFrame& frame = toolbox.frame();
        EXPECT_EQ(frame.panel_generation, 0u);
        EXPECT_FALSE(frame.alive);
        EXPECT_TRUE(frame.commands.empty());
        EXPECT_TRUE(frame.items.empty());
        EXPECT_FALSE(frame.card);
        EXPECT_FALSE(frame.custom_layout);
        EXPECT_EQ(frame.width, 480);
    }
}

TEST_F(Toolbox, ScaleOneLayout) {
    const auto alive = make_shared_flag(true);
    toolbox.open(7, alive, true, 30, 40, 1.0);
    const NativePanelFrame& frame = toolbox.frame();
    EXPECT_EQ(frame.kind, PanelKind::kToolbox);
    EXPECT_EQ(frame.panel_revision, 1u);
    EXPECT_EQ(frame.alive, alive);
    EXPECT_TRUE(frame.dark);
    EXPECT_EQ(frame.origin, (NativePanelScreenPoint{30, 40}));
    EXPECT_EQ(frame.title, "工具箱");
    EXPECT_TRUE(frame.custom_layout);
    EXPECT_EQ(frame.width, 86);
    EXPECT_EQ(frame.height, 138);
    EXPECT_EQ(frame.card, (NativePanelCard{{13, 13, 60, 112}, 4.0, 0, 0.0}));

    struct Row {
        const char* label;
        const char* icon;
        PanelRect item, icon_box, label_box;
    };
    const Row rows[] = {
        {"皮肤", "toolbox_skin", {16, 16, 54, 26}, {21, 21, 16, 16}, {42, 21, 27, 16}},
        {"符号", "toolbox_emoji", {16, 42, 54, 27}, {22, 49, 14, 13}, {42, 48, 27, 16}},
        {"手写", "toolbar_handwriting", {16, 69, 54, 27}, {21, 74, 16, 16}, {42, 74, 27, 16}},
        {"设置", "toolbox_settings", {16, 96, 54, 26}, {21, 101, 16, 16}, {42, 101, 27, 16}},
    };
    ASSERT_EQ(frame.items.size(), 4u);
    const auto icons = commands_of(2);
    const auto labels = commands_of(PanelDrawCommand::kText);
    ASSERT_EQ(icons.size(), 4u);
    ASSERT_EQ(labels.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.label);
        PanelItem want;
        want.id = static_cast<std::int64_t>(i + 1);
        want.rect = row.item;
        want.font_size = 11;
        want.kind = 1;
        want.alignment = 1;
        want.radius = 4;
        want.opacity = 0.45;
        EXPECT_EQ(frame.items[i], want);

        PanelDrawCommand icon;
        icon.kind = 2;
        icon.rect = row.icon_box;
        icon.icon = row.icon;
        icon.colour = NativeToolboxPanel::kDefaultColor;
        icon.font_size = 13;
        icon.stroke_width = 1;
        icon.overlay = true;
        EXPECT_EQ(icons[i], icon);

        PanelDrawCommand label;
        label.kind = PanelDrawCommand::kText;
        label.rect = row.label_box;
        label.text = row.label;
        label.colour = 0xFF111111;
        label.font_size = 11;
        label.stroke_width = 1;
        label.overlay = true;
        EXPECT_EQ(labels[i], label);
    }
}

TEST_F(Toolbox, TwentyShadowLayersThenTheCard) {
    open();
    const auto& commands = toolbox.frame().commands;
    ASSERT_EQ(commands.size(), 29u);
    // Alpha of layer n, widest (20) first.
    const std::uint32_t alphas[20] = {0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3};
    for (int i = 0; i < 20; ++i) {
        const int n = 20 - i;
        SCOPED_TRACE(n);
        const double d = n * 7.0 / 20;
        PanelDrawCommand want;
        want.kind = PanelDrawCommand::kRoundedRect;
        want.rect = {13 - d, 13 - d + 4, 60 + 2 * d, 112 + 2 * d};
        want.radius = d + 5;
        want.colour = alphas[i] << 24;
        want.font_size = 13;
        want.stroke_width = 1;
        EXPECT_EQ(commands[i], want);
    }
    PanelDrawCommand card;
    card.rect = {13, 13, 60, 112};
    card.colour = 0xFFF9F9FB;
    card.radius = 5;
    card.font_size = 13;
    card.stroke_width = 1;
    EXPECT_EQ(commands[20], card);
    // Everything after the card is drawn above the items.
    for (std::size_t i = 0; i < commands.size(); ++i) EXPECT_EQ(commands[i].overlay, i > 20) << i;
}

TEST_F(Toolbox, LayoutScaleSnapsAboveOneOnly) {
    struct Case {
        double scale;
        double width, height, pad;
    };
    const Case cases[] = {
        {0.5, 86, 138, 13},
        {0.75, 86, 138, 13},
        {1.0, 86, 138, 13},
        {2.0, 87, 139, 13.5},
        {1.5, 87, 139, 13.333333333333334},
        {4.0, 87, 139, 13.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        open(c.scale);
        const NativePanelFrame& frame = toolbox.frame();
        EXPECT_EQ(frame.scale, c.scale);
        EXPECT_EQ(frame.width, c.width);
        EXPECT_EQ(frame.height, c.height);
        ASSERT_TRUE(frame.card);
        EXPECT_EQ(frame.card->rect.x, c.pad);
        EXPECT_EQ(frame.card->rect.y, c.pad);
        // Every edge of the entries lies on the device grid of the layout scale.
        const double s = std::max(c.scale, 1.0);
        const auto on_grid = [s](double v) { return std::abs(v * s - std::round(v * s)) < 1e-9; };
        for (const PanelItem& item : frame.items) {
            EXPECT_TRUE(on_grid(item.rect.x) && on_grid(item.rect.y) &&
                        on_grid(item.rect.x + item.rect.width) &&
                        on_grid(item.rect.y + item.rect.height))
                << item.id;
        }
        // The twenty shadow layers spread by fractions of a pixel on purpose.
        ASSERT_EQ(frame.commands.size(), 29u);
        for (std::size_t i = 20; i < frame.commands.size(); ++i) {
            const PanelRect& r = frame.commands[i].rect;
            EXPECT_TRUE(on_grid(r.x) && on_grid(r.y) && on_grid(r.x + r.width) &&
                        on_grid(r.y + r.height))
                << i;
        }
    }
    open(2.0);
    const auto icons = commands_of(2);
    ASSERT_EQ(icons.size(), 4u);
    // At scale 2: snap(9.3269...) = 9.5 and snap(22.6603...) = 22.5, offset by the pad 13.5.
    EXPECT_EQ(icons[1].rect, (PanelRect{23, 49.5, 13, 13.5}));
    EXPECT_EQ(toolbox.frame().items[1].rect, (PanelRect{16, 43, 55, 26.5}));
}

TEST_F(Toolbox, LightIconColoursGetABackdrop) {
    struct Case {
        std::uint32_t colour;
        std::size_t commands;
    };
    const Case cases[] = {
        {NativeToolboxPanel::kDefaultColor, 29},  // luminance about 156.7
        {0xFFFFFFFF, 33},
        {0xFFC0C0C0, 33},  // 192
        {0xFFBEBEBE, 29},  // 190
        {0x00FFFFFF, 33},  // only red, green and blue count
        {0xFF000000, 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        toolbox.set_color(c.colour);
        open();
        const auto& commands = toolbox.frame().commands;
        ASSERT_EQ(commands.size(), c.commands);
        std::size_t backdrops = 0;
        for (std::size_t i = 21; i < commands.size(); ++i) {
            const PanelDrawCommand& command = commands[i];
            if (command.kind == 2) {
                EXPECT_EQ(command.colour, c.colour);
                if (c.commands == 33) {
                    // The backdrop sits right before its icon, in the icon's box.
                    const PanelDrawCommand& backdrop = commands[i - 1];
                    EXPECT_EQ(backdrop.kind, PanelDrawCommand::kRoundedRect);
                    EXPECT_EQ(backdrop.colour, 0xFF30343Bu);
                    EXPECT_EQ(backdrop.rect, command.rect);
                    EXPECT_EQ(backdrop.radius, 2);
                    EXPECT_TRUE(backdrop.overlay);
                    ++backdrops;
                }
            }
        }
        EXPECT_EQ(backdrops, c.commands == 33 ? 4u : 0u);
    }
}

TEST_F(Toolbox, ResetKeepsTheColour) {
    toolbox.set_color(0xFF112233);
    open();
    toolbox.reset();
    EXPECT_EQ(toolbox.frame().panel_generation, 0u);
    EXPECT_TRUE(toolbox.frame().commands.empty());
    EXPECT_EQ(toolbox.color(), 0xFF112233u);
    open();
    EXPECT_EQ(commands_of(2).front().colour, 0xFF112233u);
}

TEST_F(Toolbox, EventsAndTheirActions) {
    open();
    struct Case {
        const char* name;
        NativePanelEvent event;
        NativePanelAction want;
    };
    const auto key = [this](std::uint32_t keysym, bool down) {
        NativePanelEvent made = event(NativePanelEvent::kKey);
        made.keysym = keysym;
        made.down = down;
        return made;
    };
    NativePanelEvent stale_generation = event(NativePanelEvent::kItemActivated, 2);
    stale_generation.panel_generation -= 1;
    NativePanelEvent stale_revision = event(NativePanelEvent::kCloseRequest);
    stale_revision.panel_revision += 1;
    const Case cases[] = {
        {"skin", event(NativePanelEvent::kItemActivated, 1),
         action(NativePanelAction::kOpenSettingsPage, 0, 1)},
        {"symbols", event(NativePanelEvent::kItemActivated, 2),
         action(NativePanelAction::kOpenPanel, PanelKind::kSymbols)},
        {"handwriting", event(NativePanelEvent::kItemActivated, 3),
         action(NativePanelAction::kOpenPanel, PanelKind::kHandwriting)},
        {"settings", event(NativePanelEvent::kItemActivated, 4),
         action(NativePanelAction::kOpenSettingsPage, 0, 0)},
        {"item 0", event(NativePanelEvent::kItemActivated, 0), {}},
        {"item 5", event(NativePanelEvent::kItemActivated, 5), {}},
        {"close request", event(NativePanelEvent::kCloseRequest),
         action(NativePanelAction::kClose)},
        {"escape down", key(kEscape, true), action(NativePanelAction::kClose)},
        {"escape up", key(kEscape, false), {}},
        {"other key", key('a', true), {}},
        {"pointer press", event(NativePanelEvent::kPointerPress, 3), {}},
        {"stale generation", stale_generation, {}},
        {"stale revision", stale_revision, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toolbox.handle_event(c.event), c.want);
        // The toolbox never changes after it opened.
        EXPECT_EQ(toolbox.frame().panel_revision, 1u);
        EXPECT_EQ(toolbox.frame().commands.size(), 29u);
    }
}

// The backend hit-tests the items: each entry where it is drawn, nothing on the card's
// margin or the shadow, and no close button in the corner.
TEST_F(Toolbox, EntriesAreHitWhereTheyAreDrawn) {
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        open(scale);
        const NativePanelFrame& frame = toolbox.frame();
        for (const PanelItem& item : frame.items) {
            const PanelRect& r = item.rect;
            EXPECT_EQ(UI::panel_item_at(frame, r.x + r.width / 2, r.y + r.height / 2), item.id);
            EXPECT_EQ(UI::panel_item_at(frame, r.x + 0.5, r.y + 0.5), item.id);
        }
        const PanelRect card = frame.card->rect;
        EXPECT_EQ(UI::panel_item_at(frame, card.x + 1, card.y + card.height / 2), 0);
        EXPECT_EQ(UI::panel_item_at(frame, card.x + card.width / 2, card.y + 1), 0);
        EXPECT_EQ(UI::panel_item_at(frame, card.x + card.width / 2, card.y + card.height + 3), 0);
        EXPECT_EQ(UI::panel_item_at(frame, frame.width - 10, 10), 0);
    }
}

TEST_F(Toolbox, AWithdrawnOrClosedToolboxIgnoresEvents) {
    const auto alive = make_shared_flag(true);
    toolbox.open(7, alive, false, 0, 0, 1.0);
    const NativePanelEvent close = event(NativePanelEvent::kCloseRequest);
    alive->store(false);
    EXPECT_EQ(toolbox.handle_event(close), NativePanelAction{});
    alive->store(true);
    EXPECT_EQ(toolbox.handle_event(close).type, NativePanelAction::kClose);
    toolbox.reset();
    EXPECT_EQ(toolbox.handle_event(close), NativePanelAction{});
}

}  // namespace
}  // namespace Tesselink::Linux
