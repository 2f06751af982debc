/*
 * Checks layout_candidates against exact coordinates, draw operations and measured texts. A test
 * builds a frame, adjusts painter_style(), lays it out and reads the result through ops_of,
 * texts_in and call_of. Expected numbers follow from the measurer's simple widths: with the
 * default sizes a candidate's Han character is 20 wide and its Latin letter 10, while a hint uses
 * 14 and 7. Tables of cases separate content that is laid out, content that is left out and
 * content that makes the layout fail, which shows as an empty optional. Indexes into lists of
 * operations rely on draw order.
 */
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

TEST(NativeLayout, GeometryOfFramesAndBlocks) {
    // The edit may change all three inputs, but the block counts only where with_block attaches it
    // to the style. Cells are given as left, top, right and bottom edges.
    struct Case {
        const char* name;
        std::function<void(CandidateFrame&, CandidateLayoutStyle&, CandidateItemImages&)> edit;
        bool with_block;
        std::int32_t width, height;
        std::vector<PixelRect> cells;
    };
    const Case cases[] = {
        {"one latin candidate: insets 8, at least 48 wide",
         [](CandidateFrame& f, CandidateLayoutStyle&, CandidateItemImages&) {
             // The letter is 10 wide and 6 of padding on both sides makes the cell 22, from 8 to
             // 30. With the insets that is only 38, so the minimum of 48 decides.
             f.candidates = {u"a"};
         },
         false,
         48,
         42,
         {{8, 8, 30, 34}}},
        {"composition above two labelled candidates",
         [](CandidateFrame& f, CandidateLayoutStyle& s, CandidateItemImages&) {
             // A cell is 24 for the label, 20 for the character and 12 for padding, so 56 wide.
             // The composition line takes 23, which moves the cells from 8 down to 31.
             f.preedit = u"ni";
             f.candidates = {u"你", u"泥"};
             s.show_composition = true;
             s.numbered_labels = true;
         },
         false,
         128,
         65,
         {{8, 31, 64, 57}, {64, 31, 120, 57}}},
        {"hint and a tag widen the composition line",
         [](CandidateFrame& f, CandidateLayoutStyle& s, CandidateItemImages&) {
             // The composition is 20 wide, the hint 3 × 14 + 3 × 7 = 63 and the tag 2 × 14 + 12 =
             // 40. With a gap of 12 between neighbours the line, not the 22 wide cell, sets the
             // window's width of 163.
             f.preedit = u"ni";
             f.mode_hint = u"按Esc退出";
             f.tags = {{u"笔画", 4, 1}};
             f.candidates = {u"a"};
             s.show_composition = true;
         },
         false,
         8 + 20 + 63 + 12 + 40 + 12 + 8,
         65,
         {{8, 31, 30, 57}}},
        {"six candidates in five columns make two rows",
         [](CandidateFrame& f, CandidateLayoutStyle&, CandidateItemImages&) {
             // A full row holds five cells of 32. The sixth starts again at the left inset, one
             // row height of 26 lower.
             f.candidates.assign(6, u"字");
         },
         false,
         8 + 5 * 32 + 8,
         8 + 2 * 26 + 8,
         {{8, 8, 40, 34},
          {40, 8, 72, 34},
          {72, 8, 104, 34},
          {104, 8, 136, 34},
          {136, 8, 168, 34},
          {8, 34, 40, 60}}},
        {"background margins past the default inset",
         [](CandidateFrame& f, CandidateLayoutStyle&, CandidateItemImages& b) {
             // The left margin of 10 pushes the content to 11, while the smaller top, right and
             // bottom margins leave the default 8 in place. The content keeps its minimum of 32,
             // so the window is 51 wide.
             f.candidates = {u"a"};
             b.background_margins = {10, 4, 6, 2};
         },
         true,
         32 + 11 + 8,
         42,
         {{11, 8, 33, 34}}},
        {"candidate margins, narrow minimum",
         [](CandidateFrame& f, CandidateLayoutStyle&, CandidateItemImages& b) {
             // Left 20, right 12 and bottom 15 apply as given. Without the wide minimum the
             // content shrinks to its 22 wide cell, which makes the window 54 wide; a content of
             // 32 would make it 64.
             f.candidates = {u"a"};
             b.has_candidate_margins = true;
             b.candidate_margins = {20, 5, 12, 15};
             b.wide_minimum = false;
         },
         true,
         20 + 22 + 12,
         13 + 26 + 15,
         {{20, 13, 42, 39}}},
        {"composition margins below a composition without candidates",
         [](CandidateFrame& f, CandidateLayoutStyle& s, CandidateItemImages& b) {
             // The composition is only 20 wide, so the minimum of 32 still sets the content width.
             // The bottom margin of 12 follows the 23 high line directly, as there is no row of
             // cells.
             f.preedit = u"ni";
             s.show_composition = true;
             b.has_composition_margins = true;
             b.composition_margins = {0, 0, 0, 12};
         },
         true,
         32 + 1 + 8,
         1 + 23 + 12,
         {}},
        {"padding 2 doubles nothing below the default inset",
         [](CandidateFrame& f, CandidateLayoutStyle& s, CandidateItemImages&) {
             f.candidates = {u"a"};
             s.composition_padding = 2;
         },
         false,
         48,
         42,
         {{8, 8, 30, 34}}},
        {"a skin background sets the minimum width",
         [](CandidateFrame& f, CandidateLayoutStyle&, CandidateItemImages& b) {
             // The cell keeps its width of 22; only the window grows, from 48 to 120.
             f.candidates = {u"a"};
             b.has_background = true;
             b.background_width = 120;
         },
         true,
         120,
         42,
         {{8, 8, 30, 34}}},
        {"text size sets the row height",
         [](CandidateFrame& f, CandidateLayoutStyle& s, CandidateItemImages&) {
             // The measurer's sizes don't follow text_size, so the cell stays 22 wide. Its height
             // does: 40 + 8 = 48 exceeds the 26 that the measured text needs.
             f.candidates = {u"a"};
             s.text_size = 40;
         },
         false,
         48,
         8 + 48 + 8,
         {{8, 8, 30, 56}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CandidateFrame frame;
        CandidateLayoutStyle style = painter_style();
        CandidateItemImages block;
        c.edit(frame, style, block);
        // The style holds a pointer to the local block, so the block has to stay alive until
        // lay_out returns.
        if (c.with_block) style.metrics = &block;
        const auto laid = lay_out(frame, style);
        ASSERT_TRUE(laid->layout);
        const CandidateLayout& layout = *laid->layout;
        // At scale 1 the window and the layout area are expected to have the same size in each of
        // these cases.
        EXPECT_EQ(layout.window_width, c.width);
        EXPECT_EQ(layout.window_height, c.height);
        EXPECT_EQ(layout.width, c.width);
        EXPECT_EQ(layout.height, c.height);
        EXPECT_EQ(layout.candidate_rects, c.cells);
    }
}

// The 18 wide button is added to the last row, and the widest row then sets the content width.
// With the wide row first, 200 + 18 = 218 stays below 300; with the narrow row first, 300 + 18 =
// 318 wins.
TEST(NativeLayout, PageButtonsCountAgainstTheLastRowOnly) {
    std::array<float, 9> sizes = TestTextMeasurer::kDefaultSizes;
    sizes[2] = 8;  // four per Latin letter: cells of 300 and 200
    // 72 × 4 + 12 of padding gives 300, and 47 × 4 + 12 gives 200.
    const std::u16string wide(72, u'a');
    const std::u16string narrow(47, u'a');
    struct Case {
        const char* name;
        std::vector<std::u16string> rows;
        std::int32_t content;
    };
    const Case cases[] = {{"wide row first", {wide, narrow}, 300},
                          {"narrow row first", {narrow, wide}, 318}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CandidateFrame frame = frame_of(c.rows);
        frame.has_next_page = true;
        CandidateLayoutStyle style = painter_style();
        // One column puts each candidate on a row of its own, so the order of the list decides
        // which row is last.
        style.columns = 1;
        const auto laid = lay_out(frame, style, 1.0, {}, sizes);
        ASSERT_TRUE(laid->layout);
        EXPECT_EQ(laid->layout->window_width, c.content + 16);
        // The chevron stands after the last cell, centred on its row.
        const PixelRect last = laid->layout->candidate_rects.back();
        EXPECT_EQ(laid->layout->next_page_rect,
                  (PixelRect{last.right, last.top, last.right + 18, last.bottom}));
        const auto lines = ops_of<CandidateLineDraw>(*laid->layout);
        ASSERT_EQ(lines.size(), 2u);
        // Half of the button's 18 gives the centre. The two strokes meet at the tip: the first
        // runs from 3 left and 4 above to 3 right, the second ends 3 left and 4 below.
        const float cx = static_cast<float>(last.right) + 9;
        const float cy = static_cast<float>(last.top + last.bottom) / 2;
        EXPECT_EQ(lines[0].x0, cx - 3);
        EXPECT_EQ(lines[0].y0, cy - 4);
        EXPECT_EQ(lines[0].x1, cx + 3) << "the next page points right";
        EXPECT_EQ(lines[0].y1, cy);
        EXPECT_EQ(lines[1].x1, cx - 3);
        EXPECT_EQ(lines[1].y1, cy + 4);
        EXPECT_EQ(lines[0].colour, kTextColour);
        // A page that doesn't exist gets no rectangle and takes no space, which is why the next
        // button starts right at the last cell's edge.
        EXPECT_TRUE(laid->layout->previous_page_rect.empty());
    }
}

TEST(NativeLayout, PagesWithoutCandidatesReserveOneRow) {
    CandidateFrame frame;
    frame.has_previous_page = true;
    frame.has_next_page = true;
    const auto laid = lay_out(frame, painter_style());
    ASSERT_TRUE(laid->layout);
    const CandidateLayout& layout = *laid->layout;
    EXPECT_TRUE(layout.candidate_rects.empty());
    // The row is text size + 8 high: there is no text to measure.
    EXPECT_EQ(layout.previous_page_rect, (PixelRect{8, 8, 26, 28}));
    // Both buttons are 18 wide and stand side by side from the inset, 8 to 26 and 26 to 44. The
    // row of 20 between two insets of 8 makes the window 36 high.
    EXPECT_EQ(layout.next_page_rect, (PixelRect{26, 8, 44, 28}));
    EXPECT_EQ(layout.window_height, 36);
    const auto lines = ops_of<CandidateLineDraw>(layout);
    // Each button has two strokes, the previous page's first. Its centre is 8 + 9 = 17, so a tip
    // at 14 lies to the left of it.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].x1, 17 - 3) << "the previous page points left";
}

TEST(NativeLayout, AnAnnotationMovesRowsApartByItsHeightAndThree) {
    // Returns the distance between the tops of two rows. Taking the difference of two such
    // distances cancels everything but the annotation's share.
    auto pitch = [](bool annotated) {
        CandidateFrame frame = frame_of({u"字", u"词"});
        // Only the first candidate gets an annotation; the list may be shorter than the
        // candidates.
        if (annotated) frame.annotations = {u"注释"};
        CandidateLayoutStyle style = painter_style();
        style.columns = 1;
        const auto laid = lay_out(frame, style);
        // ASSERT_TRUE returns without a value and so can't be used in a lambda that returns a
        // number. The failure is recorded here, and the next line leaves before the empty optional
        // is read.
        EXPECT_TRUE(laid->layout);
        if (!laid->layout) return 0;
        return laid->layout->candidate_rects[1].top - laid->layout->candidate_rects[0].top;
    };
    EXPECT_EQ(pitch(true) - pitch(false), 14 + 3);
}

TEST(NativeLayout, CompositionHintAndTagsOnOneLine) {
    CandidateFrame frame = frame_of({u"a"});
    frame.preedit = u"ni";
    frame.caret = 7;
    frame.mode_hint = u"按Esc退出";
    frame.hint_clickable = true;
    // Kind 4 with a text is shown. The tag of kind 5 and the one with an empty text are left out
    // of both drawing and regions, without making the layout fail.
    frame.tags = {{u"笔画", 4, 21}, {u"hidden", 5, 22}, {u"", 4, 23}};
    CandidateLayoutStyle style = painter_style();
    style.show_composition = true;
    const auto laid = lay_out(frame, style);
    ASSERT_TRUE(laid->layout);
    const CandidateLayout& layout = *laid->layout;

    const auto composition = texts_in(layout, kCompositionColour);
    ASSERT_EQ(composition.size(), 1u);
    EXPECT_EQ(composition[0].x, 8);
    EXPECT_EQ(composition[0].y, 7);  // T - 1 + the line's ascent - its own
    const auto carets = ops_of<CandidateCaretDraw>(layout);
    ASSERT_EQ(carets.size(), 1u);
    EXPECT_EQ(carets[0].run, composition[0].run);
    EXPECT_EQ(carets[0].offset, 2) << "clamped to the composition";
    EXPECT_EQ(carets[0].y0, 8);
    EXPECT_EQ(carets[0].y1, 8 + 23 - 3);
    EXPECT_EQ(carets[0].colour, kCompositionColour);

    const auto plain = texts_in(layout, kTextColour);
    ASSERT_EQ(plain.size(), 2u);  // hint, tag; the candidate is highlighted
    EXPECT_EQ(call_of(laid->measurer, plain[0].run).text, u"按Esc退出");
    // The inset of 8, the composition's 20 and a gap of 12.
    EXPECT_EQ(plain[0].x, 40);
    // The hint is centred in the 23 high line that starts at 7: 7 + (23 - 14) / 2 = 11.5. Its
    // rectangle uses whole pixels, so 11.5 to 25.5 becomes 12 to 26.
    EXPECT_EQ(plain[0].y, 11.5f);
    EXPECT_EQ(layout.hint_rect, (PixelRect{40, 12, 103, 26}));

    EXPECT_EQ(call_of(laid->measurer, plain[1].run).text, u"笔画");
    // The outline starts 12 after the hint's end at 103, and the text 6 inside the outline.
    EXPECT_EQ(plain[1].x, 115 + 6);
    EXPECT_EQ(plain[1].y, 12.5f);
    const auto outlines = ops_of<CandidateRoundRect>(layout);
    ASSERT_EQ(outlines.size(), 3u);  // window background, tag, highlight
    EXPECT_EQ(outlines[1].x0, 115);
    EXPECT_EQ(outlines[1].y0, 7);
    EXPECT_EQ(outlines[1].x1, 155);
    EXPECT_EQ(outlines[1].y1, 30);
    EXPECT_EQ(outlines[1].radius, 3);
    ASSERT_EQ(layout.regions.size(), 1u) << "only shown tags are regions";
    EXPECT_EQ(layout.regions[0].rect, (PixelRect{115, 7, 155, 30}));
    EXPECT_EQ(layout.regions[0].kind, 4);
    EXPECT_EQ(layout.regions[0].value, 21);

    // Only the flag differs between the two layouts, so the empty rectangle comes from it and not
    // from a missing hint.
    frame.hint_clickable = false;
    const auto unclickable = lay_out(frame, style);
    ASSERT_TRUE(unclickable->layout);
    EXPECT_TRUE(unclickable->layout->hint_rect.empty());
}

TEST(NativeLayout, StrokeKeysStandAsARowOfSquares) {
    CandidateFrame frame = frame_of({u"一"});
    frame.preedit = u"h";
    frame.stroke_mode = true;
    // The first two texts carry their code after the space. The third has none, yet "p" is
    // measured for it, matching its value.
    frame.tags = {{u"横 h", 3, 'h'}, {u"竖 s", 3, 's'}, {u"撇", 3, 'p'}};
    CandidateLayoutStyle style = painter_style();
    style.show_composition = true;
    style.selected_tag = 's';
    style.pressed_tag = 'p';
    style.tag_highlight = 0xFF0000AA;
    style.tag_pressed = 0xFF0000BB;
    const auto laid = lay_out(frame, style);
    ASSERT_TRUE(laid->layout);
    const CandidateLayout& layout = *laid->layout;
    const auto& calls = laid->measurer.calls();
    // Composition, then per key its text before the space (style 7) and its code (style 8).
    ASSERT_GE(calls.size(), 7u);
    // Only the first seven calls are compared, since the candidate is measured as well. The
    // composition and the keys have to come before it, and the size check keeps the indexes in
    // range.
    const std::pair<std::u16string, std::int32_t> expected[] = {
        {u"h", 0}, {u"横", 7}, {u"h", 8}, {u"竖", 7}, {u"s", 8}, {u"撇", 7}, {u"p", 8}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(calls[i].text, expected[i].first) << i;
        EXPECT_EQ(calls[i].style, expected[i].second) << i;
    }
    const double key = 28;  // max(12 + 10, 28)
    // The inset, the 10 wide composition and a gap of 12 put the first key at 30. Three keys of 28
    // then reach 30 + 84 = 114.
    const float x0 = 8 + 10 + 12;
    const auto rects = ops_of<CandidateRoundRect>(layout);
    ASSERT_EQ(rects.size(), 5u);  // background, outline, selected, pressed, highlight
    EXPECT_EQ(rects[1].x0, x0);
    EXPECT_EQ(rects[1].x1, x0 + 3 * key);
    EXPECT_EQ(rects[1].y1, 8 + key);
    EXPECT_EQ(rects[1].radius, 4);
    EXPECT_EQ(rects[1].border, 0x66000001u);
    // The second key spans 58 to 86. Its fill starts at 59, one inside the key, which leaves the
    // separator at 58 visible.
    EXPECT_EQ(rects[2].x0, x0 + key + 1);
    EXPECT_EQ(rects[2].fill, 0xFF0000AAu);
    EXPECT_EQ(rects[3].fill, 0xFF0000BBu);
    const auto separators = ops_of<CandidateLineDraw>(layout);
    // Separators stand between keys only, so three keys have two. They run from 9 to 35, one short
    // of the keys' edges at 8 and 36.
    ASSERT_EQ(separators.size(), 2u);
    EXPECT_EQ(separators[0].x0, x0 + key);
    EXPECT_EQ(separators[0].y0, 9);
    EXPECT_EQ(separators[0].y1, 8 + key - 1);
    ASSERT_EQ(layout.regions.size(), 3u);
    EXPECT_EQ(layout.regions[2].value, 'p');
    EXPECT_EQ(layout.regions[1].rect, (PixelRect{58, 8, 86, 36}));
    // The key text sits in the key's bottom right corner at 0.72 alpha.
    const auto faint = texts_in(layout, 0xB8000001);
    // There is one code per key, the selected and pressed keys included. Their alpha byte is 0.72
    // × 255 = 183.6, rounded to 184 or 0xB8.
    ASSERT_EQ(faint.size(), 3u);
    EXPECT_EQ(faint[0].x, x0 + key - 3 - 12);
    EXPECT_EQ(faint[0].y, 8 + key - 1 - 12);
}

TEST(NativeLayout, HelpLinesStandUnderTheComposition) {
    CandidateFrame frame = frame_of({u"a"});
    frame.preedit = u"ni";
    frame.help_lines = {u"第一行", u"second"};
    CandidateLayoutStyle style = painter_style();
    style.show_composition = true;
    style.help_line_spacing = 4;
    const auto laid = lay_out(frame, style);
    ASSERT_TRUE(laid->layout);
    const auto lines = texts_in(*laid->layout, kTextColour);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].x, 8);
    EXPECT_EQ(lines[0].y, 8 + 23);
    EXPECT_EQ(lines[1].y, 8 + 23 + 14 + 4);
    EXPECT_EQ(call_of(laid->measurer, lines[1].run).style, 4);
    // The spacing follows each line, the last one too: 31 + 2 × 18 = 67, so the cells start 4
    // below the text.
    EXPECT_EQ(laid->layout->candidate_rects[0].top, 8 + 23 + 2 * (14 + 4));
    // Three characters of 14 make 42, which is more than the minimum content of 32.
    EXPECT_EQ(laid->layout->window_width, 8 + 42 + 8) << "the widest help line";
}

