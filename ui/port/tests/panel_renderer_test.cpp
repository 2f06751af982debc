// Panel images: the fixed card and the custom layout's text box, footer, ink and
// tooltips probed at device pixels; the limits that refuse a render; what a point
// of the panel hits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ui/port/panel_renderer.h"
#include "ui/port/tests/surface_probe.h"

namespace Tesselink::UI {
namespace {

using Linux::NativePanelFrame;
using Linux::PanelDrawCommand;
using Linux::PanelItem;
using Linux::PanelRect;
using Testing::close_to;
using Testing::count_unlike;
using Testing::grey;
using Testing::opaque;
using Testing::pixel;
using Testing::Rgba;

constexpr Rgba kNone{0, 0, 0, 0};
// The bits of C0 AF decode to 0x2F, but UTF-8 forbids two bytes where one is enough. A check that
// looked only at lead and continuation byte patterns would let this through, so it tests a strict
// one.
const std::string kBadUtf8 = "ab\xC0\xAF";  // an overlong '/'

// The default size of 300 by 240 is what the probe coordinates in the tests below are worked out
// from.
NativePanelFrame fixed(double width = 300, double height = 240, double scale = 1) {
    NativePanelFrame f;
    f.width = width;
    f.height = height;
    f.scale = scale;
    return f;
}

NativePanelFrame custom(double width = 300, double height = 240, double scale = 1) {
    NativePanelFrame f = fixed(width, height, scale);
    f.custom_layout = true;
    return f;
}

PanelDrawCommand command(std::int32_t kind, PanelRect rect) {
    PanelDrawCommand made;
    made.kind = kind;
    made.rect = rect;
    return made;
}

PanelItem button(std::int64_t id, PanelRect rect, std::string text = "") {
    PanelItem item;
    item.id = id;
    item.rect = rect;
    item.text = std::move(text);
    item.font_size = 13;
    return item;
}

// The darkest pixel of a region, by its red channel.
int darkest(const SurfaceImage& image, std::int32_t x0, std::int32_t y0, std::int32_t x1,
            std::int32_t y1) {
    // An empty region gives 255, the lightest value. The right and lower bounds are outside the
    // region.
    int least = 255;
    for (std::int32_t y = y0; y < y1; ++y) {
        for (std::int32_t x = x0; x < x1; ++x) least = std::min(least, pixel(image, x, y).r);
    }
    return least;
}

// A value blended over the card's grey.
Rgba over(double card, double r, double g, double b, double alpha) {
    // With a card of 0.99, a red of 0.23 and alpha 0.12 the sum is 0.0276 + 0.8712 = 0.8988, which
    // gives 229 of 255. The result is opaque because the card beneath is.
    auto mix = [&](double c) { return int(std::lround((c * alpha + card * (1 - alpha)) * 255)); };
    return {mix(r), mix(g), mix(b), 255};
}

class PanelRender : public ::testing::Test {
protected:
    // Text pixels depend on the fonts in use, so the fonts are set up before each rendering test.
    // The hit tests further down draw nothing and do without this fixture.
    void SetUp() override { Testing::pin_fonts(); }
};

TEST_F(PanelRender, TheFixedCardInBothAppearances) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // At scale 2 the device probes below are twice the logical coordinates, which is why many
        // of them are written as 2 * something.
        NativePanelFrame f = fixed(300, 240, 2);
        f.dark = dark;
        f.title = "Symbols";
        f.input_field = true;
        f.input_text = "";
        f.input_placeholder = "Search";
        f.footer = "12 results";
        const auto image = render_panel_surface(f, 0, 0);
        ASSERT_TRUE(image);
        Testing::write_png(*image, dark ? "panel_fixed_dark" : "panel_fixed_light");
        EXPECT_EQ(image->width, 600);
        EXPECT_EQ(image->height, 480);
        EXPECT_EQ(pixel(*image, 0, 0), kNone);  // outside the rounded card
        // Device (300, 300) is logical (150, 150), a part of the card that none of the texts or
        // the box covers.
        EXPECT_TRUE(close_to(pixel(*image, 300, 300), grey(dark ? 0.13 : 0.99)));
        // Alpha is left out of the comparison by setting it to 255, since an antialiased edge may
        // cover its pixel only in part.
        const Rgba border = pixel(*image, 1, 240);  // the card's edge, 1 logical pixel in
        EXPECT_TRUE(close_to({border.r, border.g, border.b, 255}, grey(dark ? 0.3 : 0.8), 3))
            << border;
        // The text box, with room right of its placeholder.
        EXPECT_TRUE(close_to(pixel(*image, 2 * 280, 2 * 58), grey(dark ? 0.21 : 0.95)));
        // Title, close mark and placeholder are drawn.
        const Rgba card = grey(dark ? 0.13 : 0.99);
        EXPECT_GT(count_unlike(*image, 28, 14, 200, 66, card), 0);
        // The close mark is looked for in the logical square from 266 to 294 across and 6 to 34
        // down, the one that panel_item_at answers with -1 on the fixed card.
        EXPECT_GT(count_unlike(*image, 2 * 266, 12, 2 * 294, 68, card), 0);
        EXPECT_GT(count_unlike(*image, 40, 92, 300, 140, grey(dark ? 0.21 : 0.95)), 0);
        // The footer is dimmed: its darkest (lightest in dark) pixels are the dim grey.
        if (!dark) {
            const int least = darkest(*image, 24, 2 * 213, 300, 2 * 233);
            // 0.48 * 255 is 122.4. The tolerance of 14 allows for thin strokes that do not reach
            // their full colour, yet still tells the dim grey from normal dark text.
            EXPECT_NEAR(least, 0.48 * 255, 14);
        }
    }
}

