#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "skin/candidate_layout_skin.h"
#include "skin/tests/native_layout_helpers.h"
#include "skin/tests/support/layout_fixtures.h"

namespace Tesselink::UI {
namespace {

using Testing::call_of;
using Testing::frame_of;
using Testing::kCompositionColour;
using Testing::kHighlightTextColour;
using Testing::kTextColour;
using Testing::Laid;
using Testing::lay_out;
using Testing::ops_of;
using Testing::painter_style;
using Testing::TestTextMeasurer;
using Testing::texts_in;

TEST(NativeDisplayList, TheCloudMarkIsDrawnAsFourteenLines) {
    CandidateFrame frame = frame_of({u"字", u"词"});
    frame.cloud_flags = {true, true};
    frame.highlighted = 0;
    const auto laid = lay_out(frame, painter_style());
    ASSERT_TRUE(laid->layout);
    const auto lines = ops_of<CandidateLineDraw>(*laid->layout);
    ASSERT_EQ(lines.size(), 28u);
    EXPECT_EQ(lines[0].colour, kHighlightTextColour);
    EXPECT_EQ(lines[14].colour, 0xFF6698EFu);
    EXPECT_TRUE(ops_of<CandidateImageDraw>(*laid->layout).empty());
    // The ring closes on its first point; the tick ends at (0.74, 0.32).
    EXPECT_EQ(lines[11].x1, lines[0].x0);
    EXPECT_EQ(lines[11].y1, lines[0].y0);
    const float w = lines[13].x1 - lines[12].x0;  // 0.48 of the side
    EXPECT_NEAR(w, 0.48 * 11, 1e-4);
}

TEST(NativeDisplayList, DecorationsAreAnchoredAndGrowTheSurface) {
    struct Case {
        const char* name;
        double scale;
        std::int32_t anchor;
        float x0, y0, x1, y1;
        std::int32_t width, height;
    };
    const Case cases[] = {
        {"bottom right, scale 1", 1.0, 8, 190, 90, 210, 110, 210, 110},
        {"bottom right, shrunk at scale 2", 2.0, 8, 199, 99, 210, 110, 420, 220},
        {"top left", 1.0, 0, 10, 10, 30, 30, 200, 100},
        {"centre", 1.0, 4, 110, 60, 130, 80, 200, 100},
        {"centre, shrunk about its centre", 2.0, 4, 114.5f, 64.5f, 125.5f, 75.5f, 400, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CandidateItemImages block;
        block.has_background = true;
        block.background_width = 200;
        block.element_images.items = {{c.anchor, 10, 10, 20, 20, 5, 77},
                                      {c.anchor, 10, 10, 20, 20, 6, 78},  // image absent
                                      {9, 10, 10, 20, 20, 5, 79},         // anchor past 8
                                      {c.anchor, 10, 10, 0, 20, 5, 80}};  // zero wide
        CandidateLayoutStyle style = painter_style();
        style.text_size = 76;  // a 100-high window
        style.metrics = &block;
        const auto laid = lay_out(frame_of({u"a"}), style, c.scale, {{5, 20}});
        ASSERT_TRUE(laid->layout);
        const CandidateLayout& layout = *laid->layout;
        EXPECT_EQ(layout.window_width, static_cast<std::int32_t>(200 * c.scale));
        EXPECT_EQ(layout.window_height, static_cast<std::int32_t>(100 * c.scale));
        const auto images = ops_of<CandidateImageDraw>(layout);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].x0, c.x0);
        EXPECT_EQ(images[0].y0, c.y0);
        EXPECT_EQ(images[0].x1, c.x1);
        EXPECT_EQ(images[0].y1, c.y1);
        EXPECT_EQ(images[0].control, 77);
        EXPECT_EQ(layout.width, c.width);
        EXPECT_EQ(layout.height, c.height);
        EXPECT_EQ(layout.draw_ops[1].index(), kImageOp) << "right after the background";
    }
}

TEST(NativeDisplayList, DecorationsLeftOfTheWindowMoveTheSurfaceOrigin) {
    CandidateItemImages block;
    block.element_images.items = {{0, -15, -5, 10, 10, 5, 1}};
    CandidateLayoutStyle style = painter_style();
    style.metrics = &block;
    const auto laid = lay_out(frame_of({u"a"}), style, 1.5, {{5, 10}});
    ASSERT_TRUE(laid->layout);
    const CandidateLayout& layout = *laid->layout;
    EXPECT_EQ(layout.left, -23);  // floor(-15 × 1.5)
    EXPECT_EQ(layout.top, -8);
    EXPECT_EQ(layout.width, 72 + 23);
    EXPECT_EQ(layout.window_width, 72);
    // A hit rectangle in surface pixels: the logical cell (8, 8, 30, 34) scaled and shifted.
    EXPECT_EQ(layout.candidate_rects[0], (PixelRect{12 + 23, 12 + 8, 45 + 23, 51 + 8}));
}

TEST(NativeDisplayList, WindowBackgroundFromTheSkinImage) {
    CandidateItemImages block;
    block.has_background = true;
    block.background_width = 64;
    block.background_slices = {1, 2, 3, 4};
    block.background_mode_flag = true;
    CandidateLayoutStyle style = painter_style();
    style.metrics = &block;
    style.window_border = true;
    for (const int pixel_width : {64, 65}) {
        SCOPED_TRACE(pixel_width);
        const auto laid = lay_out(frame_of({u"a"}), style, 1.0, {{-1, pixel_width}});
        ASSERT_TRUE(laid->layout);
        const auto& background = std::get<CandidateImageDraw>(laid->layout->draw_ops[0]);
        EXPECT_EQ(background.image, -1);
        EXPECT_EQ(background.x0, 0.5f);
        EXPECT_EQ(background.x1, 64 - 0.5f);
        EXPECT_EQ(background.slice_top, 2);
        EXPECT_EQ(background.slice_bottom, 4);
        EXPECT_EQ(background.reference, 64);
        EXPECT_TRUE(background.sliced);
        EXPECT_TRUE(background.tile);
        EXPECT_EQ(background.nearest, pixel_width == 64);
        EXPECT_EQ(laid->layout->boxes[0].x0, 0.5f);
    }
    style.metrics = nullptr;
    const auto drawn = lay_out(frame_of({u"a"}), style, 1.0, {{-1, 64}});
    ASSERT_TRUE(drawn->layout);
    const auto& rect = std::get<CandidateRoundRect>(drawn->layout->draw_ops[0]);
    EXPECT_EQ(rect.radius, 6);
    EXPECT_EQ(rect.fill, Testing::kBackground);
    EXPECT_TRUE(rect.has_border);
    EXPECT_FALSE(rect.shadow);
}

TEST(NativeDisplayList, NoHighlightForAnIndexOutsideThePage) {
    for (const int highlighted : {-1, 3, 45}) {
        SCOPED_TRACE(highlighted);
        CandidateFrame frame = frame_of({u"a", u"b", u"c"});
        frame.highlighted = highlighted;
        const auto laid = lay_out(frame, painter_style());
        ASSERT_TRUE(laid->layout);
        EXPECT_FALSE(laid->layout->has_highlight);
        EXPECT_EQ(ops_of<CandidateRoundRect>(*laid->layout).size(), 1u);
        EXPECT_TRUE(texts_in(*laid->layout, kHighlightTextColour).empty());
    }
    CandidateFrame frame = frame_of({u"a", u"b", u"c"});
    frame.highlighted = 2;
    const auto laid = lay_out(frame, painter_style());
    ASSERT_TRUE(laid->layout && laid->layout->has_highlight);
    const auto& highlight =
        std::get<CandidateRoundRect>(laid->layout->draw_ops[laid->layout->highlight_op]);
    EXPECT_EQ(highlight.fill, Testing::kHighlightColour);
    EXPECT_EQ(highlight.radius, 4);
    EXPECT_FALSE(highlight.has_border);
    EXPECT_EQ(highlight.x0, 8 + 22 * 2);
}

TEST(NativeDisplayList, AMissingPageShowsTheSkinArrowsLastFrame) {
    CandidateItemImages block;
    block.element_images.slot_1 = {0, 2, 3, 10, 12, 11, 0, 13, 0, true, 41, true};
    CandidateLayoutStyle style = painter_style();
    style.metrics = &block;
    CandidateFrame frame = frame_of({u"a"});
    frame.has_next_page = true;
    const auto laid = lay_out(frame, style, 1.0, {{11, 10}, {13, 10}});
    ASSERT_TRUE(laid->layout);
    const CandidateLayout& layout = *laid->layout;
    const auto images = ops_of<CandidateImageDraw>(layout);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].image, 13);
    EXPECT_TRUE(images[0].last_frame);
    EXPECT_TRUE(images[0].framed);
    EXPECT_FALSE(images[0].grid);
    EXPECT_EQ(images[0].x0, 2);
    EXPECT_EQ(images[0].y1, 15);
    EXPECT_EQ(images[0].control, 41);
    EXPECT_TRUE(layout.previous_page_rect.empty());
    EXPECT_EQ(ops_of<CandidateLineDraw>(layout).size(), 2u) << "the next page's chevron";
    EXPECT_FALSE(layout.next_page_rect.empty());

    frame.has_previous_page = true;
    const auto both = lay_out(frame, style, 1.0, {{11, 10}, {13, 10}});
    ASSERT_TRUE(both->layout);
    const auto arrows = ops_of<CandidateImageDraw>(*both->layout);
    ASSERT_EQ(arrows.size(), 1u);
    EXPECT_EQ(arrows[0].image, 11);
    EXPECT_FALSE(arrows[0].last_frame);
    EXPECT_EQ(both->layout->previous_page_rect, (PixelRect{2, 3, 12, 15}));
    EXPECT_EQ(ops_of<CandidateLineDraw>(*both->layout).size(), 2u) << "no previous chevron";
}

