/*
 * Draws toolbars with draw_toolbar, from small made-up skins and from the default skin, and checks
 * the returned image: its size, chosen pixels, and the hits that tell where each button lies and
 * what it stands for. Many tests build a PackageToolbar, change its skin or a copy of it, and call
 * draw(), which fills in scale 1 and neither hover nor press. The package pictures are flat
 * colours, so one pixel tells which image or frame was drawn. Copies of a skin share its
 * ResourceAdmission, whose used() shows whether anything stayed reserved.
 */
#include "skin/toolbar_drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "common/utf8.h"
#include "skin/default_prepared_skin.h"
#include "skin/default_skin_icons.h"
#include "skin/native_bitmaps.h"
#include "skin/prepared_native_skin.h"
#include "skin/resource_admission.h"
#include "skin/tests/support/image_writer.h"
#include "skin/tests/support/pinned_fonts.h"
#include "skin/toolbar_buttons.h"

namespace Tesselink::Linux {
namespace {

// Bit n shows the item with code n, for codes 0 to 10. The logo, code -1, has no bit and appears
// whatever the mask says. Item 3 has a bit but gets no button, so the full mask gives eleven hits:
// the logo and ten items.
constexpr std::uint32_t kAllItems = 0x7FF;
// Keys that tie the decoded pictures to the items and the background. The refusal cases rely on 5
// not being among them.
constexpr std::int32_t kBackground = 900;
constexpr std::int32_t kIcon = 61;
constexpr std::int32_t kSheet = 62;
// Passed to each draw; the image must hand it back unchanged.
const FrameAnchor kAnchor{7, 8, {}, {}, NativeRevision::initial()};

// Reads one pixel as a 32-bit ARGB value. The stride is in bytes and may differ from 4 * width, so
// rows are stepped by it. Nothing checks the bounds: x and y must lie inside the image. Copying
// with memcpy avoids reading the byte buffer through a pointer of another type.
std::uint32_t pixel(const NativeToolbarImage& image, int x, int y) {
    std::uint32_t p;
    std::memcpy(&p, image.pixels->data() + std::size_t(y) * image.stride + 4 * std::size_t(x), 4);
    return p;
}

// Shifts 0, 8, 16 and 24 pick blue, green, red and alpha. The result is signed so that callers can
// subtract two channels without wrapping.
int channel(std::uint32_t p, int shift) {
    return int((p >> shift) & 0xFF);
}

// Each channel within `tolerance` of the other pixel's.
bool near(std::uint32_t a, std::uint32_t b, int tolerance = 2) {
    // Alpha is compared as well, so a transparent pixel is not near an opaque one of the same
    // colour.
    for (const int shift : {0, 8, 16, 24}) {
        if (std::abs(channel(a, shift) - channel(b, shift)) > tolerance) return false;
    }
    return true;
}

// Opaque `top` at `alpha` (0 to 1) over opaque `bottom`.
std::uint32_t over(std::uint32_t top_rgb, double alpha, std::uint32_t bottom) {
    std::uint32_t out = 0xFF000000u;
    for (const int shift : {0, 8, 16}) {
        const double c = channel(top_rgb, shift) * alpha + channel(bottom, shift) * (1 - alpha);
        // Rounds to the nearest value: 0x6A at 40/255 over 0xFF is 16.6 + 215 = 231.6, stored as
        // 232. Callers still allow a difference of 1, because drawing may round at other steps.
        out |= std::uint32_t(std::lround(c)) << shift;
    }
    return out;
}

// Takes a position and a size in logical pixels but stores edges, as the skin format does. Only
// the first of the three image slots is filled; the frames of the sheet come from that one
// picture.
ToolbarItem item_of(std::int32_t code, std::int32_t widget, float x, float y, float w, float h,
                    std::int32_t image) {
    ToolbarItem item;
    item.item = code;
    item.widget_code = widget;
    item.left = x;
    item.top = y;
    item.right = x + w;
    item.bottom = y + h;
    item.images = {image, 0, 0};
    return item;
}

// A package skin whose toolbar shows its own items (no editable
// customization): a grey background, one flat icon and a sheet of three
// frames (red, green, blue), with the built-in icons beside.
struct PackageToolbar {
    // The budget is 64 MiB, ample for these small bars. The tests keep this pointer beside the
    // skin so that they can read the counters after a draw.
    std::shared_ptr<Skin::ResourceAdmission> admission =
        std::make_shared<Skin::ResourceAdmission>(64u << 20);
    PreparedNativeSkin skin;