TEST_F(PanelRender, FixedItemsShowPointerStateSwatchesAndTheirText) {
    struct Case {
        const char* name;
        std::int64_t hovered, pressed;
        bool selected;
        Rgba want;
    };
    const double card = 0.99;
    // The tints lie over the card, not over the resting fill: hovering over the card gives a red
    // of 229, over the 0.96 fill it would give 222. Pressed replaces the selected tint and is not
    // added to it.
    const Case cases[] = {
        {"resting", 0, 0, false, grey(0.96)},
        {"hovered", 5, 0, false, over(card, 0.23, 0.52, 0.95, 0.12)},
        {"selected", 0, 0, true, over(card, 0.23, 0.52, 0.95, 0.22)},
        {"pressed", 0, 5, false, over(card, 0.23, 0.52, 0.95, 0.3)},
        {"pressed beats selected", 5, 5, true, over(card, 0.23, 0.52, 0.95, 0.3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativePanelFrame f = fixed();
        // The text is empty so that the middle of the rectangle, 20 + 60 = 80 and 100 + 20 = 120,
        // shows nothing but the fill.
        PanelItem item = button(5, {20, 100, 120, 40}, "");
        item.selected = c.selected;
        f.items = {item};
        const auto image = render_panel_surface(f, c.hovered, c.pressed);
        ASSERT_TRUE(image);
        EXPECT_TRUE(close_to(pixel(*image, 80, 120), c.want)) << pixel(*image, 80, 120);
    }
    // An item with id 0 is never hovered or pressed.
    NativePanelFrame f = fixed();
    f.items = {button(0, {20, 100, 120, 40})};
    // 0 for both ids says that the pointer is on nothing, and it equals this item's id. Comparing
    // the ids alone would take the item for hovered and pressed.
    const auto inert = render_panel_surface(f, 0, 0);
    ASSERT_TRUE(inert);
    EXPECT_TRUE(close_to(pixel(*inert, 80, 120), grey(0.96)));

    // A swatch moves the text right.
    PanelItem swatch = button(3, {20, 100, 120, 40}, "Blue");
    swatch.colour = 0xFF0000FF;
    f.items = {swatch};
    const auto image = render_panel_surface(f, 0, 0);
    ASSERT_TRUE(image);
    Testing::write_png(*image, "panel_fixed_swatch");
    EXPECT_EQ(pixel(*image, 36, 120), opaque(0, 0, 255));  // side 16 at x 28, y 112
    // The swatch ends at x 44, so text found from 50 on has been moved out of its way.
    EXPECT_GT(count_unlike(*image, 50, 102, 136, 138, grey(0.96)), 0);
}

TEST_F(PanelRender, OnePointStrokesShowAsDotsInBothLayouts) {
    for (bool is_custom : {false, true}) {
        SCOPED_TRACE(is_custom ? "custom" : "fixed");
        NativePanelFrame f = is_custom ? custom() : fixed();
        f.drawing_area = PanelRect{20, 60, 200, 150};
        // One stroke is a single point, one a line and one has no points. The last must neither
        // draw anything nor make the render fail.
        f.strokes = {{{50, 100}}, {{100, 100}, {160, 100}}, {}};
        const auto image = render_panel_surface(f, 0, 0);
        ASSERT_TRUE(image);
        Testing::write_png(*image, is_custom ? "panel_ink_custom" : "panel_ink_fixed");
        const Rgba ink = is_custom ? opaque(17, 17, 17) : grey(0.1);
        const Rgba area = is_custom ? opaque(249, 249, 251) : grey(0.96);
        EXPECT_TRUE(close_to(pixel(*image, 50, 100), ink, 30)) << pixel(*image, 50, 100);
        // Halfway between the ends at 100 and 160: the points of a stroke are joined, not just
        // dotted.
        EXPECT_TRUE(close_to(pixel(*image, 130, 100), ink, 30));
        // Four pixels below the dot the area shows again, which bounds the size of the dot.
        EXPECT_TRUE(close_to(pixel(*image, 50, 104), area));
        EXPECT_TRUE(close_to(pixel(*image, 30, 70), area));
    }
}

TEST_F(PanelRender, TheCustomLayoutDrawsOnlyWhatTheFrameLists) {
    NativePanelFrame f = custom();
    f.footer = "Footer";
    PanelDrawCommand back;
    back.kind = PanelDrawCommand::kRoundedRect;
    back.rect = {0, 0, 300, 240};
    // Large enough to leave the panel's corner pixel transparent, which shows that the custom
    // layout puts no card of its own beneath the commands.
    back.radius = 12;
    back.colour = 0xFFF0F0F0;
    PanelDrawCommand overlay = back;
    overlay.rect = {200, 150, 40, 40};
    overlay.radius = 0;
    overlay.colour = 0xFF00AA00;
    // Overlay commands are drawn after the items, whatever their place in the list. Without the
    // flag, the item declared below would cover this rectangle.
    overlay.overlay = true;
    PanelDrawCommand label;
    label.kind = PanelDrawCommand::kText;
    label.rect = {20, 200, 150, 20};
    label.text = "Command text";
    label.colour = 0xFF202020;
    label.font_size = 13;
    f.commands = {back, overlay, label};
    // The item reaches from 190 to 250 and from 140 to 200, ten pixels beyond the overlay on each
    // side. So (220, 170) lies in both and (195, 145) in the item alone.
    PanelItem under = button(1, {190, 140, 60, 60});
    under.kind = 0;
    f.items = {under};
    const auto image = render_panel_surface(f, 0, 0);
    ASSERT_TRUE(image);
    Testing::write_png(*image, "panel_custom_commands");
    EXPECT_EQ(pixel(*image, 0, 0), kNone);  // the rounded corner
    EXPECT_EQ(pixel(*image, 150, 20), opaque(240, 240, 240));
    EXPECT_EQ(pixel(*image, 220, 170), opaque(0, 170, 0));  // the overlay over the item
    EXPECT_EQ(pixel(*image, 195, 145), opaque(249, 249, 251));
    EXPECT_GT(count_unlike(*image, 20, 200, 170, 220, opaque(240, 240, 240)), 0);
    EXPECT_GT(count_unlike(*image, 12, 213, 288, 233, opaque(240, 240, 240)), 0);  // footer
}

TEST_F(PanelRender, TheCustomTextBoxTakesItsColoursAndIcon) {
    NativePanelFrame f = custom();
    f.input_field = true;
    // Covers 10 to 290 across and 10 to 46 down. The fill is probed at (250, 28), at half its
    // height and far to the right of the short text.
    f.input_rect = PanelRect{10, 10, 280, 36};
    f.input_icon = "symbol_search";
    // The text starts at 10 + 30 = 40, which leaves the space before it for the icon, looked for
    // from 18 to 34.
    f.input_text_inset = 30;
    f.input_text = "abc";
    f.input_fill = 0xFFFFF0E0;
    f.input_border = 0xFFFF0000;
    const auto image = render_panel_surface(f, 0, 0);
    ASSERT_TRUE(image);
    Testing::write_png(*image, "panel_custom_box");
    EXPECT_EQ(pixel(*image, 250, 28), opaque(255, 240, 224));
    const Rgba border = pixel(*image, 150, 9);  // the outer half of the outline
    EXPECT_TRUE(close_to({border.r, border.g, border.b, 255}, opaque(255, 0, 0), 3)) << border;
    EXPECT_GT(count_unlike(*image, 18, 20, 34, 36, opaque(255, 240, 224)), 0);   // the icon
    EXPECT_GT(count_unlike(*image, 40, 12, 100, 44, opaque(255, 240, 224)), 0);  // the text
    // Without input_field the box is drawn only when asked for.
    f.input_field = false;
    const auto hidden = render_panel_surface(f, 0, 0);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(pixel(*hidden, 250, 28), kNone);
    // This flag draws the box while input_field stays false, in the same fill.
    f.show_input_box = true;
    const auto shown = render_panel_surface(f, 0, 0);
    ASSERT_TRUE(shown);
    EXPECT_EQ(pixel(*shown, 250, 28), opaque(255, 240, 224));
}

TEST_F(PanelRender, AClassicTooltipIsPlacedAboveOrBelowInsideThePanel) {
    struct Case {
        const char* name;
        PanelRect item;
        double x, y;  // the tooltip's expected top-left corner (its black outline)
        bool above;
    };
    // The first item ends at y 30 with no room above it, so the tooltip goes 3 below, at 33, and
    // is kept 6 from the panel's left edge. The second starts at y 150 and has room above, so
    // nothing may be drawn below its end at 180.
    const Case cases[] = {
        {"top-left item: moved to x 6 and below", {0, 0, 40, 30}, 6, 33, false},
        {"room above", {130, 150, 40, 30}, -1, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativePanelFrame f = custom();
        f.tooltips = true;
        PanelItem item = button(9, c.item, "");
        item.kind = 1;  // no fill of its own
        item.tooltip = "Settings";
        f.items = {item};
        const auto image = render_panel_surface(f, 9, 0);
        ASSERT_TRUE(image);
        Testing::write_png(*image, std::string("panel_tooltip_") + (c.above ? "above" : "below"));
        if (!c.above) {
            EXPECT_EQ(pixel(*image, 6, 40), opaque(0, 0, 0));   // left outline
            EXPECT_EQ(pixel(*image, 20, 33), opaque(0, 0, 0));  // top outline
            // One column left of the outline is blank, which fixes the left edge at 6 exactly.
            EXPECT_EQ(pixel(*image, 5, 40), kNone);
            EXPECT_EQ(pixel(*image, 8, 35), opaque(255, 255, 220));
        } else {
            // Somewhere above the item, nothing below it.
            EXPECT_GT(count_unlike(*image, 0, 100, 300, 147, kNone), 0);
            EXPECT_EQ(count_unlike(*image, 0, 180, 300, 240, kNone), 0);
        }
        // Pressed, or for a disabled item, there is no tooltip: the image is the one
        // without tooltips.
        auto same_without_tooltips = [&](std::int64_t hovered, std::int64_t pressed) {
            // The frame is captured by reference, so the change of enabled made further down
            // counts in both renders, and the tooltips flag stays the only difference between
            // them.
            NativePanelFrame plain = f;
            plain.tooltips = false;
            return *render_panel_surface(f, hovered, pressed)->pixels ==
                   *render_panel_surface(plain, hovered, pressed)->pixels;
        };
        // The one case where the images must differ. It proves that the comparison notices a
        // tooltip at all.
        EXPECT_FALSE(same_without_tooltips(9, 0));
        EXPECT_TRUE(same_without_tooltips(9, 9));
        EXPECT_TRUE(same_without_tooltips(0, 0));
        f.items[0].enabled = false;
        EXPECT_TRUE(same_without_tooltips(9, 0));
    }
}

TEST_F(PanelRender, ACellsTooltipIsABubbleBelowWithItsDetailLine) {
    struct Case {
        const char* name;
        std::string tooltip;
        double height;
    };
    // The detail line makes up 14 of the height: 50 with it and 36 without. A tooltip of one line
    // still gets the tall bubble, because its text goes into the detail's place.
    const Case cases[] = {
        {"two lines: the second is the detail", "zi\nCharacter", 50},
        {"one line: the whole tooltip is the detail", "Character", 50},
        {"an empty second line: no detail", "zi\n", 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativePanelFrame f = custom();
        f.tooltips = true;
        PanelItem cell = button(4, {50, 20, 40, 40}, "字");
        cell.kind = 5;
        cell.tooltip = c.tooltip;
        f.items = {cell};
        const auto image = render_panel_surface(f, 4, 0);
        ASSERT_TRUE(image);
        // c is a reference into the array, so the difference of the addresses is the index of the
        // case and gives each picture its own name.
        Testing::write_png(*image, "panel_bubble_" + std::to_string(&c - cases));
        // The bubble starts at the cell's x, 4 below it; its outline is accent blue.
        const double y = 64;
        // The cell ends at 20 + 40 = 60 and the bubble starts at 64. With a height of 50 the left
        // outline is probed at 89, the bottom one at 64 + 50 - 1 = 113, and 115 must be blank.
        const Rgba left = pixel(*image, 50, std::int32_t(y + c.height / 2));
        EXPECT_TRUE(close_to(left, opaque(106, 163, 243), 3)) << left;
        const Rgba bottom = pixel(*image, 70, std::int32_t(y + c.height - 1));
        EXPECT_TRUE(close_to(bottom, opaque(106, 163, 243), 3)) << bottom;
        EXPECT_EQ(pixel(*image, 70, std::int32_t(y + c.height + 1)), kNone);
    }
}

TEST_F(PanelRender, RendersOutsideTheLimitsGiveNoImage) {
    struct Case {
        const char* name;
        NativePanelFrame frame;
        bool image;
    };
    // Applies one change to a copy of a frame and returns it, so that a case can be written in
    // place and differs from a good frame in a single respect.
    auto with = [](NativePanelFrame f, auto change) {
        change(f);
        return f;
    };
    const double nan = std::nan("");
    // Limits are tried on both sides where that is practical. At four bytes a pixel, 2048 by 2048
    // is 16777216 bytes, exactly 16 MiB, and one more row goes past it. The 8193 pixel case is
    // only 48 high and stays far below that size, so its width alone refuses it.
    std::vector<Case> cases = {
        {"width 80", fixed(80, 48), true},
        {"width 79", fixed(79, 48), false},
        {"height 47", fixed(80, 47), false},
        {"width not a number", fixed(nan, 100), false},
        {"scale 4", fixed(100, 100, 4), true},
        {"scale 4.5", fixed(100, 100, 4.5), false},
        {"scale 0.4", fixed(100, 100, 0.4), false},
        {"8192 device pixels wide", fixed(4096, 48, 2), true},
        {"8193 device pixels wide", fixed(8193, 48, 1), false},
        {"exactly 16 MiB", fixed(2048, 2048, 1), true},
        {"past 16 MiB", fixed(2048, 2049, 1), false},
        {"512 items",
         with(fixed(),
              [](auto& f) {
                  f.items.resize(512, button(1, {1, 1, 2, 2}));
              }),
         true},
        {"513 items",
         with(fixed(),
              [](auto& f) {
                  f.items.resize(513, button(1, {1, 1, 2, 2}));
              }),
         false},
        {"4096 strokes", with(fixed(), [](auto& f) { f.strokes.resize(4096); }), true},
        {"4097 strokes", with(fixed(), [](auto& f) { f.strokes.resize(4097); }), false},
        {"262145 points",
         with(fixed(),
              [](auto& f) {
                  f.strokes.resize(2);
                  // 131072 + 131073 = 262145. The points are spread over two strokes, so a total
                  // limit of 262144 would be passed only by adding them up.
                  f.strokes[0].resize(131072);
                  f.strokes[1].resize(131073);
              }),
         false},
        {"a point not a number",
         with(fixed(),
              [&](auto& f) {
                  f.strokes = {{{nan, 1}}};
              }),
         false},
        {"2048 commands",
         with(custom(),
              [](auto& f) {
                  f.commands.resize(2048, command(0, {1, 1, 1, 1}));
              }),
         true},
        {"2049 commands",
         with(custom(),
              [](auto& f) {
                  f.commands.resize(2049, command(0, {1, 1, 1, 1}));
              }),
         false},
        {"a command without area",
         with(custom(),
              [](auto& f) {
                  // A width of 0 is refused even though the height is good: both sides have to be
                  // above zero.
                  f.commands = {command(0, {1, 1, 0, 1})};
              }),
         false},
        {"a command 8193 wide",
         with(custom(),
              [](auto& f) {
                  f.commands = {command(0, {1, 1, 8193, 1})};
              }),
         false},
        {"a command stroke 33 wide",
         with(custom(),
              [](auto& f) {
                  PanelDrawCommand c = command(0, {1, 1, 5, 5});
                  c.stroke_width = 33;
                  f.commands = {c};
              }),
         false},
        {"invalid UTF-8 in a command",
         with(custom(),
              [&](auto& f) {
                  PanelDrawCommand c = command(1, {1, 1, 5, 5});
                  c.text = kBadUtf8;
                  f.commands = {c};
              }),
         false},
        {"invalid UTF-8 in a custom item",
         with(custom(),
              [&](auto& f) {
                  f.items = {button(1, {1, 1, 50, 20}, kBadUtf8)};
              }),
         false},
        {"invalid UTF-8 in a custom item's detail",
         with(custom(),
              [&](auto& f) {
                  // The main text is valid, so the refusal must come from the detail.
                  f.items = {button(1, {1, 1, 50, 20}, "ok")};
                  f.items[0].detail = kBadUtf8;
              }),
         false},
        {"a custom item with opacity 2",
         with(custom(),
              [&](auto& f) {
                  f.items = {button(1, {1, 1, 50, 20}, "ok")};
                  f.items[0].opacity = 2;
              }),
         false},
        {"a custom item with radius 1025",
         with(custom(),
              [&](auto& f) {
                  f.items = {button(1, {1, 1, 50, 20}, "ok")};
                  f.items[0].radius = 1025;
              }),
         false},
        {"invalid UTF-8 in the custom footer",
         with(custom(), [&](auto& f) { f.footer = kBadUtf8; }), false},
        {"invalid UTF-8 in the custom text box",
         with(custom(),
              [&](auto& f) {
                  f.input_field = true;
                  f.input_text = kBadUtf8;
              }),
         false},
        {"a custom text box past 65536 bytes",
         with(custom(),
              [&](auto& f) {
                  // One byte over 65536. The text is plain ASCII and thus valid UTF-8, which
                  // leaves the length as the reason.
                  f.input_field = true;
                  f.input_text = std::string(65537, 'a');
              }),
         false},
        {"the clipboard's multi-line box takes 262144 bytes",
         with(custom(),
              [&](auto& f) {
                  // The larger allowance, four times the usual 65536 bytes, is tried with the
                  // panel kind and the multi-line flag set together.
                  f.kind = Linux::PanelKind::kClipboard;
                  f.input_field = true;
                  f.input_multiline = true;
                  f.input_text = std::string(262144, 'a');
              }),
         true},
        {"a text inset of 513",
         with(custom(),
              [&](auto& f) {
                  f.input_field = true;
                  f.input_text_inset = 513;
              }),
         false},
        {"a bad viewport",
         with(custom(),
              [&](auto& f) {
                  f.viewport = PanelRect{0, 0, -1, 10};
              }),
         false},
        {"a custom handwriting area without area",
         with(custom(),
              [&](auto& f) {
                  f.drawing_area = PanelRect{0, 0, 0, 10};
              }),
         false},
        {"a fixed handwriting area at a non-finite place",
         with(fixed(),
              [&](auto& f) {
                  // The size is good and only the position is not a number, so checking width and
                  // height would not be enough.
                  f.drawing_area = PanelRect{nan, 0, 10, 10};
              }),
         false},
        {"a fixed item without area",
         with(fixed(),
              [&](auto& f) {
                  f.items = {button(1, {1, 1, 0, 20})};
              }),
         false},
        {"a fixed item text past 65536 bytes",
         with(fixed(),
              [&](auto& f) {
                  f.items = {button(1, {1, 1, 9, 20}, std::string(65537, 'a'))};
              }),
         false},
        {"invalid UTF-8 in the fixed title is only left out",
         with(fixed(), [&](auto& f) { f.title = kBadUtf8; }), true},
        {"invalid UTF-8 in a fixed item is only left out",
         with(fixed(),
              [&](auto& f) {
                  // The same bad text makes a custom layout give no image. On the fixed card it
                  // costs just that text.
                  f.items = {button(1, {1, 1, 50, 20}, kBadUtf8)};
              }),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = render_panel_surface(c.frame, 0, 0);
        EXPECT_EQ(image.has_value(), c.image);
        if (image) {
            // A part of a device pixel is rounded up, so the image is not smaller than the scaled
            // panel.
            EXPECT_EQ(image->width, std::int32_t(std::ceil(c.frame.width * c.frame.scale)));
            EXPECT_EQ(image->height, std::int32_t(std::ceil(c.frame.height * c.frame.scale)));
            // The product is taken in 64 bits, so it cannot wrap around and look small. It uses
            // the stride, which may be wider than the pixels of a row.
            EXPECT_LE(std::uint64_t(image->stride) * image->height, kMaxSurfaceBytes);
        }
    }
}

TEST_F(PanelRender, AnInvalidFixedTitleIsLeftOutAndTheRestDrawn) {
    NativePanelFrame f = fixed();
    f.title = kBadUtf8;
    f.footer = "footer";
    const auto image = render_panel_surface(f, 0, 0);
    ASSERT_TRUE(image);
    // The title's strip stops at x 244, before the close mark at 266, which is still drawn and
    // would otherwise be counted.
    EXPECT_EQ(count_unlike(*image, 14, 7, 244, 33, grey(0.99)), 0);
    EXPECT_GT(count_unlike(*image, 12, 213, 288, 233, grey(0.99)), 0);
}

TEST(PanelItemAt, APointHitsTheTopmostEnabledItemOrTheCloseButton) {
    struct Case {
        const char* name;
        NativePanelFrame frame;
        double x, y;
        std::int64_t want;
    };
    auto with = [](NativePanelFrame f, auto change) {
        change(f);
        return f;
    };
    const double nan = std::nan("");
    // This item covers 10 to 110 by 100 to 150 and the next one 50 to 150 by 120 to 170. The point
    // (60, 130) lies in both, (20, 110) only in the first.
    PanelItem lower = button(1, {10, 100, 100, 50});
    PanelItem upper = button(2, {50, 120, 100, 50});
    PanelItem top = button(3, {10, 40, 100, 50});
    top.top_layer = true;
    const NativePanelFrame two = with(fixed(), [&](auto& f) { f.items = {lower, upper}; });
    const NativePanelFrame layered = with(custom(), [&](auto& f) {
        f.items = {lower, top};
        // The viewport runs from y 95 to 195. It holds the lower item, while the top item at 40 to
        // 90 is outside and can be hit all the same: the viewport does not bound the top layer.
        f.viewport = PanelRect{0, 95, 300, 100};
        f.close_rect = PanelRect{270, 0, 30, 30};
    });
    // -1 stands for the close button and 0 for nothing. Rectangles include their left and top
    // edges and leave out the right and bottom ones: the close square takes 266 but not 294. The
    // panel's own bounds work the same way, so x 300 hits nothing even where an item reaches
    // beyond it.
    const std::vector<Case> cases = {
        {"the close square's top-left corner", fixed(), 266, 6, -1},
        {"its right edge is out", fixed(), 294, 6, 0},
        {"its bottom edge is out", fixed(), 266, 34, 0},
        {"just inside its bottom", fixed(), 293.9, 33.9, -1},
        {"no close square in the custom layout", custom(), 266, 6, 0},
        {"a close rectangle replaces the square",
         with(fixed(),
              [](auto& f) {
                  f.close_rect = PanelRect{0, 0, 20, 20};
              }),
         266, 6, 0},
        {"inside the close rectangle",
         with(fixed(),
              [](auto& f) {
                  f.close_rect = PanelRect{0, 0, 20, 20};
              }),
         0, 0, -1},
        {"a modal layer has no close button", with(fixed(), [](auto& f) { f.modal_layer = true; }),
         266, 6, 0},
        {"the last item wins where two overlap", two, 60, 130, 2},
        {"the first where only it lies", two, 20, 110, 1},
        {"an item's right edge is out", two, 150, 160, 0},
        {"a disabled item lets the one beneath be hit",
         with(two, [](auto& f) { f.items[1].enabled = false; }), 60, 130, 1},
        {"an item with id 0 likewise", with(two, [](auto& f) { f.items[1].id = 0; }), 60, 130, 1},
        {"outside the clip",
         with(two,
              [](auto& f) {
                  // The clip ends at x 55, so the point at 60 falls through to the item beneath,
                  // while the point at 52 in the next case still hits this one.
                  f.items[1].clip = PanelRect{0, 0, 55, 300};
              }),
         60, 130, 1},
        {"inside the clip",
         with(two,
              [](auto& f) {
                  f.items[1].clip = PanelRect{0, 0, 55, 300};
              }),
         52, 130, 2},
        {"a lower item inside the viewport", layered, 20, 110, 1},
        {"a lower item outside the viewport",
         with(layered,
              [](auto& f) {
                  // The viewport now starts at 120, below the probed y of 110, so the item cannot
                  // be hit there although its rectangle contains the point.
                  f.viewport = PanelRect{0, 120, 300, 100};
              }),
         20, 110, 0},
        {"a top item outside the viewport", layered, 20, 50, 3},
        {"the close rectangle of a layered panel", layered, 280, 10, -1},
        {"modal: a lower item is never hit", with(layered, [](auto& f) { f.modal_layer = true; }),
         20, 110, 0},
        {"modal: a top item is", with(layered, [](auto& f) { f.modal_layer = true; }), 20, 50, 3},
        {"modal: nor the close rectangle", with(layered, [](auto& f) { f.modal_layer = true; }),
         280, 10, 0},
        {"an item without area",
         with(two,
              [](auto& f) {
                  // The height is good but the width is 0, so even a point on the item's left edge
                  // does not hit it.
                  f.items = {button(5, {0, 0, 0, 50})};
              }),
         0, 10, 0},
        {"a negative point", two, -1, 130, 0},
        {"a point not a number", two, nan, 130, 0},
        {"x at the panel's width", with(two, [](auto& f) { f.items[1].rect.width = 1000; }), 300,
         130, 0},
        {"y at the panel's height", two, 60, 240, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(panel_item_at(c.frame, c.x, c.y), c.want);
    }
}

// Long texts are laid out only as far as a box can show them: the picture is the
// one of a shorter text that already overflows the box, drawn whole.
// Redraws reuse the layouts of texts drawn before: a redraw after a change of text,
// size, box or scale shows the change, and drawing the first frame again gives the
// first picture again.
TEST_F(PanelRender, RedrawsShowEveryChangeAndAnUnchangedFrameAsBefore) {
    // The text goes into both an item and the footer, so two layouts of the same text with
    // different boxes and styles are in play at once.
    const auto frame_with = [](const std::string& text, double size, double width, double scale) {
        NativePanelFrame f = custom(300, 120, scale);
        PanelItem item = button(1, {10, 10, width, 40}, text);
        item.font_size = size;
        f.items = {item};
        f.footer = text;
        return f;
    };
    const auto pixels_of = [](const NativePanelFrame& f) {
        const auto image = render_panel_surface(f, 0, 0);
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that has a result. A failed render yields an empty vector.
        EXPECT_TRUE(image);
        return image ? *image->pixels : std::vector<std::uint8_t>{};
    };
    const NativePanelFrame first = frame_with("剪贴板 clipboard", 13, 200, 1);
    const std::vector<std::uint8_t> before = pixels_of(first);
    // Each frame differs from the first in one respect: the last letter, the font size or the
    // width of the box. A layout reused in spite of one of these would give the old picture.
    const NativePanelFrame changes[] = {
        frame_with("剪贴板 clipboarD", 13, 200, 1),
        frame_with("剪贴板 clipboard", 15, 200, 1),
        frame_with("剪贴板 clipboard", 13, 60, 1),
    };
    for (const NativePanelFrame& changed : changes) {
        EXPECT_NE(pixels_of(changed), before);
        // Drawn again after each change, to show that the changed layout did not take the place of
        // the first one.
        EXPECT_EQ(pixels_of(first), before);
    }
    // The doubled frame has another image size, so comparing it with the first would say little.
    // It is compared with itself, with a render at scale 1 in between.
    const NativePanelFrame doubled = frame_with("剪贴板 clipboard", 13, 200, 2);
    const auto at_two = render_panel_surface(doubled, 0, 0);
    ASSERT_TRUE(at_two);
    EXPECT_EQ(pixels_of(first), before);
    EXPECT_EQ(*render_panel_surface(doubled, 0, 0)->pixels, *at_two->pixels);
}

TEST_F(PanelRender, ALongTextLooksLikeAPrefixThatAlreadyOverflowsItsBox) {
    // Repeats whole pieces up to the byte limit, so the text does not end inside a multi-byte
    // character. The mixed piece is 36 bytes long: 65000 bytes hold 1805 of them, 64980 bytes in
    // all.
    const auto repeated = [](const std::string& piece, std::size_t bytes) {
        std::string text;
        while (text.size() + piece.size() <= bytes) text += piece;
        return text;
    };
    const std::string paragraph = repeated("中文剪贴板 clipboard iiii 1234 ", 65000);
    struct Case {
        const char* name;
        std::string text;
        std::size_t shown;  // whole pieces of it that overflow the box, yet lay out whole
        bool text_box;      // the clipboard editor's box, else an item
        bool multiline;
        PanelRect box;
        double font_size;
        PanelRect filled;  // where text shows only when enough of it was laid out
    };
    const std::string lines = repeated("line\n", 60000);
    // The prefix lengths are multiples of the piece: 3024 is 84 pieces of 36 bytes, 612 is 17, 396
    // is 11, and 400 is 80 lines of 5. Cutting elsewhere could split a character and make the text
    // invalid. The long texts stay below the byte limits of their boxes, which would refuse the
    // render.
    const Case cases[] = {
        {"the editor's text box",
         repeated("中文剪贴板 clipboard iiii 1234 ", 262000),
         3024,
         true,
         true,
         {10, 10, 280, 200},
         14,
         {200, 170, 80, 30}},
        {"one paragraph in an item",
         paragraph,
         3024,
         false,
         true,
         {10, 10, 280, 200},
         14,
         {200, 180, 80, 30}},
        {"line breaks in an item",
         lines,
         400,
         false,
         true,
         {10, 10, 280, 200},
         14,
         {10, 180, 80, 30}},
        {"a one-line label",
         paragraph,
         612,
         false,
         false,
         {10, 10, 280, 20},
         13,
         {230, 10, 60, 20}},
        {"a small label at the smallest size",
         paragraph,
         396,
         false,
         false,
         {10, 10, 60, 40},
         8,
         {40, 35, 30, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto draw = [&](const std::string& text) {
            NativePanelFrame f = custom(300, 240, 2);
            if (c.text_box) {
                // The editor's text is longer than the 65536 bytes a usual text box takes, so this
                // kind and the multi-line flag are needed for the frame to be drawn.
                f.kind = Linux::PanelKind::kClipboard;
                f.show_input_box = true;
                f.input_multiline = true;
                f.input_rect = c.box;
                f.input_font_size = c.font_size;
                f.input_text = text;
            } else {
                PanelItem item = button(1, c.box, text);
                item.multiline = c.multiline;
                item.font_size = c.font_size;
                f.items.push_back(item);
            }
            return render_panel_surface(f, 0, 0);
        };
        const auto whole = draw(c.text);
        const auto prefix = draw(c.text.substr(0, c.shown));
        ASSERT_TRUE(whole && prefix);
        // Laying out too little of the long text, or placing it otherwise than the short one,
        // would change pixels here.
        EXPECT_TRUE(*whole->pixels == *prefix->pixels);
        // The box is full to its end: its last line, or the end of its one line.
        const auto blank = draw("");
        ASSERT_TRUE(blank);
        int ink = 0;
        // The area is given in logical units and the image is drawn at scale 2: the editor's 200
        // to 280 by 170 to 200 is read at device pixels 400 to 560 by 340 to 400.
        for (auto y = std::int32_t(c.filled.y * 2);
             y < std::int32_t((c.filled.y + c.filled.height) * 2); ++y) {
            for (auto x = std::int32_t(c.filled.x * 2);
                 x < std::int32_t((c.filled.x + c.filled.width) * 2); ++x) {
                if (!(pixel(*whole, x, y) == pixel(*blank, x, y))) ++ink;
            }
        }
        // Two equal pictures are not proof enough, since both could stop short in the same way.
        // Ink at the end of the box shows that the text reaches it.
        EXPECT_GT(ink, 0) << "the end of the box is empty";
    }
}

}  // namespace
}  // namespace Tesselink::UI