TEST(NativeDisplayList, TheBandIsPaintedOverAnOverlappingHighlight) {
    struct Case {
        const char* name;
        std::int32_t margin;
        bool moved;
    };
    const Case cases[] = {{"overlapping", 20, true}, {"a flat band", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CandidateItemImages block;
        block.element_images.has_sliced = true;
        block.element_images.sliced.image_id = 12;
        block.element_images.sliced.margin_top = c.margin;
        block.element_images.sliced.margin_bottom = c.margin;
        block.element_images.sliced.draw_kind = 3;
        CandidateLayoutStyle style = painter_style();
        style.metrics = &block;
        style.show_composition = true;
        CandidateFrame frame = frame_of({u"a", u"b"});
        frame.preedit = u"ab";
        const auto laid = lay_out(frame, style);
        ASSERT_TRUE(laid->layout);
        const CandidateLayout& layout = *laid->layout;
        ASSERT_TRUE(layout.has_highlight);
        const auto& band =
            std::get<CandidateImageDraw>(layout.draw_ops[c.moved ? layout.highlight_op + 1 : 1]);
        EXPECT_EQ(band.image, 12);
        EXPECT_EQ(band.control, 3);
        EXPECT_EQ(band.y0, 31 - c.margin / 2.0f);
        EXPECT_EQ(layout.draw_ops[layout.highlight_op].index(), kRoundRectOp);
        EXPECT_EQ(layout.draw_ops[layout.highlight_op + (c.moved ? 2 : 1)].index(), kTextOp)
            << "the cell's texts follow";
        EXPECT_EQ(layout.draw_ops[layout.highlight_op - 1].index(), kCaretOp);
    }
}

// Every text and caret op names the run its own text was measured in.
TEST(NativeDisplayList, OperationsNameTheRunsOfTheirOwnTexts) {
    CandidateFrame frame = frame_of({u"字(zi)", u"词", u"次"});
    frame.preedit = u"ci";
    frame.mode_hint = u"提示";
    frame.help_lines = {u"第一行", u"second"};
    frame.tags = {{u"标", 4, 1}};
    frame.stroke_mode = true;
    frame.comments = {u"", u"注"};
    frame.annotations = {std::u16string(100, u'a')};
    frame.highlighted = 0;
    CandidateLayoutStyle style = painter_style();
    style.show_composition = true;
    style.numbered_labels = true;
    const auto laid = lay_out(frame, style);
    ASSERT_TRUE(laid->layout);
    const CandidateLayout& layout = *laid->layout;
    std::vector<std::u16string> drawn;
    std::vector<std::uint64_t> runs;
    for (const auto& op : layout.draw_ops) {
        if (const auto* text = std::get_if<CandidateTextDraw>(&op)) {
            drawn.push_back(call_of(laid->measurer, text->run).text);
            runs.push_back(text->run);
        } else if (const auto* caret = std::get_if<CandidateCaretDraw>(&op)) {
            EXPECT_EQ(call_of(laid->measurer, caret->run).text, u"ci");
        }
    }
    const std::vector<std::u16string> want{
        u"ci",     u"提示",   u"标",
        u"第一行", u"second", u"1. ",
        u"字 ",    u"(zi)",   std::u16string(59, u'a') + u"\u2026",
        u"2. ",    u"词",     u"注",
        u"3. ",    u"次"};
    EXPECT_EQ(drawn, want);
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(std::adjacent_find(runs.begin(), runs.end()), runs.end()) << "a run drawn twice";
}

}  // namespace
}  // namespace Tesselink::UI