    PackageToolbar() {
        // One colour throughout, so the bar looks the same however 8 × 8 pixels are spread over
        // 120 × 30.
        const std::string background = Skin::Fixtures::solid_png(8, 8, 0xFF808080);
        const std::string icon = Skin::Fixtures::solid_png(20, 20, 0xFF0000FF);
        std::vector<std::uint32_t> sheet(60 * 20);
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 60; ++x) {
                // Frames lie side by side, 20 pixels each, in the order normal, hovered, pressed.
                // Each has the size of the item that shows it.
                sheet[std::size_t(y) * 60 + x] = x < 20   ? 0xFFFF0000
                                                 : x < 40 ? 0xFF00FF00
                                                          : 0xFF0000FF;
            }
        }
        skin.images =
            decode_bitmap_resources({{kBackground, background},
                                     {kIcon, icon},
                                     {kSheet, Skin::Fixtures::png_from_argb(60, 20, sheet)}},
                                    1 << 24, nullptr, {});
        const auto icons = make_default_skin_icons(nullptr);
        EXPECT_TRUE(icons);
        skin.builtin_icons = icons->bitmaps;
        skin.builtin_icon_ids = icons->ids;
        skin.builtin_icon_underlays = icons->underlays;
        skin.status_bar.width = 120;
        skin.status_bar.height = 30;
        skin.status_bar_background.image = kBackground;
        skin.admission = admission;
        // The order matters: a hit reports its item's index here as skin_item, and the tests
        // address items by index. With a bar 120 wide the items end at 110, which leaves plain
        // background on the right to probe.
        skin.toolbar_items = {
            item_of(-1, 54, 0, 0, 20, 20, kIcon),
            item_of(0, 38, 30, 5, 20, 20, kSheet),
            item_of(10, 48, 60, 5, 20, 20, kIcon),
            item_of(4, 41, 90, 5, 20, 20, kIcon),
        };
    }
};

// Hovered and pressed are widget codes, such as 38, not item codes. The default of -100 matches no
// widget used here, so nothing is highlighted.
std::optional<NativeToolbarImage> draw(const PreparedNativeSkin& skin, const ToolbarState& state,
                                       double scale = 1, std::int32_t hovered = -100,
                                       std::int32_t pressed = -100,
                                       const ToolbarDrawContext& context = {}) {
    return draw_toolbar(skin, state, hovered, pressed, context, scale, kAnchor);
}

ToolbarState all_items() {
    ToolbarState state;
    state.visible_items = kAllItems;
    return state;
}

TEST(ToolbarDrawing, AvailabilityOfEachItem) {
    StaticSkin::ToolbarMetadata editable;
    editable.editable = true;
    const StaticSkin::ToolbarMetadata fixed;
    struct Case {
        std::int32_t code;
        std::int32_t widget;
        bool panels;
        bool editable;
        bool want;
    };
    // The table spells out the rule. Items 0, 1, 2, 5, 7, 8 and 10 need nothing; 4, 6 and 9 need
    // panels; -1 needs both panels and an editable toolbar; -2 needs panels and the widget named
    // by skin_feature_id. Item 3 is refused even with both, and so are the unknown codes 11 and
    // -3, although they carry the matching widget 60.
    const Case cases[] = {
        {0, 38, false, false, true},  {1, 39, false, false, true},   {2, 40, false, false, true},
        {5, 43, false, false, true},  {7, 46, false, false, true},   {8, 47, false, false, true},
        {10, 48, false, false, true}, {3, 0, true, true, false},     {3, 0, false, false, false},
        {4, 41, false, true, false},  {4, 41, true, false, true},    {6, 44, false, true, false},
        {6, 44, true, false, true},   {9, 45, false, true, false},   {9, 45, true, false, true},
        {-1, 54, true, false, false}, {-1, 54, false, true, false},  {-1, 54, true, true, true},
        {-2, 60, true, false, true},  {-2, 60, false, false, false}, {-2, 61, true, false, false},
        {-2, 0, true, false, false},  {11, 60, true, true, false},   {-3, 60, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.code << " panels " << c.panels << " editable " << c.editable);
        ToolbarDrawContext context;
        context.panels_available = c.panels;
        context.skin_feature_id = 60;
        EXPECT_EQ(
            is_toolbar_item_available(context, c.editable ? editable : fixed, c.code, c.widget),
            c.want);
    }
}