// Limits of single pieces of content; each just inside and just outside.
TEST(NativeLayout, ContentLimits) {
    using Edit = std::function<void(CandidateFrame&)>;
    struct Case {
        const char* name;
        Edit edit;
        bool laid_out;
        // Each shown tag adds one region. The number is compared only when there is a layout.
        std::size_t regions;
    };
    // The character is a single UTF-16 unit, so n counts units and glyphs alike, and the text's
    // width is n times the style's size: 292 × 14 = 4088 for a help line, 204 × 20 = 4080 for a
    // candidate.
    auto chinese = [](std::size_t n) { return std::u16string(n, u'\u4E00'); };
    const Case cases[] = {
        {"help line of 512 units",
         [](CandidateFrame& f) { f.help_lines = {std::u16string(512, u'a')}; }, true, 0},
        {"help line of 513 units",
         [](CandidateFrame& f) { f.help_lines = {std::u16string(513, u'a')}; }, false, 0},
        {"help line 4088 wide", [&](CandidateFrame& f) { f.help_lines = {chinese(292)}; }, true, 0},
        {"help line 4102 wide", [&](CandidateFrame& f) { f.help_lines = {chinese(293)}; }, false,
         0},
        {"tag 504 wide",
         [&](CandidateFrame& f) {
             f.tags = {{chinese(36), 4, 1}};
         },
         true, 1},
        {"tag 518 wide",
         [&](CandidateFrame& f) {
             // 37 × 14 = 518. A tag that is too wide makes the whole layout fail.
             f.tags = {{chinese(37), 4, 1}};
         },
         false, 0},
        {"tag of 65 units is not shown",
         [](CandidateFrame& f) {
             // Too many units, by contrast, only drops the tag: the layout succeeds and has no
             // region.
             f.tags = {{std::u16string(65, u'a'), 4, 1}};
         },
         true, 0},
        {"tag of another kind is not shown",
         [](CandidateFrame& f) {
             f.tags = {{u"t", 2, 1}};
         },
         true, 0},
        {"candidate 4080 wide", [&](CandidateFrame& f) { f.candidates = {chinese(204)}; }, true, 0},
        {"candidate 4100 wide", [&](CandidateFrame& f) { f.candidates = {chinese(205)}; }, false,
         0},
        {"comment of 64 units", [](CandidateFrame& f) { f.comments = {std::u16string(64, u'c')}; },
         true, 0},
        {"comment of 65 units", [](CandidateFrame& f) { f.comments = {std::u16string(65, u'c')}; },
         false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CandidateFrame frame = frame_of({u"a"});
        frame.preedit = u"ni";
        c.edit(frame);
        CandidateLayoutStyle style = painter_style();
        style.show_composition = true;
        const auto laid = lay_out(frame, style);
        ASSERT_EQ(laid->layout.has_value(), c.laid_out);
        if (laid->layout) {
            EXPECT_EQ(laid->layout->regions.size(), c.regions);
        }
    }
}

TEST(NativeLayout, LabelsAreNumberedPerRow) {
    CandidateFrame frame = frame_of(std::vector<std::u16string>(10, u"字"));
    CandidateLayoutStyle style = painter_style();
    style.numbered_labels = true;
    const auto laid = lay_out(frame, style);
    ASSERT_TRUE(laid->layout);
    std::vector<std::u16string> labels;
    for (const auto& call : laid->measurer.calls()) {
        // Style 1 belongs to labels. They are measured in candidate order, so the list shows the
        // numbering start again after the fifth cell.
        if (call.style == 1) labels.push_back(call.text);
    }
    const std::vector<std::u16string> want{u"1. ", u"2. ", u"3. ", u"4. ", u"5. ",
                                           u"1. ", u"2. ", u"3. ", u"4. ", u"5. "};
    EXPECT_EQ(labels, want);
    const auto label_ops = texts_in(*laid->layout, Testing::kLabelColour);
    // Ten labels are measured, but the highlighted candidate's is drawn in a colour of its own,
    // which leaves nine.
    ASSERT_EQ(label_ops.size(), 9u);
    const auto highlighted = texts_in(*laid->layout, Testing::kHighlightLabelColour);
    ASSERT_EQ(highlighted.size(), 1u);
    EXPECT_EQ(highlighted[0].x, 8 + 6) << "the content starts 6 into the cell";
    // The first ordinary label belongs to the second candidate, whose cell starts at 64.
    EXPECT_EQ(label_ops[0].x, 8 + 56 + 6) << "after a cell of 24 + 20 + 12";
}

TEST(NativeLayout, ALabelListMustMatchTheCandidates) {
    struct Case {
        const char* name;
        std::size_t labels;
        bool numbered;
        bool laid_out;
    };
    const Case cases[] = {{"one label short", 2, true, false},
                          {"one label more", 4, true, false},
                          {"one label each", 3, true, true},
                          {"labels unused without numbering", 2, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CandidateFrame frame = frame_of({u"a", u"b", u"c"});
        // With numbering on, the number of labels has to equal the three candidates or the layout
        // fails. With numbering off, a list of two does no harm.
        frame.labels.assign(c.labels, u"x");
        CandidateLayoutStyle style = painter_style();
        style.numbered_labels = c.numbered;
        EXPECT_EQ(lay_out(frame, style)->layout.has_value(), c.laid_out);
    }
    CandidateFrame frame = frame_of({u"a"});
    // One label for one candidate satisfies the count, so only the label's length decides: 65
    // units fail and 64 pass.
    frame.labels = {std::u16string(65, u'x')};
    CandidateLayoutStyle style = painter_style();
    style.numbered_labels = true;
    EXPECT_FALSE(lay_out(frame, style)->layout) << "a label of 65 units";
    frame.labels = {std::u16string(64, u'x')};
    EXPECT_TRUE(lay_out(frame, style)->layout);
}

TEST(NativeLayout, StrokeModeSetsParenthesisedCommentsApart) {
    using Calls = std::vector<std::pair<std::u16string, std::int32_t>>;
    struct Case {
        const char* name;
        std::u16string text;
        bool stroke_mode;
        // Calls in the order they are measured: a split comment comes first in style 6, then the
        // text before it in style 2 with a space appended. Unsplit text is a single call in style
        // 2.
        Calls calls;
    };
    // A split needs stroke mode, a closing parenthesis at the very end and some text before the
    // last opening one. "a(b)(c)" therefore becomes "a(b) " and "(c)", while "(zi)" stays whole.
    const Case cases[] = {
        {"character and pinyin", u"字(zi)", true, {{u"(zi)", 6}, {u"字 ", 2}}},
        {"last parenthesis is split off", u"a(b)(c)", true, {{u"(c)", 6}, {u"a(b) ", 2}}},
        {"only a parenthesised part", u"(zi)", true, {{u"(zi)", 2}}},
        {"no closing parenthesis at the end", u"字(zi", true, {{u"字(zi", 2}}},
        {"not in stroke mode", u"字(zi)", false, {{u"字(zi)", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CandidateFrame frame = frame_of({c.text});
        frame.stroke_mode = c.stroke_mode;
        const auto laid = lay_out(frame, painter_style());
        ASSERT_TRUE(laid->layout);
        Calls calls;
        for (const auto& call : laid->measurer.calls()) calls.emplace_back(call.text, call.style);
        EXPECT_EQ(calls, c.calls);
        // The comment follows the text in the cell's colour.
        const auto texts = texts_in(*laid->layout, kHighlightTextColour);
        ASSERT_EQ(texts.size(), c.calls.size());
        if (texts.size() == 2) {
            // The text is drawn first although it was measured second, so the run has to be
            // resolved through the calls and not taken from the draw order.
            EXPECT_EQ(call_of(laid->measurer, texts[0].run).style, 2);
            // The width includes the appended space, which forms the gap before the comment.
            EXPECT_EQ(texts[1].x, texts[0].x + laid->measurer.width_of(c.calls[1].first, 2));
            // The ascents are 15 and 9, so the comment's top lies 6 lower than the text's.
            EXPECT_EQ(texts[1].y, texts[0].y + 15 - 9) << "one baseline";
        }
    }
}

TEST(NativeLayout, LongAnnotationsAreShortenedAtCodePoints) {
    std::array<float, 9> sizes = TestTextMeasurer::kDefaultSizes;
    sizes[5] = 12;  // six per Latin unit, twelve per other unit
    const std::u16string pair = u"\U0001F600";
    std::u16string pairs;
    // Forty pairs are 80 units of 12, 960 wide in all.
    for (int i = 0; i < 40; ++i) pairs += pair;
    struct Case {
        const char* name;
        std::u16string annotation;
        std::u16string shown;  // empty: no annotation
    };
    // An annotation may be 420 wide, which is 70 letters of 6. A longer one keeps 69, as 69 × 6 =
    // 414 leaves 6 for the ellipsis. Of the pairs 17 fit, 17 × 24 = 408, and an eighteenth would
    // reach 432. The letter in front of the pairs moves their boundaries to odd positions, so
    // cutting at even positions would split one.
    const Case cases[] = {
        {"600 wide", std::u16string(100, u'a'), std::u16string(69, u'a') + u"\u2026"},
        {"fits as it is", std::u16string(70, u'a'), std::u16string(70, u'a')},
        {"surrogate pairs", pairs, pairs.substr(0, 34) + u"\u2026"},
        {"one unit before pairs", u"a" + pairs, u"a" + pairs.substr(0, 34) + u"\u2026"},
        {"512 units", std::u16string(512, u'a'), std::u16string(69, u'a') + u"\u2026"},
        {"513 units are not shown", std::u16string(513, u'a'), u""},
        {"one code point that fits", std::u16string(1, u'\u4E00'), u"\u4E00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CandidateFrame frame = frame_of({u"字"});
        frame.annotations = {c.annotation};
        const auto laid = lay_out(frame, painter_style(), 1.0, {}, sizes);
        ASSERT_TRUE(laid->layout);
        const std::uint32_t colour = kHighlightTextColour;
        const auto texts = texts_in(*laid->layout, colour);
        // Above 512 units the annotation is dropped and only the candidate's text is drawn; the
        // layout itself still succeeds.
        if (c.shown.empty()) {
            EXPECT_EQ(texts.size(), 1u);
            continue;
        }
        ASSERT_EQ(texts.size(), 2u);
        const auto& shown = call_of(laid->measurer, texts[1].run);
        EXPECT_EQ(shown.text, c.shown);
        EXPECT_EQ(shown.style, 5);
        EXPECT_LE(laid->measurer.width_of(shown.text, 5), 420);
        // This looks at each shortened text that was measured, not just the one shown, because
        // half a surrogate pair is invalid UTF-16 even in a probe.
        for (const auto& call : laid->measurer.calls()) {
            if (call.text.size() >= 2 && call.text.back() == u'\u2026') {
                const char16_t before = call.text[call.text.size() - 2];
                EXPECT_FALSE(before >= 0xD800 && before <= 0xDBFF) << "cut through a pair";
            }
        }
        EXPECT_EQ(texts[1].x, texts[0].x);
        EXPECT_EQ(texts[1].y, 8 + 26) << "under the row";
    }
    // Not even one code point fits: the ellipsis alone is shown.
    std::array<float, 9> huge = sizes;
    // A single Han character is now 500 wide, past the limit of 420.
    huge[5] = 500;
    CandidateFrame wide = frame_of({u"字"});
    wide.annotations = {u"\u4E00\u4E01"};
    const auto ellipsis = lay_out(wide, painter_style(), 1.0, {}, huge);
    ASSERT_TRUE(ellipsis->layout);
    const auto shown = texts_in(*ellipsis->layout, kHighlightTextColour);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(call_of(ellipsis->measurer, shown[1].run).text, u"\u2026");

    // The probes are a binary search, not a walk.
    CandidateFrame frame = frame_of({u"字"});
    frame.annotations = {std::u16string(512, u'a')};
    const auto laid = lay_out(frame, painter_style(), 1.0, {}, sizes);
    // The 2 allows for the candidate and the full annotation, the 10 for probes. Halving a range
    // of 512 takes about 9 steps, while going down one unit at a time to 69 letters would take
    // over 400.
    EXPECT_LE(laid->measurer.calls().size(), 2u + 10u);
}

TEST(NativeLayout, AnnotationAlphaFollowsTheOpacity) {
    CandidateFrame frame = frame_of({u"字"});
    frame.annotations = {u"注"};
    CandidateLayoutStyle style = painter_style();
    style.annotation_opacity = 0.5f;
    const auto laid = lay_out(frame, style);
    ASSERT_TRUE(laid->layout);
    // 0.5 × 255 = 127.5 is rounded up to 128, 0x80 in the alpha byte. The single match is the
    // annotation, as the candidate's text isn't drawn with this alpha.
    EXPECT_EQ(texts_in(*laid->layout, 0x80000003).size(), 1u);
}

TEST(NativeLayout, IconsAreScaledToTheTextAndPlacedAfterIt) {
    std::array<float, 9> sizes = TestTextMeasurer::kDefaultSizes;
    sizes[2] = 12;
    CandidateFrame frame = frame_of({u"字", u"词"});
    // The fields are image, alternate image, width and height. Both images have to be in the map
    // passed to lay_out, since an unknown one makes the layout fail. The size of 24 is scaled to
    // 0.75 × 12 = 9.
    frame.icons = {{7, 9, 24, 24}, {7, 9, 24, 24}};
    frame.highlighted = 1;
    const auto laid = lay_out(frame, painter_style(), 1.0, {{7, 24}, {9, 24}}, sizes);
    ASSERT_TRUE(laid->layout);
    const auto images = ops_of<CandidateImageDraw>(*laid->layout);
    ASSERT_EQ(images.size(), 2u);
    const auto texts = ops_of<CandidateTextDraw>(*laid->layout);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(images[0].x1 - images[0].x0, 9);
    EXPECT_EQ(images[0].y1 - images[0].y0, 9);
    // The character is 12 wide at this size, and a gap of 4 follows it.
    EXPECT_EQ(images[0].x0, texts[0].x + 12 + 4);
    // The text's top is at 12.5, so the 9 high icon spans 8 to 17 and its upper edge meets the
    // cell's top without passing it.
    EXPECT_EQ((images[0].y0 + images[0].y1) / 2, texts[0].y) << "centred on the glyph top";
    EXPECT_EQ(images[0].image, 7);
    EXPECT_EQ(images[1].image, 9) << "the alternate for the highlighted candidate";
    // The row's ascent leaves room for the icon: 9 / 2 + 9 - 0 - 3 = 10.5 > 9.
    EXPECT_EQ(texts[0].y, 8 + 3 + 10.5f - 9);
}

TEST(NativeLayout, AGlyphBoxSizesAndCentresTheIcon) {
    std::array<float, 9> sizes = TestTextMeasurer::kDefaultSizes;
    sizes[2] = 12;
    CandidateFrame frame = frame_of({u"字"});
    // An alternate of 0 means there is none, so the map needs to list image 7 only.
    frame.icons = {{7, 0, 48, 24}};
    // The measurer is set up by hand because the glyph box has to be switched on before anything
    // is measured, and lay_out creates a measurer of its own.
    auto laid = std::make_unique<Laid>(Laid{TestTextMeasurer(sizes), std::nullopt});
    laid->measurer.set_glyph_box(true);  // glyph box from 1.2, 8.4 high
    laid->layout = layout_candidates(frame, painter_style(), 1.0, laid->measurer, {{7, 48}});
    ASSERT_TRUE(laid->layout);
    const auto images = ops_of<CandidateImageDraw>(*laid->layout);
    const auto texts = ops_of<CandidateTextDraw>(*laid->layout);
    ASSERT_EQ(images.size(), 1u);
    ASSERT_EQ(texts.size(), 1u);
    // The glyph's height replaces the text size in the scaling: 6.3 is rounded up to 7, and the
    // ratio of 48 to 24 then gives a width of 14.
    EXPECT_EQ(images[0].y1 - images[0].y0, 7) << "ceil(0.75 × 8.4)";
    EXPECT_EQ(images[0].x1 - images[0].x0, 14) << "the aspect ratio is kept";
    // The glyph starts 1.2 below the text's top, and the icon is centred on that edge. 1.2 has no
    // exact binary form, hence the tolerant comparison.
    EXPECT_FLOAT_EQ((images[0].y0 + images[0].y1) / 2, texts[0].y + 1.2f);
}

TEST(NativeLayout, IconChecks) {
    struct Case {
        const char* name;
        CandidateIcon icon;
        bool laid_out;
    };
    // Only image 7 is known here. Sizes have to be above zero and a height of 512 is still
    // accepted. NaN needs care because it compares false with any bound, so a plain test for too
    // small or too large values would let it through.
    const Case cases[] = {
        {"known image", {7, 0, 16, 16}, true},
        {"unknown image", {8, 0, 16, 16}, false},
        {"unknown alternate", {7, 8, 16, 16}, false},
        {"zero width", {7, 0, 0, 16}, false},
        {"512 high", {7, 0, 16, 512}, true},
        {"513 high", {7, 0, 16, 513}, false},
        {"NaN wide", {7, 0, std::numeric_limits<float>::quiet_NaN(), 16}, false},
        {"cloud mark needs no image", {kCloudGlyphImage, 0, 11, 11}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CandidateFrame frame = frame_of({u"字"});
        frame.icons = {c.icon};
        // A bad icon makes the whole layout fail; it isn't dropped the way an overlong annotation
        // is.
        EXPECT_EQ(lay_out(frame, painter_style(), 1.0, {{7, 16}})->layout.has_value(), c.laid_out);
    }
}

}  // namespace
}  // namespace Tesselink::UI
