// Panel controls of the custom layout: each kind's fill in every state and with
// every override, swatches, glyphs, icons and where their text goes; built-in icons.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "skin/builtin_icon_sources.h"
#include "skin/native_bitmaps.h"
#include "ui/port/builtin_icons.h"
#include "ui/port/panel_renderer.h"
#include "ui/port/tests/surface_probe.h"

namespace Tesselink::UI {
namespace {

using Linux::NativePanelFrame;
using Linux::PanelItem;
using Testing::close_to;
using Testing::count_unlike;
using Testing::opaque;
using Testing::pixel;
using Testing::Rgba;

// The test panels have no background of their own, so a pixel that nothing drew on stays fully
// transparent.
constexpr Rgba kNone{0, 0, 0, 0};
constexpr Rgba kSurface = opaque(249, 249, 251);
constexpr Rgba kSelected = opaque(220, 233, 251);
constexpr Rgba kAccent = opaque(106, 163, 243);
constexpr Rgba kSoftHover = opaque(239, 245, 255);
constexpr Rgba kCellHover = opaque(218, 236, 255);
constexpr Rgba kStrongHover = opaque(88, 149, 231);
constexpr Rgba kStrongPressed = opaque(67, 134, 221);
constexpr Rgba kListSelected = opaque(234, 241, 251);

// Packs a colour as 0xAARRGGBB, the form the item fields take: opaque(10, 200, 30) becomes
// 0xFF0AC81E. The channels are made unsigned before the shift because 255 << 24 does not fit a
// signed int.
constexpr std::uint32_t argb(const Rgba& c) {
    return std::uint32_t(c.a) << 24 | std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 |
           std::uint32_t(c.b);
}

// One control at (10, 10, 60, 30) of a bare custom-layout panel.
PanelItem control(std::int32_t kind) {
    PanelItem item;
    // Must not be 0, which render passes to say that no item is hovered or pressed.
    item.id = 7;
    item.kind = kind;
    item.rect = {10, 10, 60, 30};
    item.radius = 6;
    item.font_size = 13;
    return item;
}

NativePanelFrame panel(std::vector<PanelItem> items, double scale = 1) {
    NativePanelFrame f;
    f.custom_layout = true;
    f.width = 200;
    f.height = 100;
    f.scale = scale;
    f.items = std::move(items);
    return f;
}

// The pointer and item states that render can put a control in. The two pressed states differ in
// whether the pointer is still over the control.
enum class State { kResting, kHovered, kPressed, kSelected, kDisabled, kPressedOff };

// Draws one control in the given state. The state is applied to a copy, so the caller's item can
// be used again, and it is added to what the item already has: a selected tab drawn with kHovered
// is both selected and hovered.
SurfaceImage render(const PanelItem& item, State state, double scale = 1) {
    PanelItem shown = item;
    std::int64_t hovered = 0;
    std::int64_t pressed = 0;
    switch (state) {
        case State::kResting:
            break;
        case State::kHovered:
            hovered = item.id;
            break;
        case State::kPressed:
            // A real press has the pointer over the control, so both ids are set; this also shows
            // that the pressed look wins over the hover look.
            hovered = item.id;
            pressed = item.id;
            break;
        case State::kPressedOff:  // pressed, and the pointer moved off
            pressed = item.id;
            break;
        case State::kSelected:
            shown.selected = true;
            break;
        case State::kDisabled:
            shown.enabled = false;
            shown.opacity = 0.5;
            // Hovered on purpose, so that a disabled control which still reacted to the pointer
            // would show up.
            hovered = item.id;
            break;
    }
    const auto image = render_panel_surface(panel({shown}, scale), hovered, pressed);
    EXPECT_TRUE(image);
    // An item list the renderer refuses is recorded as a failure above, and the caller goes on
    // with an empty image and not with an empty optional.
    return image.value_or(SurfaceImage{});
}

// The middle of the rectangle from control(): 10 + 60 / 2 = 40 and 10 + 30 / 2 = 25. It holds at
// scale 1 and for controls without text or a glyph at that place.
Rgba centre(const SurfaceImage& image) {
    return pixel(image, 40, 25);
}

TEST(PanelControls, EachKindFillsItsCentreInEachState) {
    struct Case {
        std::int32_t kind;
        Rgba resting, hovered, pressed, selected;
    };
    // Numbers outside the known kinds, here 12 and -3, look like kind 0. Kind 2 does not react to
    // the pointer or to selection. Kind 8 draws its own colour in the middle and is tested apart.
    const Case cases[] = {
        {0, kSurface, kSoftHover, kSelected, kSelected},
        {1, kNone, kSoftHover, kSelected, kSelected},
        {2, kNone, kNone, kNone, kNone},
        {3, kNone, kSoftHover, kSelected, kAccent},
        {4, kNone, kSoftHover, kSelected, kListSelected},
        {5, kNone, kCellHover, kSelected, kSelected},
        {6, kNone, kSoftHover, kSelected, kNone},
        {7, kNone, kSoftHover, kSelected, kNone},
        {9, kNone, kSoftHover, kSelected, kSelected},
        {10, kNone, kSoftHover, kSelected, kSelected},
        {11, kAccent, kStrongHover, kStrongPressed, kSelected},
        {12, kSurface, kSoftHover, kSelected, kSelected},
        {-3, kSurface, kSoftHover, kSelected, kSelected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        const PanelItem item = control(c.kind);
        EXPECT_EQ(centre(render(item, State::kResting)), c.resting);
        EXPECT_EQ(centre(render(item, State::kHovered)), c.hovered);
        EXPECT_EQ(centre(render(item, State::kPressed)), c.pressed);
        // With the pointer moved off, the pressed look stays: it depends on the pressed id alone.
        EXPECT_EQ(centre(render(item, State::kPressedOff)), c.pressed);
        EXPECT_EQ(centre(render(item, State::kSelected)), c.selected);
        // Disabled: the resting look at its opacity, whatever the pointer does.
        const Rgba disabled = centre(render(item, State::kDisabled));
        // The colour channels stay and only the alpha halves: 255 / 2 gives 127, and 0 stays 0 for
        // kinds without a fill. The comparison is a tolerant one, since half of 255 is not a whole
        // number.
        EXPECT_TRUE(close_to(disabled, {c.resting.r, c.resting.g, c.resting.b, c.resting.a / 2}))
            << disabled;
    }
}

TEST(PanelControls, ASelectedTabTakesTheStrongScheme) {
    // Selection changes how a tab answers the pointer: hovered, it takes the hover colour of the
    // accent button, kind 11, and not the soft one an unselected tab gets.
    PanelItem tab = control(3);
    tab.selected = true;
    EXPECT_EQ(centre(render(tab, State::kResting)), kAccent);
    EXPECT_EQ(centre(render(tab, State::kHovered)), kStrongHover);
    EXPECT_EQ(centre(render(tab, State::kPressed)), kStrongPressed);
}

TEST(PanelControls, OverridesReplaceTheKindsColours) {
    constexpr Rgba kMine = opaque(10, 200, 30);
    struct Case {
        const char* name;
        std::int32_t kind;
        // A plain function pointer, so the colour comes in as an argument: only lambdas that
        // capture nothing convert to this type.
        void (*set)(PanelItem&, std::uint32_t);
        State state;
        Rgba want;
    };
    // Each case sets one override and probes the state in which it matters. The fill of the label
    // is probed while hovered, because kind 2 has no hover colour to cover it, and its
    // selected_fill is expected to have no effect.
    const Case cases[] = {
        {"fill of a button", 0, [](PanelItem& i, std::uint32_t c) { i.fill = c; }, State::kResting,
         kMine},
        {"fill of a flat control", 1, [](PanelItem& i, std::uint32_t c) { i.fill = c; },
         State::kResting, kMine},
        {"fill replaces the accent", 11, [](PanelItem& i, std::uint32_t c) { i.fill = c; },
         State::kResting, kMine},
        {"fill of a label", 2, [](PanelItem& i, std::uint32_t c) { i.fill = c; }, State::kHovered,
         kMine},
        {"selected fill", 0, [](PanelItem& i, std::uint32_t c) { i.selected_fill = c; },
         State::kSelected, kMine},
        {"selected fill of a tab", 3, [](PanelItem& i, std::uint32_t c) { i.selected_fill = c; },
         State::kSelected, kMine},
        {"a label's selection keeps its fill", 2,
         [](PanelItem& i, std::uint32_t c) { i.selected_fill = c; }, State::kSelected, kNone},
        {"hover fill", 0, [](PanelItem& i, std::uint32_t c) { i.hover_fill = c; }, State::kHovered,
         kMine},
        {"hover fill of the accent button", 11,
         [](PanelItem& i, std::uint32_t c) { i.hover_fill = c; }, State::kHovered, kMine},
        {"pressed fill", 5, [](PanelItem& i, std::uint32_t c) { i.pressed_fill = c; },
         State::kPressed, kMine},
        {"a swatch without colour takes the text colour", 8,
         [](PanelItem& i, std::uint32_t c) { i.text_colour = c; }, State::kResting, kMine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelItem item = control(c.kind);
        c.set(item, argb(kMine));
        EXPECT_EQ(centre(render(item, c.state)), c.want);
    }
}

TEST(PanelControls, ABorderIsAOnePixelOutline) {
    PanelItem item = control(1);
    item.radius = 0;
    item.border = argb(opaque(200, 0, 0));
    const SurfaceImage image = render(item, State::kResting);
    Testing::write_png(image, "panel_control_border");
    // The rectangle covers columns 10 to 69, since 10 + 60 - 1 = 69. The outline lies on its
    // outermost pixels, with nothing drawn at 9 outside or at 11 inside, as kind 1 has no resting
    // fill.
    EXPECT_EQ(pixel(image, 10, 25), opaque(200, 0, 0));
    EXPECT_EQ(pixel(image, 69, 25), opaque(200, 0, 0));
    EXPECT_EQ(pixel(image, 40, 10), opaque(200, 0, 0));
    EXPECT_EQ(pixel(image, 11, 25), kNone);
    EXPECT_EQ(pixel(image, 9, 25), kNone);
}

TEST(PanelControls, ASwatchShowsItsColourAndWhenSelectedAFocusRing) {
    PanelItem swatch = control(8);
    swatch.colour = argb(opaque(255, 0, 128));
    for (bool selected : {false, true}) {
        SCOPED_TRACE(selected ? "selected" : "resting");
        swatch.selected = selected;
        // At scale 2 the ring covers whole device pixels.
        const auto image = render_panel_surface(panel({swatch}, 2), 0, 0);
        ASSERT_TRUE(image);
        Testing::write_png(*image, selected ? "panel_swatch_selected" : "panel_swatch");
        // Scale 2 doubles the logical centre (40, 25) to device pixel (80, 50).
        EXPECT_EQ(pixel(*image, 80, 50), opaque(255, 0, 128));
        const Rgba ring = pixel(*image, 22, 50);  // device x of logical 11
        EXPECT_EQ(ring, selected ? opaque(102, 181, 255) : kSurface) << ring;
        // Device column 25 is logical 12.5, inside the control but left of the swatch. It keeps
        // the surface colour in both rounds, so the ring does not fill the gap.
        EXPECT_EQ(pixel(*image, 25, 50), kSurface);  // between ring and swatch
    }
}

TEST(PanelControls, CheckAndRadioGlyphsFollowTheSelection) {
    struct Case {
        std::int32_t kind;
        bool selected;
        double gx, gy;  // a glyph point (logical, from its top-left corner)
        bool blue;
    };
    const Case cases[] = {
        {6, true, 5, 10, true},
        {6, false, 5, 10, false},
        {7, true, 8, 3, true},
        {7, false, 8, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + (c.selected ? " on" : " off"));
        PanelItem item = control(c.kind);
        item.selected = c.selected;
        const SurfaceImage image = render(item, State::kResting);
        Testing::write_png(image,
                           "panel_glyph_" + std::to_string(c.kind) + (c.selected ? "_on" : "_off"));
        // The glyph box is 16 wide and centred in the height: its top is 10 + (30 - 16) / 2 = 17.
        // The check mark's point (5, 10) is therefore read at pixel (15, 27).
        const Rgba got = pixel(image, std::int32_t(10 + c.gx), std::int32_t(17 + c.gy));
        // Compared with the flag, so the same line demands the blue when selected and its absence
        // when not.
        EXPECT_EQ(close_to(got, opaque(0x63, 0x97, 0xE4), 12), c.blue) << got;
        // A glyph that is off must still draw something, such as its outline; a missing glyph
        // would otherwise pass the colour check for "off".
        EXPECT_GT(count_unlike(image, 10, 17, 26, 33, kNone), 0);
    }
}

TEST(PanelControls, ARadioGlyphSitsOnWholeDevicePixelsAtScaleOneAndAHalf) {
    auto glyph = [](std::int32_t kind, double x) {
        PanelItem item = control(kind);
        item.rect.x = x;
        item.selected = true;
        const auto image = render_panel_surface(panel({item}, 1.5), 0, 0);
        EXPECT_TRUE(image);
        std::vector<Rgba> pixels;
        // The area takes in the whole glyph with a margin: at scale 1.5 the logical box from 10 to
        // 26 covers device columns 15 to 39. Resting kinds 6 and 7 have no fill, so a difference
        // can only come from the glyph.
        for (std::int32_t y = 20; y < 55; ++y) {
            for (std::int32_t dx = 10; dx < 45; ++dx) pixels.push_back(pixel(*image, dx, y));
        }
        return pixels;
    };
    // 10.2 and 10.0 both round to device pixel 15: the radio comes out identical;
    // the check box follows the fraction.
    EXPECT_EQ(glyph(7, 10.2), glyph(7, 10.0));
    EXPECT_NE(glyph(6, 10.2), glyph(6, 10.0));
}

TEST(PanelControls, LightTextGetsADarkSquareBehindItsIcon) {
    constexpr Rgba kBackdrop = opaque(48, 52, 59);
    for (bool light : {false, true}) {
        SCOPED_TRACE(light ? "white text" : "default text");
        PanelItem item = control(10);
        item.icon = "toolbar_settings";
        item.text = "Settings";
        if (light) item.text_colour = 0xFFFFFFFF;
        const SurfaceImage image = render(item, State::kResting);
        Testing::write_png(image, light ? "panel_icon_light_text" : "panel_icon");
        // The icon square: x 14..30, y 17..33; its corner pixel just inside.
        const Rgba corner = pixel(image, 15, 18);
        // The test asks for the backdrop with white text and for its absence with the default text
        // colour.
        EXPECT_EQ(close_to(corner, kBackdrop, 3), light) << corner;
        // The icon itself is drawn in both rounds. It is counted against what lies behind it, with
        // a wider tolerance so that the backdrop's own pixels do not count as icon.
        EXPECT_GT(count_unlike(image, 14, 17, 30, 33, light ? kBackdrop : kNone, 20), 0);
    }
}

TEST(PanelControls, AnIconButtonDrawsNoText) {
    PanelItem item = control(9);
    item.text = "Hidden";
    EXPECT_EQ(count_unlike(render(item, State::kResting), 0, 0, 200, 100, kNone), 0);
    // Only the kind changes. This second count proves that the text would have left pixels, so the
    // zero above comes from kind 9 and not from an empty drawing.
    item.kind = 10;
    EXPECT_GT(count_unlike(render(item, State::kResting), 0, 0, 200, 100, kNone), 0);
}

// The first column with a drawn pixel, -1 for none.
std::int32_t first_inked_column(const SurfaceImage& image) {
    for (std::int32_t x = 0; x < image.width; ++x) {
        // The region is half open, so x to x + 1 is a single column over the full height.
        if (count_unlike(image, x, 0, x + 1, image.height, kNone) > 0) return x;
    }
    return -1;
}

TEST(PanelControls, AnUnknownIconDrawsNothingButStillMovesTheText) {
    PanelItem item = control(10);
    item.text = "W";
    // With the text at the left edge, a change of its starting point appears directly as a change
    // of the first drawn column.
    item.alignment = 0;
    const std::int32_t plain = first_inked_column(render(item, State::kResting));
    item.icon = "no_such_icon";
    const SurfaceImage image = render(item, State::kResting);
    const std::int32_t moved = first_inked_column(image);
    // Guards the difference below: if the plain text drew nothing, -1 and a column of 20 would
    // give 21 and pass.
    ASSERT_GE(plain, 0);
    // The text moves by the icon's width of 16 and a gap of 5.33, 21.33 together. The tolerance
    // covers the rounding to whole columns.
    EXPECT_NEAR(moved - plain, 16 + 5.33, 1.5);
    EXPECT_EQ(count_unlike(image, 14, 10, 30, 40, kNone), 0);  // where the icon would be
}

TEST(PanelControls, ADetailGoesBelowTheText) {
    PanelItem item = control(0);
    item.rect = {10, 10, 120, 60};
    item.text = "Main";
    item.detail = "detail line";
    const SurfaceImage image = render(item, State::kResting);
    Testing::write_png(image, "panel_detail");
    // Detail height min(60 / 3, 16) = 16, at y 10 + 60 - 16 - 2 = 52.
    EXPECT_GT(count_unlike(image, 14, 52, 130, 68, kSurface), 0);
    // The main text is looked for well above the detail's line, so neither count can be met by the
    // other text.
    EXPECT_GT(count_unlike(image, 14, 12, 130, 40, kSurface), 0);
}

TEST(BuiltinIcons, EveryBuiltInSourceIsNumberedInNameOrderAndDecoded) {
    const BuiltinIcons& icons = builtin_icons();
    // Repeated calls return the same object, so the numbers found through one call hold for the
    // next.
    EXPECT_EQ(&icons, &builtin_icons());
    std::int32_t want = 1;
    for (const auto& [name, bytes] : Linux::builtin_icon_sources()) {
        SCOPED_TRACE(name);
        // Numbers start at 1 and follow the order of the source table, without a gap.
        EXPECT_EQ(icons.find(name), want);
        ++want;
    }
    ASSERT_TRUE(icons.bitmaps());
    // want has moved one past the last number by now, so want - 1 is the count of sources. An icon
    // that failed to decode would make the two sizes differ.
    EXPECT_EQ(icons.bitmaps()->images().size(), std::size_t(want - 1));
    for (const char* glyph : {"check_on", "check_off", "radio_on", "radio_off"}) {
        SCOPED_TRACE(glyph);
        ASSERT_TRUE(icons.find(glyph));
        EXPECT_GT(icons.bitmaps()->pixel_size(*icons.find(glyph)).first, 0);
    }
    // The lookup takes whole names in their exact case: the beginning of a name, its capitals and
    // the empty string find nothing.
    EXPECT_FALSE(icons.find("check"));
    EXPECT_FALSE(icons.find("CHECK_ON"));
    EXPECT_FALSE(icons.find(""));
}

}  // namespace
}  // namespace Tesselink::UI