TEST(ToolbarDrawing, SkinWithoutEditableCustomizationShowsItsOwnItems) {
    ASSERT_TRUE(!Skin::Fixtures::pin_test_fonts().empty());
    PackageToolbar t;
    t.skin.toolbar_items[2].text = u"跳转";
    ToolbarDrawContext context;
    // Names the widget of the third item, so that item can become available once panels are; the
    // first item's widget, 54, does not match.
    context.skin_feature_id = 48;
    const auto image = draw(t.skin, all_items(), 2, -100, -100, context);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 240);
    EXPECT_EQ(image->height, 60);
    ASSERT_EQ(image->hits.size(), 4u);
    // The edit and search items are the skin's own functions here.
    EXPECT_EQ(image->hits[0].code, -2);
    EXPECT_EQ(image->hits[2].code, -2);
    EXPECT_EQ(image->hits[1].code, 0);
    // The item covers (60, 5) to (80, 25), doubled by the scale. Its own text becomes the tooltip,
    // 2 is its index in toolbar_items, and it is unavailable because panels are off.
    EXPECT_EQ(image->hits[2], (ToolbarHit{120, 10, 160, 50, -2, 48, u"跳转", 2, false}));
    EXPECT_FALSE(image->hits[0].available);
    // This item has no text of its own, so it falls back to the general wording for an unavailable
    // skin function.
    EXPECT_EQ(Storage::encode_utf8(image->hits[0].tooltip), "皮肤功能（暂不可用）");

    // With panels the skin's function is available; the other widget is not.
    context.panels_available = true;
    const auto panels = draw(t.skin, all_items(), 1, -100, -100, context);
    ASSERT_TRUE(panels);
    EXPECT_FALSE(panels->hits[0].available);
    EXPECT_TRUE(panels->hits[2].available);
    EXPECT_TRUE(panels->hits[3].available);  // the soft keyboard needs panels

    // Background where no item is, the flat icon, frame 0 of the sheet.
    EXPECT_EQ(pixel(*image, 236, 2), 0xFF808080u);
    EXPECT_EQ(pixel(*image, 10, 10), 0xFF0000FFu);
    EXPECT_EQ(pixel(*image, 80, 30), 0xFFFF0000u);
    EXPECT_EQ(image->anchor, kAnchor);
    EXPECT_TRUE(image->scene_hits.empty());
}

