/*
 * Checks the geometry of the toolbar with exact numbers, without any drawing. The visible item
 * mask is turned into an ordered list of button codes, which is then placed in one of three ways:
 * a default bar that depends on the scale, a strip described by the skin, or a grid beside a stage
 * picture. Small builders supply valid skin data, and a test changes one property of it at a time.
 * Input that cannot be laid out is expected to give a default-constructed layout, not a partial
 * one.
 */
#include "skin/toolbar_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Tesselink::Linux {
namespace {

// Bits 0 to 10, bit 3 included, so its absence from the results is the work of the layout and not
// of the mask.
constexpr std::uint32_t kAllItems = 0x7FF;

std::vector<std::int32_t> codes_of(const ToolbarButtonLayout& layout) {
    std::vector<std::int32_t> codes;
    for (const auto& b : layout.buttons) codes.push_back(b.code);
    return codes;
}

// Margins and gap all differ, so a mix-up of left with top or of a margin with the gap changes a
// result.
StaticSkin::ToolbarStripGeometry strip(std::int32_t bw, std::int32_t bh) {
    StaticSkin::ToolbarStripGeometry g;
    g.resource_id = 77;
    g.width = 999;  // not read by the layout
    g.height = 999;
    g.button_width = bw;
    g.button_height = bh;
    g.left = 4;
    g.right = 6;
    g.top = 2;
    g.bottom = 3;
    g.gap = 5;
    return g;
}

StaticSkin::ToolbarMetadata editable_strip() {
    StaticSkin::ToolbarMetadata m;
    m.editable = true;
    m.allow_layout = true;
    m.allowed_items = kAllItems;
    m.layout = StaticSkin::kToolbarLayoutStrip;
    // The two directions have different button sizes, which shows which of the geometries was
    // used.
    m.horizontal = strip(24, 20);
    m.vertical = strip(30, 18);
    return m;
}

TEST(ToolbarLayout, ButtonsFollowTheEditButtonInDisplayOrderWithoutAccount) {
    struct Case {
        const char* name;
        std::uint32_t mask;
        std::vector<std::int32_t> want;
    };
    // Code -1 is the edit button, which comes first and needs no bit. In the last case the bits
    // from 11 up are dropped and 0x200 leaves item 9.
    const Case cases[] = {
        {"nothing shown: the edit button alone", 0, {-1}},
        {"account alone is never a button", 0x008, {-1}},
        {"everything: search before toolbox", kAllItems, {-1, 0, 1, 2, 4, 5, 6, 7, 8, 10, 9}},
        {"bits above item 10 are no items", 0xFFFFF800u | 0x200u, {-1, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bare code list and both layouts have to agree, so the order cannot differ between
        // the default bar and a skin's strip.
        EXPECT_EQ(toolbar_button_codes(c.mask), c.want);
        ToolbarState state;
        state.visible_items = c.mask;
        EXPECT_EQ(codes_of(layout_default_toolbar_buttons(state, 1)), c.want);
        EXPECT_EQ(codes_of(layout_toolbar_buttons(state, {}, editable_strip())), c.want);
    }
}

TEST(ToolbarLayout, IconNamesFollowTheInputState) {
    struct Case {
        std::int32_t code;
        // A plain function pointer is enough, because the lambdas capture nothing.
        void (*set)(ToolbarState&);
        std::string_view want;
    };
    // Cases with two flags fix which one wins: the Chinese icon and caps lock each override the
    // plain English icon, and wubi overrides double pinyin. Codes without a button, 3 as well as
    // -2 and 11, give an empty name.
    const Case cases[] = {
        {-1, [](ToolbarState&) {}, "toolbar_logo"},
        {0, [](ToolbarState&) {}, "toolbar_ch"},
        {0, [](ToolbarState& s) { s.english_mode = true; }, "toolbar_en"},
        {0,
         [](ToolbarState& s) {
             s.english_mode = true;
             s.show_chinese_icon = true;
         },
         "toolbar_ch"},
        {0,
         [](ToolbarState& s) {
             s.english_mode = true;
             s.caps_lock = true;
         },
         "toolbar_caps_lock"},
        {1, [](ToolbarState&) {}, "toolbar_quan"},
        {1, [](ToolbarState& s) { s.half_width = true; }, "toolbar_half"},
        {2, [](ToolbarState&) {}, "toolbar_punctuation_ch"},
        {2, [](ToolbarState& s) { s.english_punctuation = true; }, "toolbar_punctuation_en"},
        {3, [](ToolbarState&) {}, ""},
        {4, [](ToolbarState&) {}, "toolbar_keyboard"},
        {5, [](ToolbarState&) {}, "toolbar_skin"},
        {6, [](ToolbarState&) {}, "toolbar_emoji"},
        {7, [](ToolbarState&) {}, "toolbar_quan"},
        {7, [](ToolbarState& s) { s.double_pinyin = true; }, "toolbar_shuang"},
        {7,
         [](ToolbarState& s) {
             s.double_pinyin = true;
             s.wubi = true;
         },
         "toolbar_wubi"},
        {8, [](ToolbarState&) {}, "toolbar_fan"},
        {8, [](ToolbarState& s) { s.simplified = true; }, "toolbar_jian"},
        {9, [](ToolbarState&) {}, "toolbar_settings"},
        {10, [](ToolbarState&) {}, "toolbar_voice"},
        {-2, [](ToolbarState&) {}, ""},
        {11, [](ToolbarState&) {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        ToolbarState state;
        c.set(state);
        EXPECT_EQ(toolbar_icon_name(c.code, state), c.want);
    }
}

TEST(ToolbarLayout, DefaultBarHasItsEdgesOnTheDeviceGrid) {
    ToolbarState state;
    state.visible_items = kAllItems;
    // The expected numbers fit a margin of 2.67 and a pitch of 26.67. Edges are rounded, not
    // widths: the first button runs from 2.67 to 29.33, so from 3 to 29, and is 26 wide; the
    // second ends at 56 and is 27 wide. Neighbours therefore share an edge without a hole or an
    // overlap.
    const auto one = layout_default_toolbar_buttons(state, 1);
    EXPECT_EQ(one.width, 299);  // round(298.666…)
    EXPECT_EQ(one.height, 32);
    ASSERT_EQ(one.buttons.size(), 11u);
    EXPECT_EQ(one.buttons[0], (ToolbarButton{-1, 3, 3, 26, 26, "toolbar_logo", -1}));
    EXPECT_EQ(one.buttons[1], (ToolbarButton{0, 29, 3, 27, 26, "toolbar_ch", -1}));
    EXPECT_EQ(one.buttons[10].x, 269);
    EXPECT_EQ(one.buttons[10].width, 27);
    EXPECT_EQ(one.content_width, 0);
    EXPECT_EQ(one.origin_x, 0);

    const auto two = layout_default_toolbar_buttons(state, 2);
    // At scale 2 the rounding happens in device pixels and the result is divided back, so halves
    // are possible here.
    EXPECT_EQ(two.width, 298.5);  // round(597.33…) / 2
    EXPECT_EQ(two.height, 32);
    EXPECT_EQ(two.buttons[0].x, 2.5);
    EXPECT_EQ(two.buttons[0].width, 27);  // 59 / 2 − 5 / 2

    state.horizontal = false;
    // The vertical bar is the horizontal one with the axes swapped, rounding included.
    const auto down = layout_default_toolbar_buttons(state, 1);
    EXPECT_EQ(down.width, 32);
    EXPECT_EQ(down.height, 299);
    EXPECT_EQ(down.buttons[1], (ToolbarButton{0, 3, 29, 26, 27, "toolbar_ch", -1}));
}

TEST(ToolbarLayout, DefaultBarRefusesScalesOutsideHalfToFour) {
    struct Case {
        double scale;
        bool laid_out;
    };
    // Both limits belong to the accepted range. NaN is a case of its own because comparisons with
    // it are false, so a test for being too small or too large alone would let it through.
    const Case cases[] = {
        {0.49, false},
        {0.5, true},
        {4.0, true},
        {4.01, false},
        {std::numeric_limits<double>::infinity(), false},
        {std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        const auto layout = layout_default_toolbar_buttons(ToolbarState{}, c.scale);
        if (c.laid_out) {
            // A default state shows no items, which leaves the edit button.
            EXPECT_EQ(layout.buttons.size(), 1u);
            EXPECT_GT(layout.width, 0);
        } else {
            EXPECT_EQ(layout, ToolbarButtonLayout{});
        }
    }
}

TEST(ToolbarLayout, StripPlacesButtonsOnTheChosenGeometry) {
    ToolbarState state;
    state.visible_items = kAllItems;
    auto customization = editable_strip();
    customization.allowed_items = 0x3;  // the shown set is cut to what the skin allows

    const auto across = layout_toolbar_buttons(state, {}, customization);
    EXPECT_EQ(codes_of(across), (std::vector<std::int32_t>{-1, 0, 1}));
    // Three buttons have two gaps between them: 10 + 72 + 10 gives 92. The third button starts at
    // 4 + 2 × (24 + 5) = 62.
    EXPECT_EQ(across.width, 5 * 2 + 24 * 3 + 4 + 6);
    EXPECT_EQ(across.height, 2 + 3 + 20);
    EXPECT_EQ(across.buttons[2], (ToolbarButton{1, 62, 2, 24, 20, "toolbar_quan", -1}));
    EXPECT_EQ(across.content_width, across.width);
    EXPECT_EQ(across.content_height, across.height);

    state.horizontal = false;
    const auto down = layout_toolbar_buttons(state, {}, customization);
    EXPECT_EQ(down.width, 4 + 6 + 30);
    // The same sum along the other axis, now with the vertical geometry: the third button lies at
    // 2 + 2 × (18 + 5) = 48.
    EXPECT_EQ(down.height, 2 + 3 + 5 * 2 + 18 * 3);
    EXPECT_EQ(down.buttons[2], (ToolbarButton{1, 4, 48, 30, 18, "toolbar_quan", -1}));
}

TEST(ToolbarLayout, StripEdgeCases) {
    ToolbarState down;
    down.visible_items = 0x1;
    down.horizontal = false;

    auto fixed = editable_strip();
    fixed.allow_layout = false;  // the skin keeps its bar horizontal
    const auto kept = layout_toolbar_buttons(down, {}, fixed);
    // The state asks for a vertical bar, yet the width is that of two 24-pixel buttons side by
    // side.
    EXPECT_EQ(kept.width, 5 + 24 * 2 + 10);
    EXPECT_EQ(kept.buttons[1].x, 4 + 29);
    EXPECT_EQ(kept.buttons[1].y, 2);

    auto no_vertical = editable_strip();
    no_vertical.vertical.reset();
    // A missing geometry is not replaced by the horizontal one; the layout stays empty.
    EXPECT_EQ(layout_toolbar_buttons(down, {}, no_vertical), ToolbarButtonLayout{});

    auto locked = editable_strip();
    locked.editable = false;
    EXPECT_EQ(layout_toolbar_buttons(ToolbarState{}, {}, locked), ToolbarButtonLayout{});

    // The later of two skin items with the same code is the button's.
    const std::vector<ToolbarItemRect> items{
        {0, 0, 0, 1, 1}, {-1, 0, 0, 1, 1}, {0, 5, 5, 1, 1}, {4, 0, 0, 1, 1}};
    const auto matched = layout_toolbar_buttons(down, items, editable_strip());
    ASSERT_EQ(matched.buttons.size(), 2u);
    EXPECT_EQ(matched.buttons[0].skin_item, 1);
    EXPECT_EQ(matched.buttons[1].skin_item, 2);
}

// Expected cells, filled row by row; the step of 40 is a 32-pixel button and a gap of 8.
std::vector<ToolbarCell> grid(double x, double y, int columns, int count) {
    std::vector<ToolbarCell> cells;
    for (int j = 0; j < count; ++j) {
        cells.push_back({x + 40.0 * (j % columns), y + 40.0 * (j / columns), 32, 32});
    }
    return cells;
}

StaticSkin::ToolbarStage stage_of(std::int32_t sw, std::int32_t sh) {
    StaticSkin::ToolbarStage s;
    s.stage_width = sw;
    s.stage_height = sh;
    s.button_width = 32;
    s.button_height = 32;
    s.gap_x = 8;
    s.gap_y = 8;
    s.padding = 8;
    s.stage_gap = 8;
    return s;
}

TEST(ToolbarLayout, StageGridLeavesThePictureTheLargestScale) {
    // Eleven 32 × 32 buttons never fit one row of the 360-wide box (448 wide):
    // three columns is the narrowest grid that fits and leaves most room.
    const auto beside = layout_stage_buttons(stage_of(300, 150), true, 11);
    EXPECT_DOUBLE_EQ(beside.scale, 224.0 / 300.0);
    EXPECT_EQ(beside.width, 360);
    EXPECT_EQ(beside.height, 168);
    EXPECT_EQ(beside.stage_x, 0);
    EXPECT_EQ(beside.stage_y, 28);
    EXPECT_EQ(beside.buttons, grid(240, 8, 3, 11));

    // A small picture fits at full size beside three to six columns; the count
    // nearest the requested eleven wins.
    const auto tie = layout_stage_buttons(stage_of(100, 100), true, 11);
    EXPECT_EQ(tie.scale, 1);
    // Six columns take 248, with picture and gap 356 of 360; a seventh would not fit. The two rows
    // are 88 high, so the grid is centred beside the picture: 6 + 8 = 14.
    EXPECT_EQ(tie.buttons, grid(116, 14, 6, 11));

    auto asked = stage_of(100, 100);
    asked.columns = 4;
    const auto four = layout_stage_buttons(asked, true, 11);
    // Four columns need three rows, 128 high. Now the grid is the taller part and the picture is
    // centred: (128 − 100) / 2.
    EXPECT_EQ(four.stage_y, 14);
    EXPECT_EQ(four.buttons, grid(116, 8, 4, 11));

    // Vertical bars stack the grid; placement 2 puts it above the picture.
    auto stacked = stage_of(100, 100);
    stacked.placement = 2;
    stacked.vertical_columns = 4;
    const auto above = layout_stage_buttons(stacked, false, 11);
    EXPECT_EQ(above.scale, 1);
    EXPECT_EQ(above.width, 168);
    // Grid 128, gap 8 and picture 100. The picture begins below the grid and the gap, at 136.
    EXPECT_EQ(above.height, 236);
    EXPECT_EQ(above.stage_x, 34);
    EXPECT_EQ(above.stage_y, 136);
    EXPECT_EQ(above.buttons, grid(8, 8, 4, 11));

    stacked.placement = 1;
    const auto below = layout_stage_buttons(stacked, false, 11);
    EXPECT_EQ(below.stage_y, 0);
    EXPECT_EQ(below.buttons, grid(8, 108 + 8, 4, 11));
}

TEST(ToolbarLayout, StageGridOutsideItsCountsOrLimits) {
    // Twelve is one more than the edit button and ten items can make.
    for (const int count : {0, 12, -1}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(layout_stage_buttons(stage_of(100, 100), true, count), ToolbarStageLayout{});
    }
    // Oversized values are clamped: 32-pixel buttons, gaps and paddings of 8.
    auto big = stage_of(100, 100);
    big.button_width = 500;
    big.button_height = 500;
    big.gap_x = big.gap_y = big.padding = big.stage_gap = 50;
    // The reference already uses the limits, so equality means that each oversized value was cut
    // to exactly its limit.
    EXPECT_EQ(layout_stage_buttons(big, true, 11),
              layout_stage_buttons(stage_of(100, 100), true, 11));
}

}  // namespace
}  // namespace Tesselink::Linux