TEST(ToolbarDrawing, SheetsOfThreeShowTheHoveredAndPressedFrames) {
    PackageToolbar t;
    struct Case {
        const char* name;
        std::int32_t hovered;
        std::int32_t pressed;
        std::uint32_t want;
    };
    // The pressed case hovers another widget, 41, so the blue frame can only come from the press
    // and not from a hover on the same button.
    const Case cases[] = {
        {"normal", -100, -100, 0xFFFF0000u},
        {"hovered", 38, -100, 0xFF00FF00u},
        {"pressed", 41, 38, 0xFF0000FFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = draw(t.skin, all_items(), 1, c.hovered, c.pressed);
        ASSERT_TRUE(image);
        EXPECT_EQ(pixel(*image, 40, 15), c.want);
    }
    // A flat icon has one frame: hovering it draws it as it is.
    const auto hovered = draw(t.skin, all_items(), 1, 54);
    ASSERT_TRUE(hovered);
    EXPECT_EQ(pixel(*hovered, 10, 10), 0xFF0000FFu);
}

TEST(ToolbarDrawing, ScalesAndSizesOutsideTheLimitsDrawNothing) {
    PackageToolbar t;
    struct Case {
        double scale;
        bool drawn;
    };
    // Both ends of the range, 0.5 and 4, are allowed. NaN needs its own case because it compares
    // false with everything, so a check for "too small or too large" alone would let it through.
    const Case cases[] = {
        {0.49, false},
        {0.5, true},
        {4.0, true},
        {4.01, false},
        {std::numeric_limits<double>::quiet_NaN(), false},
        {std::numeric_limits<double>::infinity(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(draw(t.skin, all_items(), c.scale).has_value(), c.drawn);
    }
    // 16385 × 0.5 = 8192.5 rounds up to 8193 pixels: too wide.
    t.skin.toolbar_items.clear();
    t.skin.status_bar.width = 16384;
    t.skin.status_bar.height = 2;
    auto widest = draw(t.skin, {}, 0.5);
    ASSERT_TRUE(widest);
    EXPECT_EQ(widest->width, 8192);
    // Releases this image before going on, so that the last check of used() is about the refused
    // draws.
    widest.reset();
    t.skin.status_bar.width = 16385;
    EXPECT_FALSE(draw(t.skin, {}, 0.5));
    // At most 4 Mi pixels in all.
    t.skin.status_bar.width = 2048;
    // 2048 × 2049 is 4196352 pixels, 2048 more than 4 Mi, while each side alone is within the
    // width limit tested above.
    t.skin.status_bar.height = 2049;
    EXPECT_FALSE(draw(t.skin, {}, 1));
    EXPECT_EQ(t.admission->used(), 0u);
}

TEST(ToolbarDrawing, RefusalsLeaveNothingReserved) {
    PackageToolbar t;
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas capture nothing and get both
        // objects to change as arguments.
        void (*change)(PreparedNativeSkin&, ToolbarDrawContext&);
    };
    const Case cases[] = {
        {"overrides of another skin",
         [](PreparedNativeSkin&, ToolbarDrawContext& c) {
             // overrides_skin stays unset, so these overrides belong to no known skin, and the
             // whole draw is refused rather than the tooltip ignored.
             c.tooltip_overrides[{38, 1}] = u"x";
         }},
        {"no images", [](PreparedNativeSkin& s, ToolbarDrawContext&) { s.images.reset(); }},
        {"a missing item image",
         [](PreparedNativeSkin& s, ToolbarDrawContext&) { s.toolbar_items[3].images[0] = 5; }},
        {"a missing background",
         [](PreparedNativeSkin& s, ToolbarDrawContext&) { s.status_bar_background.image = 5; }},
        {"a flow customization with four items",
         [](PreparedNativeSkin& s, ToolbarDrawContext&) {
             // The flow layout takes its geometry from twelve items, and this skin has four.
             s.toolbar_customization.editable = true;
             s.toolbar_customization.layout = StaticSkin::kToolbarLayoutFlow;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps one change from leaking into the next. The copy still
        // counts against t.admission, which is why that counter is read below.
        PreparedNativeSkin skin = t.skin;
        ToolbarDrawContext context;
        c.change(skin, context);
        EXPECT_FALSE(draw(skin, all_items(), 1, -100, -100, context));
        EXPECT_EQ(t.admission->used(), 0u);
    }
    // The overrides of this very skin are used.
    ToolbarDrawContext own;
    own.tooltip_overrides[{38, 1}] = u"自己的";
    // The owner is named by address, so the draw below must pass t.skin itself; an equal copy
    // would be another skin.
    own.overrides_skin = &t.skin;
    const auto image = draw(t.skin, all_items(), 1, -100, -100, own);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->hits[1].tooltip, u"自己的");

    // The budget refuses the toolbar's pixels.
    auto tight = std::make_shared<Skin::ResourceAdmission>(1000);
    t.skin.admission = tight;
    EXPECT_FALSE(draw(t.skin, all_items()));
    EXPECT_EQ(tight->used(), 0u);
    EXPECT_GE(tight->refused(), 1u);
}

TEST(ToolbarDrawing, ImageOnlyItemsGoToTheHookAndAddNoHit) {
    PackageToolbar t;
    t.skin.toolbar_items[3].image_only = true;
    std::vector<std::int32_t> controls;
    ToolbarDrawContext context;
    // The hook gets the item's widget as `control` and its edges, here 90 on the left and 5 + 20 =
    // 25 at the bottom. Returning true says that it painted the item; the list of controls shows
    // that it was asked exactly once.
    context.image_hook = [&](cairo_t*, const UI::CandidateImageDraw& op) {
        controls.push_back(op.control);
        EXPECT_EQ(op.image, kIcon);
        EXPECT_EQ(op.x0, 90);
        EXPECT_EQ(op.y1, 25);
        return std::optional<bool>(true);
    };
    const auto image = draw(t.skin, all_items(), 1, -100, -100, context);
    ASSERT_TRUE(image);
    EXPECT_EQ(controls, std::vector<std::int32_t>{41});
    EXPECT_EQ(image->hits.size(), 3u);
    // Without a hook the item is drawn, still without a hit.
    const auto plain = draw(t.skin, all_items());
    ASSERT_TRUE(plain);
    // (100, 15) is the middle of the fourth item, which spans (90, 5) to (110, 25).
    EXPECT_EQ(pixel(*plain, 100, 15), 0xFF0000FFu);
    EXPECT_EQ(plain->hits.size(), 3u);
    // A hook that cannot paint the item leaves it out; the rest is drawn.
    context.image_hook = [](cairo_t*, const UI::CandidateImageDraw&) {
        return std::optional<bool>(false);
    };
    const auto left_out = draw(t.skin, all_items(), 1, -100, -100, context);
    ASSERT_TRUE(left_out);
    // The icon must be missing here, while the size and the other hits stay as they were: a
    // failing hook costs one item, not the frame.
    EXPECT_NE(pixel(*left_out, 100, 15), 0xFF0000FFu);
    EXPECT_EQ(left_out->hits.size(), 3u);
    EXPECT_EQ(left_out->width, plain->width);
}

// An editable strip whose buttons have no skin items: every icon is built in.
PreparedNativeSkin strip_skin(const PackageToolbar& t) {
    PreparedNativeSkin skin = t.skin;
    skin.toolbar_items.clear();
    auto& m = skin.toolbar_customization;
    m.editable = true;
    m.allow_layout = true;
    // Clears bit 3, the item that has no button.
    m.allowed_items = kAllItems & ~0x8u;
    m.layout = StaticSkin::kToolbarLayoutStrip;
    StaticSkin::ToolbarStripGeometry strip;
    strip.resource_id = kBackground;
    strip.button_width = 32;
    strip.button_height = 32;
    // A margin of 2 on all sides and a gap of 4 between buttons; the expected width in the strip
    // test is worked out from these.
    strip.left = strip.right = strip.top = strip.bottom = 2;
    strip.gap = 4;
    m.horizontal = strip;
    return skin;
}

// The most saturated pixel of a button's icon box.
std::uint32_t icon_ink(const NativeToolbarImage& image, const ToolbarHit& hit) {
    std::uint32_t best = 0;
    int best_score = -1;
    // Leaves out 8 device pixels at each edge of the button. The inset does not grow with the
    // scale, so at scale 2 a button of 64 pixels is searched over its inner 48.
    for (int y = hit.top + 8; y < hit.bottom - 8; ++y) {
        for (int x = hit.left + 8; x < hit.right - 8; ++x) {
            const std::uint32_t p = pixel(image, x, y);
            // The score is the distance from mid grey summed over three channels. The grey
            // background scores 0, white 381 and pure red 383, so the glyph's strongest ink wins
            // over the background and over blended edge pixels.
            const int score = std::abs(channel(p, 16) - 0x80) + std::abs(channel(p, 8) - 0x80) +
                              std::abs(channel(p, 0) - 0x80);
            if (score > best_score) {
                best_score = score;
                best = p;
            }
        }
    }
    return best;
}

TEST(ToolbarDrawing, EditableStripTintsBuiltinIconsUnlessThePlainColour) {
    PackageToolbar t;
    PreparedNativeSkin skin = strip_skin(t);
    ToolbarState state;
    // Only item 1 is switched on, yet two hits are expected, because the logo comes first without
    // a bit of its own. The glyph tested is therefore hits[1].
    state.visible_items = 0x2;  // half/full width
    state.half_width = true;
    struct Case {
        const char* name;
        std::optional<std::uint32_t> customization_colour;
        bool allow_color;
        std::optional<std::uint32_t> state_colour;
        std::uint32_t want_rgb;  // of the glyph's strongest ink
    };
    const Case cases[] = {
        {"the plain colour draws untinted (white glyph)", 0x6AA3F3, true, std::nullopt, 0xFFFFFF},
        {"the skin's colour", 0xFF0000, false, std::nullopt, 0xFF0000},
        {"the state's colour wins where allowed", 0xFF0000, true, 0x00FF00, 0x00FF00},
        {"the state's colour is ignored unless allowed", 0xFF0000, false, 0x00FF00, 0xFF0000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        skin.toolbar_customization.icon_color = c.customization_colour;
        skin.toolbar_customization.allow_color = c.allow_color;
        state.icon_color = c.state_colour;
        const auto image = draw(skin, state, 2);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->hits.size(), 2u);
        // Two margins of 2, two buttons of 32 and one gap of 4 make 72 logical pixels, or 144 at
        // scale 2.
        EXPECT_EQ(image->width, (2 + 2 + 32 * 2 + 4) * 2);
        const std::uint32_t ink = icon_ink(*image, image->hits[1]);
        // The wide tolerance leaves room for smoothed strokes that never reach full colour. It
        // still tells the wanted colours apart, as they differ by 255 in at least one channel.
        EXPECT_TRUE(near(ink | 0xFF000000u, 0xFF000000u | c.want_rgb, 40)) << std::hex << ink;
    }
}

TEST(ToolbarDrawing, FlowCustomizationNeedsExactlyTwelveSkinItems) {
    PackageToolbar t;
    PreparedNativeSkin skin = t.skin;
    skin.toolbar_customization.editable = true;
    skin.toolbar_customization.allowed_items = kAllItems;
    skin.toolbar_customization.layout = StaticSkin::kToolbarLayoutFlow;
    skin.status_bar.width = 12 * 24 + 4;
    skin.toolbar_items.clear();
    const std::int32_t codes[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (const std::int32_t code : codes) {
        // The number of items so far sets the position, so they start at 2, 26, 50 and so on up to
        // 266, each 20 wide with a gap of 4.
        skin.toolbar_items.push_back(item_of(code, default_toolbar_widget(code),
                                             float(2 + 24 * skin.toolbar_items.size()), 5, 20, 20,
                                             kIcon));
    }
    const auto twelve = draw(skin, all_items());
    ASSERT_TRUE(twelve);
    // The strip is made from the items: 20 × 20 buttons from (2, 5), 4 apart.
    EXPECT_EQ(twelve->hits.size(), 11u);
    // Eleven of the twelve items become buttons, as code 3 gets none. That gives ten gaps and
    // eleven buttons, 260, plus the left margin of 2 and the room after the last item, 292 - 266 -
    // 20 = 6: 268 in all.
    EXPECT_EQ(twelve->width, 10 * 4 + 11 * 20 + 2 + (skin.status_bar.width - 266 - 20));
    EXPECT_EQ(twelve->hits[1].left, 26);
    EXPECT_EQ(twelve->hits[1].top, 5);

    // Items past the 32-bit range make a strip too wide to draw, never a wrap.
    PreparedNativeSkin far = skin;
    // 3e9 is above 2147483647, the largest 32-bit signed value, and -3e9 is below the smallest.
    // Both directions are tried in the same skin.
    far.toolbar_items.back().left = 3e9F;
    far.toolbar_items.back().right = 3e9F + 20;
    far.toolbar_items[1].left = -3e9F;
    EXPECT_FALSE(draw(far, all_items()));

    // Eleven items are refused as well, so it is the count that matters and not just having enough
    // buttons to show.
    skin.toolbar_items.pop_back();
    EXPECT_FALSE(draw(skin, all_items()));
}

TEST(ToolbarDrawing, StageBarPlacesTheButtonsBesideThePicture) {
    PackageToolbar t;
    PreparedNativeSkin skin = t.skin;
    StaticSkin::ToolbarStage stage;
    stage.stage_width = 100;
    stage.stage_height = 100;
    stage.button_width = stage.button_height = 32;
    stage.gap_x = stage.gap_y = stage.padding = stage.stage_gap = 8;
    skin.toolbar_customization.stage = stage;
    // Puts the blue icon behind widget 38 only. The other buttons have no plate, which the last
    // two probes below compare.
    skin.toolbar_customization.backplates = {{38, 0, kIcon}};
    // An image-only decoration on the picture; it is drawn but not clickable.
    ToolbarItem decoration = item_of(-2, 70, 10, 10, 20, 20, kIcon);
    decoration.image_only = true;
    skin.toolbar_items = {decoration};

    const auto image = draw(skin, all_items());
    ASSERT_TRUE(image);
    const auto grid = layout_stage_buttons(stage, true, 11);
    EXPECT_EQ(image->width, grid.width);
    EXPECT_EQ(image->height, grid.height);
    ASSERT_EQ(image->hits.size(), 11u);
    // The picture's 100 pixels, the stage gap of 8 and the padding of 8 make 116. The next button
    // follows after 32 + 8, at 156.
    EXPECT_EQ(image->hits[0].left, 116);
    EXPECT_EQ(image->hits[0].top, 14);
    EXPECT_EQ(image->hits[0].right, 148);
    EXPECT_EQ(image->hits[1].code, 0);
    EXPECT_EQ(image->hits[1].left, 156);
    // The decoration keeps its own position, (10, 10) to (30, 30), and is drawn although it adds
    // no hit: the eleven hits are all buttons.
    EXPECT_EQ(pixel(*image, 15, 15), 0xFF0000FFu);   // the decoration
    EXPECT_EQ(pixel(*image, 50, 50), 0xFF808080u);   // the picture's background
    EXPECT_EQ(pixel(*image, 157, 15), 0xFF0000FFu);  // the input mode's backplate
    // Outside the picture the bar has no background, so a button without a plate is fully
    // transparent near its corner.
    EXPECT_EQ(pixel(*image, 117, 15) >> 24, 0u);     // no backplate for the logo
}

// The slot is empty and local, so each call prepares a new skin with its own tables and none is
// reused between tests. The error text is shown if preparing fails.
std::shared_ptr<const PreparedNativeSkin> default_skin(bool dark) {
    std::shared_ptr<PreparedNativeSkin> slot;
    std::string error;
    auto skin = make_default_prepared_skin(slot, dark, &error, nullptr, false);
    EXPECT_TRUE(skin) << error;
    return skin;
}

// Every pixel of the hit's 16 × 16 glyph box that is not the background.
int glyph_pixels(const NativeToolbarImage& image, const ToolbarHit& hit, double scale,
                 std::uint32_t background) {
    const int cx = (hit.left + hit.right) / 2;
    const int cy = (hit.top + hit.bottom) / 2;
    // Half of 16 logical pixels, in device pixels. The box is taken around the middle of the hit
    // and must lie inside the image, as pixel() does not check.
    const int half = int(8 * scale);
    int count = 0;
    for (int y = cy - half; y < cy + half; ++y) {
        for (int x = cx - half; x < cx + half; ++x) {
            // The tolerance of 8 ignores small differences from rounding and counts only pixels
            // that clearly carry ink.
            if (!near(pixel(image, x, y), background, 8)) ++count;
        }
    }
    return count;
}

TEST(ToolbarDrawing, DefaultSkinBarAtScalesOneAndTwo) {
    ASSERT_TRUE(!Skin::Fixtures::pin_test_fonts().empty());
    for (const bool dark : {false, true}) {
        const auto skin = default_skin(dark);
        ASSERT_TRUE(skin);
        const std::uint32_t background = skin->toolbar_background_color;
        ToolbarDrawContext context;
        context.panels_available = true;
        // The key names in brackets in the tooltips below come from this table.
        context.hotkeys = fill_hotkey_table(HostKeySettings{});
        for (const double scale : {1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << (dark ? "dark " : "light ") << scale);
            const auto image = draw(*skin, all_items(), scale, -100, -100, context);
            ASSERT_TRUE(image);
            // Each scale rounds the exact width for itself. Both numbers fit a bar of 298⅔ logical
            // pixels: 299 at scale 1, and 597⅓, so 597, at scale 2. Doubling the rounded 299 would
            // give 598.
            EXPECT_EQ(image->width, scale == 1 ? 299 : 597);
            EXPECT_EQ(image->height, scale == 1 ? 32 : 64);
            ASSERT_EQ(image->hits.size(), 11u);
            // Hits come in the order of the buttons on the bar, which is not the order of the
            // codes: 10 stands before 9, and 3 is absent. Index 9 below is therefore code 10.
            const std::vector<std::int32_t> codes{-1, 0, 1, 2, 4, 5, 6, 7, 8, 10, 9};
            for (std::size_t i = 0; i < codes.size(); ++i) {
                SCOPED_TRACE(codes[i]);
                const ToolbarHit& hit = image->hits[i];
                EXPECT_EQ(hit.code, codes[i]);
                EXPECT_EQ(hit.widget, default_toolbar_widget(codes[i]));
                // The buttons are built in, so no entry of toolbar_items stands behind them.
                EXPECT_EQ(hit.skin_item, -1);
                EXPECT_TRUE(hit.available);
                EXPECT_FALSE(hit.tooltip.empty());
                // Ink covers an area, so the least count grows with the square of the scale: more
                // than 12 of 256 pixels at scale 1, more than 48 of 1024 at scale 2. An empty
                // glyph fails.
                EXPECT_GT(glyph_pixels(*image, hit, scale, background), int(12 * scale * scale));
            }
            EXPECT_EQ(Storage::encode_utf8(image->hits[0].tooltip), "自定义状态栏");
            EXPECT_EQ(Storage::encode_utf8(image->hits[1].tooltip), "中/英文 (Shift)");
            EXPECT_EQ(Storage::encode_utf8(image->hits[9].tooltip), "语音输入 (左 Ctrl + Win)");
            // Edges on the device grid: 29⅓ … 56 by 2⅔ … 29⅓ logical pixels.
            const ToolbarHit want = scale == 1 ? ToolbarHit{29, 3, 56, 29, 0, 38, {}, -1, true}
                                               : ToolbarHit{59, 5, 112, 59, 0, 38, {}, -1, true};
            EXPECT_EQ(image->hits[1].left, want.left);
            EXPECT_EQ(image->hits[1].top, want.top);
            EXPECT_EQ(image->hits[1].right, want.right);
            EXPECT_EQ(image->hits[1].bottom, want.bottom);
            // The background between the buttons and at the bar's middle.
            EXPECT_TRUE(near(pixel(*image, int(1.5 * scale), image->height / 2), background, 1))
                << std::hex << pixel(*image, int(1.5 * scale), image->height / 2);
            // Just above a button: at scale 1 this is row 2 with the buttons starting at 3, at
            // scale 2 it is row 4 with the start at 5.
            EXPECT_TRUE(
                near(pixel(*image, image->hits[5].left + 1, int(2 * scale)), background, 1));
        }
    }
}

// Compares the size and stride first and then the buffers' contents, not the pointers. Equality is
// exact, with no tolerance, so even a difference of one in a channel counts.
bool same_pixels(const NativeToolbarImage& a, const NativeToolbarImage& b) {
    return a.width == b.width && a.height == b.height && a.stride == b.stride &&
           *a.pixels == *b.pixels;
}

// The built-in glyphs are drawn once per icon, colour and scale and pasted
// afterwards: a later frame is the first one pixel for pixel, and a colour or
// scale drawn in between never shows in another's frame.
TEST(ToolbarDrawing, RepeatedFramesOfTheDefaultSkinAreIdentical) {
    ASSERT_TRUE(!Skin::Fixtures::pin_test_fonts().empty());
    const auto skin = default_skin(false);
    ASSERT_TRUE(skin);
    ToolbarDrawContext context;
    context.panels_available = true;
    struct Case {
        const char* name;
        double scale;
        std::optional<std::uint32_t> colour;
    };
    const Case cases[] = {
        {"scale 1", 1, std::nullopt},      {"scale 1.5", 1.5, std::nullopt},
        {"scale 2", 2, std::nullopt},      {"scale 2 in red", 2, 0xE03020},
        {"scale 2 in green", 2, 0x20A040}, {"scale 1.25 in red", 1.25, 0xE03020},
    };
    // All cases are drawn once before any is repeated. By the time one is drawn again, the other
    // colours and scales have been through the same skin, so a stored glyph picked up under the
    // wrong key would show.
    std::vector<NativeToolbarImage> first;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolbarState state = all_items();
        state.icon_color = c.colour;
        auto image = draw(*skin, state, c.scale, -100, -100, context);
        ASSERT_TRUE(image);
        first.push_back(std::move(*image));
    }
    // Without these two checks the test would also pass if the tint were ignored altogether.
    EXPECT_FALSE(same_pixels(first[2], first[3])) << "the colour changes the glyphs";
    EXPECT_FALSE(same_pixels(first[3], first[4]));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        ToolbarState state = all_items();
        state.icon_color = cases[i].colour;
        const auto again = draw(*skin, state, cases[i].scale, -100, -100, context);
        ASSERT_TRUE(again);
        EXPECT_TRUE(same_pixels(*again, first[i]));
        // A skin prepared anew has icon tables of its own and draws the same.
        const auto other = default_skin(false);
        ASSERT_TRUE(other);
        const auto fresh = draw(*other, state, cases[i].scale, -100, -100, context);
        ASSERT_TRUE(fresh);
        EXPECT_TRUE(same_pixels(*fresh, first[i]));
    }
}

// A package skin's icons are pasted from the pictures the first frame drew: every
// later frame, and a skin with image tables of its own, shows exactly the same.
TEST(ToolbarDrawing, RepeatedFramesOfAPackageSkinAreIdentical) {
    PackageToolbar t;
    struct Case {
        const char* name;
        double scale;
        std::int32_t hovered;
        std::optional<std::uint32_t> colour;
    };
    const Case cases[] = {
        {"scale 1", 1, -100, std::nullopt},    {"scale 1.5", 1.5, -100, std::nullopt},
        {"scale 2", 2, -100, std::nullopt},    {"scale 2, the sheet hovered", 2, 38, std::nullopt},
        {"scale 2 in red", 2, -100, 0xE03020}, {"scale 1.25 in green", 1.25, -100, 0x20A040},
    };
    std::vector<NativeToolbarImage> first;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolbarState state = all_items();
        state.icon_color = c.colour;
        auto image = draw(t.skin, state, c.scale, c.hovered);
        ASSERT_TRUE(image);
        first.push_back(std::move(*image));
    }
    EXPECT_FALSE(same_pixels(first[2], first[3])) << "the hovered sheet shows its next frame";
    // Built separately, so its pictures are decoded anew and nothing drawn for `t` can be found
    // through its tables.
    const PackageToolbar other;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        ToolbarState state = all_items();
        state.icon_color = cases[i].colour;
        // The hover state is repeated too: at scale 2 the sheet is drawn both normal and hovered,
        // and the two frames must not be mixed up.
        const auto again = draw(t.skin, state, cases[i].scale, cases[i].hovered);
        ASSERT_TRUE(again);
        EXPECT_TRUE(same_pixels(*again, first[i]));
        const auto fresh = draw(other.skin, state, cases[i].scale, cases[i].hovered);
        ASSERT_TRUE(fresh);
        EXPECT_TRUE(same_pixels(*fresh, first[i]));
    }
}

TEST(ToolbarDrawing, DefaultSkinPlatesUnderPressedAndHoveredButtons) {
    const auto skin = default_skin(false);
    ASSERT_TRUE(skin);
    const std::uint32_t background = skin->toolbar_background_color;
    constexpr std::uint32_t kPlate = 0x6AA3F3;
    ToolbarDrawContext context;
    struct Case {
        const char* name;
        std::int32_t hovered;
        std::int32_t pressed;
        double alpha;
    };
    // A press gives the stronger plate and wins over a hover on the same button; the two are not
    // added. The context has no panels, so button 41 ignores the press and keeps the weaker hover
    // plate of 24/255.
    const Case cases[] = {
        {"pressed", -100, 38, 40.0 / 255},
        {"hovered", 38, -100, 24.0 / 255},
        {"pressed and hovered", 38, 38, 40.0 / 255},
        {"neither", -100, -100, 0},
        // The soft keyboard without panels cannot be pressed, only hovered.
        {"pressed but unavailable", 41, 41, 24.0 / 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = draw(*skin, all_items(), 1, c.hovered, c.pressed, context);
        ASSERT_TRUE(image);
        // In the bar's order, index 4 is the soft keyboard with widget 41, and index 1 is the
        // input mode with widget 38.
        const ToolbarHit& hit = c.hovered == 41 ? image->hits[4] : image->hits[1];
        // Inside the plate, clear of the glyph and the rounded corners.
        const std::uint32_t probe = pixel(*image, hit.left + 2, (hit.top + hit.bottom) / 2);
        // With alpha 0 the expected colour is the background itself, so the case without hover or
        // press also shows that no plate is drawn.
        EXPECT_TRUE(near(probe, over(kPlate, c.alpha, background), 1)) << std::hex << probe;
    }
}

// The logo's backplate is left out under a light tint.
TEST(ToolbarDrawing, DefaultSkinLogoUnderlaySkippedOverALightTint) {
    const auto skin = default_skin(true);
    ASSERT_TRUE(skin);
    // If the skin had no such underlay, both images would be equal and the cases that expect none
    // would pass for nothing.
    ASSERT_TRUE(skin->builtin_icon_underlays.contains("toolbar_logo"));
    // The two skins differ in this one entry, so any difference between their images comes from
    // the underlay.
    PreparedNativeSkin without = *skin;
    without.builtin_icon_underlays.erase("toolbar_logo");
    struct Case {
        std::uint32_t tint;
        bool underlay_drawn;
    };
    // The border lies between 0xBF and 0xC0. Using greys there makes all three channels equal, so
    // the cases do not depend on how the channels are weighted for brightness.
    const Case cases[] = {{0xFFFFFF, false}, {0xC0C0C0, false}, {0xBFBFBF, true}, {0x203050, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.tint);
        ToolbarState state;
        state.icon_color = c.tint;
        const auto with_image = draw(*skin, state, 2);
        const auto without_image = draw(without, state, 2);
        ASSERT_TRUE(with_image && without_image);
        EXPECT_EQ(*with_image->pixels != *without_image->pixels, c.underlay_drawn);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
