/*
 * Checks layout_candidates against hand-computed pixel geometry for image skins. Each test edits
 * the metrics, style or measurer of its own SkinImage, builds a CandidateFrame and calls lay_out,
 * so the edits have to come before that call. The returned CandidateLayout is then compared by its
 * rectangles and its list of drawing operations, or expected to be absent when the input must be
 * refused. Widths and heights come from a fake measurer with fixed unit sizes, which is why the
 * expected values are written as exact sums. The measurer also records its calls, and these link a
 * text operation back to its string.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "skin/candidate_layout_skin.h"
#include "skin/layout_candidates.h"
#include "skin/tests/support/layout_fixtures.h"
#include "skin/tests/support/layout_invariants.h"
#include "skin/tests/support/test_text_measurer.h"

// The test measurer: style 0 and 2 are 20 high, a CJK unit 20 wide and any
// other unit 10; style 1 is 16 (units 8 wide), style 3 is 14 (units 7 wide).
namespace Tesselink::UI {
namespace {

using Testing::frame_of;
using Testing::TestTextMeasurer;

// The values the candidate window drawing writes for package skins.
CandidateImageLayout package_metrics() {
    CandidateImageLayout m;
    // Insets run left, top, right, bottom. The two areas differ on purpose: a row starts 8 from
    // the left but leaves 32 on the right, so a mixed-up side shows in the expected widths.
    m.composition_insets = {10, 4, 10, 4};
    m.candidate_insets = {8, 4, 32, 4};
    m.candidate_spacing = 12;
    m.row_spacing = 5;
    m.part_gap = 3;
    m.split_style = 1;
    m.skin_background = true;
    m.trailing_spacing = 8;
    return m;
}

// One skin with its style, images and measurer, ready to lay out. Tests that loop over cases build
// a new one per case, so neither edits nor recorded measurements carry over.
struct SkinImage {
    CandidateItemImages block;
    CandidateLayoutStyle style = Testing::painter_style();
    // Key -1 is the image id the skin background operation carries. Ids an icon names must be
    // added here before lay_out, or there is no layout.
    std::map<int, int> images{{-1, 100}};
    TestTextMeasurer measurer;

    SkinImage() {
        block.image_layout = package_metrics();
        // The style points into this same object, so later edits through metrics() are seen by the
        // layout. A copied SkinImage would still point at the block of the one it was copied from.
        style.metrics = &block;
    }
    CandidateImageLayout& metrics() { return *block.image_layout; }
    // Passes the optional through unchanged, so tests can expect a refusal. A layout that does
    // come back also has its general invariants checked here, for each test that uses this
    // fixture.
    std::optional<CandidateLayout> lay_out(const CandidateFrame& frame, double scale = 1.0) {
        auto layout = layout_candidates(frame, style, scale, measurer, images);
        if (layout) {
            // The helper's empty string means no invariant is broken; otherwise the text shows up
            // in the failure. EXPECT is needed because the fatal ASSERT macros do not compile in a
            // function that returns a value.
            EXPECT_EQ(Testing::broken_layout_invariant(*layout), "");
        }
        return layout;
    }
    // The text a text operation draws, by the run it names.
    std::u16string text_of(const CandidateDrawOp& op) const {
        const auto* text = std::get_if<CandidateTextDraw>(&op);
        // A run is an index into the recorded measure calls. The placeholder covers both an
        // operation that is not text and an index past the end, so a wrong operation fails the
        // comparison instead of reading out of bounds.
        if (text == nullptr || text->run >= measurer.calls().size()) return u"<none>";
        return measurer.calls()[text->run].text;
    }
};

std::vector<std::u16string> repeated(std::size_t n, std::u16string_view text) {
    return std::vector<std::u16string>(n, std::u16string(text));
}

TEST(SkinImageLayout, TenCandidatesOnOneLineTwelveApartWithEightAfterTheLast) {
    SkinImage t;
    const auto layout = t.lay_out(frame_of(repeated(10, u"字")));
    ASSERT_TRUE(layout);
    // Row unit ceil(20) + 4; cells 20 wide from the candidate inset 8, 12 apart.
    ASSERT_EQ(layout->candidate_rects.size(), 10u);
    for (std::int32_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        // The step is the cell width 20 plus the spacing 12. The last cell, i = 9, runs from 296
        // to 316; adding the trailing 8 and the right inset 32 gives the width 356.
        EXPECT_EQ(layout->candidate_rects[static_cast<std::size_t>(i)],
                  (PixelRect{8 + 32 * i, 4, 28 + 32 * i, 28}));
    }
    // 8 + (10 × 20 + 9 × 12 + 8) + 32 wide, 4 + 24 + 4 high.
    EXPECT_EQ(layout->width, 356);
    EXPECT_EQ(layout->height, 32);
    // The surface and the window are equally wide here because nothing is drawn past the window's
    // edge; a decoration can make them differ.
    EXPECT_EQ(layout->window_width, 356);
}

TEST(SkinImageLayout, VerticalListStacksOneRowUnitAndTheRowSpacingApart) {
    SkinImage t;
    t.metrics().vertical = true;
    const auto layout = t.lay_out(frame_of({u"字", u"字字字", u"a"}));
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->candidate_rects,
              (std::vector<PixelRect>{{8, 4, 28, 28}, {8, 33, 68, 57}, {8, 62, 18, 86}}));
    // The widest cell; three rows of 24 + 5.
    EXPECT_EQ(layout->width, 8 + 60 + 32);
    // The row spacing is also counted below the last row: the third cell ends at 86, then come 5
    // of spacing and the bottom inset 4, which makes 95. The trailing spacing of 8 adds nothing to
    // the width of a vertical list.
    EXPECT_EQ(layout->height, 4 + 3 * 29 + 4);
}

TEST(SkinImageLayout, LabelsMadeHereEndInAFullStop) {
    SkinImage t;
    t.style.numbered_labels = true;
    const auto layout = t.lay_out(frame_of({u"字", u"词"}));
    ASSERT_TRUE(layout);
    std::vector<std::u16string> labels;
    // Style 1 is the label style, so filtering by it leaves out the measurements of the row unit
    // and the candidate texts.
    for (const auto& call : t.measurer.calls()) {
        if (call.style == 1) labels.push_back(call.text);
    }
    EXPECT_EQ(labels, (std::vector<std::u16string>{u"1.", u"2."}));
    // Label (2 units of 8) + 2 + text 20.
    EXPECT_EQ(layout->candidate_rects[0], (PixelRect{8, 4, 8 + 38, 28}));
    EXPECT_EQ(layout->candidate_rects[1], (PixelRect{8 + 38 + 12, 4, 8 + 38 + 12 + 38, 28}));
}

TEST(SkinImageLayout, ALabelListMustMatchTheCandidatesAndStayShort) {
    struct Case {
        const char* name;
        std::vector<std::u16string> labels;
        bool laid_out;
    };
    // The two length cases keep two labels for two candidates, so only the length of the first
    // label can decide them. The limit of 64 is inclusive.
    const Case cases[] = {
        {"one per candidate", {u"a", u"b"}, true},
        {"one short", {u"a"}, false},
        {"a label of 64 units", {std::u16string(64, u'a'), u"b"}, true},
        {"a label of 65 units", {std::u16string(65, u'a'), u"b"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SkinImage t;
        t.style.numbered_labels = true;
        CandidateFrame frame = frame_of({u"字", u"词"});
        frame.labels = c.labels;
        EXPECT_EQ(t.lay_out(frame).has_value(), c.laid_out);
    }
}

// r1 and r2 show in the composition area: left inset + composition advance +
// max(r1, right inset + 2) + r2 + hint width + 2 × r1, and in the hint's x.
TEST(SkinImageLayout, HintSpacingFollowsTheTextSize) {
    struct Case {
        std::int32_t text_size;
        double r1, r2;
    };
    // At 16 and 24, r1 is half the text size and r2 is 2 more. At 6 that rule would give 3 and 5,
    // but 4 and 8 are expected, so small text keeps a minimum spacing.
    const Case cases[] = {{16, 8, 10}, {6, 4, 8}, {24, 12, 14}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text_size);
        SkinImage t;
        // With no insets the term max(r1, right inset + 2) becomes max(r1, 2), which is r1 in all
        // three cases. Larger insets could hide a wrong r1.
        t.metrics().composition_insets = {0, 0, 0, 0};
        t.metrics().candidate_insets = {0, 0, 0, 0};
        t.style.text_size = c.text_size;
        t.style.show_composition = true;
        CandidateFrame frame;
        frame.preedit = u"a";
        frame.mode_hint = u"b";
        frame.hint_clickable = true;
        const auto layout = t.lay_out(frame);
        ASSERT_TRUE(layout);
        // The 10 is "a" as composition text and the 7 is "b" in the hint style; the measurer's
        // widths do not follow text_size. For size 16 this is 10 + 8 + 10 + 7 + 16 = 51.
        const double expected_width = 10 + c.r1 + c.r2 + 7 + 2 * c.r1;
        EXPECT_EQ(layout->width, static_cast<std::int32_t>(expected_width));
        // The fixed index also pins how many operations come before the hint, so a new operation
        // painted earlier has to be reflected here.
        const auto* hint = std::get_if<CandidateTextDraw>(&layout->draw_ops[3]);
        ASSERT_NE(hint, nullptr);
        EXPECT_EQ(t.text_of(layout->draw_ops[3]), u"b");
        // Counted back from the right edge: the hint's width with its padding, then one more r1.
        // For size 16 this is 51 - 23 - 8 = 20, which is the composition's 10 plus r2.
        EXPECT_EQ(hint->x, expected_width - (7 + 2 * c.r1) - c.r1);
        // For an opaque colour, 255 × 0.72 = 183.6, which rounds to 184 or 0xB8. The colour
        // channels stay as they were.
        EXPECT_EQ(hint->colour, 0xB8000001u) << "composition colour at alpha × 0.72";
        EXPECT_EQ(layout->hint_rect.left, static_cast<std::int32_t>(hint->x));
        EXPECT_EQ(layout->hint_rect.right - layout->hint_rect.left,
                  static_cast<std::int32_t>(7 + 2 * c.r1));
    }
}

TEST(SkinImageLayout, BoundedMeasureRefusesTextsTooWideOrTooHigh) {
    struct Case {
        const char* name;
        float size;
        std::size_t units;
        bool laid_out;
    };
    // Each pair crosses one limit and stays well within the other. The wide texts are only 16 high
    // (512 × 16 = 8192, 513 × 16 = 8208), and the high ones are a single unit. The 512.5 case
    // shows that the height is not truncated before it is compared.
    const Case cases[] = {
        {"8192 wide", 16, 512, true},
        {"8208 wide", 16, 513, false},
        {"512 high", 512, 1, true},
        {"512.5 high", 512.5f, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SkinImage t;
        // Style 2 is the one the candidate text is measured in, and a CJK unit is as wide as the
        // size set here.
        t.measurer.set_size(2, c.size);
        EXPECT_EQ(t.lay_out(frame_of({std::u16string(c.units, u'字')})).has_value(), c.laid_out);
    }
}

TEST(SkinImageLayout, CandidatesStartAtTheTopWithoutTheComposition) {
    struct Case {
        const char* name;
        bool show_composition;
        std::int32_t top;
    };
    // With the composition: 4 + max(20, 14, 20) + 4 above the candidate area.
    const Case cases[] = {{"without", false, 4}, {"with", true, 28 + 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SkinImage t;
        t.style.show_composition = c.show_composition;
        CandidateFrame frame = frame_of({u"字"});
        // The composition text is set in both cases, so it is the style flag and not an empty text
        // that removes the composition area.
        frame.preedit = u"zi";
        const auto layout = t.lay_out(frame);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->candidate_rects[0].top, c.top);
    }
}

TEST(SkinImageLayout, DrawnBackgroundKeepsTheWindowAtLeast36Wide) {
    struct Case {
        const char* name;
        bool skin_background;
        std::int32_t background_width;
        std::int32_t width;
    };
    const Case cases[] = {
        {"drawn", false, 0, 36},
        {"skin image", true, 0, 10},
        {"skin image with its width", true, 50, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SkinImage t;
        t.metrics().skin_background = c.skin_background;
        t.metrics().background_width = c.background_width;
        // Without insets and trailing spacing the content is just the 10 of "a", narrower than
        // both 36 and 50, so the minimum widths become visible.
        t.metrics().candidate_insets = {0, 0, 0, 0};
        t.metrics().trailing_spacing = 0;
        t.metrics().drawn_border = true;
        const auto layout = t.lay_out(frame_of({u"a"}));
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->width, c.width);
        // The rounded rectangle with border and shadow is expected only for the drawn background,
        // even though drawn_border is set in all cases. The skin cases check the width alone.
        if (c.skin_background) continue;
        const auto* background = std::get_if<CandidateRoundRect>(&layout->draw_ops.front());
        ASSERT_NE(background, nullptr);
        EXPECT_EQ(background->radius, 8.0f);
        EXPECT_TRUE(background->has_border);
        EXPECT_TRUE(background->shadow);
        EXPECT_EQ(background->fill, Testing::kBackground);
    }
}

// The detached arrangement with split style 0 puts the candidate text under the
// end of the converted part of the composition.
TEST(SkinImageLayout, AlignedStyleMovesTheCandidateOrTheCompositionArea) {
    struct Case {
        const char* name;
        std::u16string preedit;
        std::vector<std::u16string> labels;
        double candidates_x, composition_x;
    };
    // d is the composition's left inset plus its converted part, less the candidate inset and the
    // label with its gap. A positive d moves the candidate area right by d. A negative one moves
    // the composition area instead, so that neither starts left of 0: in the second case d = -48
    // and the composition starts at 48.
    const Case cases[] = {
        // d = 10 + 40 ("中文" in style 0) − 8 − 0.
        {"long converted prefix", u"中文zhong", {}, 42, 0},
        // d = 10 + 0 − 8 − (48 + 2) for the label "12345." in style 1.
        {"long label, no prefix", u"zhong", {u"12345."}, 0, 48},
        // Phonetic letters U+1D00..U+1EFF do not count as converted.
        {"phonetic letters", u"\u1E3F\u1E3F", {}, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SkinImage t;
        t.metrics().split_style = 0;
        t.style.detached_composition = true;
        t.style.show_composition = true;
        // Numbering without a label list would create labels and add their width to d, so it is
        // switched on only for the case that brings its own.
        t.style.numbered_labels = !c.labels.empty();
        CandidateFrame frame = frame_of({u"字"});
        frame.preedit = c.preedit;
        frame.labels = c.labels;
        const auto layout = t.lay_out(frame);
        ASSERT_TRUE(layout);
        // The candidate area sits below: 28 of composition, the part gap 3, the inset 4.
        EXPECT_EQ(layout->candidate_rects[0].left, static_cast<std::int32_t>(c.candidates_x + 8));
        EXPECT_EQ(layout->candidate_rects[0].top, 28 + 3 + 4);
        ASSERT_EQ(layout->boxes.size(), 2u) << "a box for each area";
        EXPECT_EQ(layout->boxes[0].x0, c.composition_x);
        EXPECT_EQ(layout->boxes[1].x0, c.candidates_x);
        // The two area backgrounds take the first two operations, so the composition text comes
        // third.
        const auto* composition = std::get_if<CandidateTextDraw>(&layout->draw_ops[2]);
        ASSERT_NE(composition, nullptr);
        EXPECT_EQ(t.text_of(layout->draw_ops[2]), c.preedit);
        EXPECT_EQ(composition->x, c.composition_x + 10);
    }
}

TEST(SkinImageLayout, DetachedStylesPlaceTheCandidateAreaBesideOrBelow) {
    struct Case {
        std::int32_t split_style;
        PixelRect first;
    };
    // Composition area: 10 + 20 ("zi") + max(6, 12) wide, 28 high.
    const Case cases[] = {{1, {8, 35, 28, 59}}, {2, {42 + 3 + 8, 4, 42 + 3 + 28, 28}}};
    // Style 1 puts the candidates below without aligning them: the left edge stays at the inset 8,
    // where style 0 would shift it by 10 + 0 - 8 = 2 for the unconverted "zi". Style 2 puts them
    // to the right, past the area's 42 and the part gap 3, and keeps the top at 4.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.split_style);
        SkinImage t;
        t.metrics().split_style = c.split_style;
        t.style.detached_composition = true;
        t.style.show_composition = true;
        CandidateFrame frame = frame_of({u"字"});
        frame.preedit = u"zi";
        const auto layout = t.lay_out(frame);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->candidate_rects[0], c.first);
    }
}

// Neither skin background nor vertical: the arrows are 10 high from the middle
// of the row, drawn as strips of 6 × 10 frames.
TEST(SkinImageLayout, PageArrowsTenHighFromTheRowCentreOnADrawnBackground) {
    struct Case {
        const char* name;
        bool skin_background;
        bool vertical;
        float y0, y1;
    };
    // Only the first case centres the arrow, 5 on either side of 16. The other two keep the slot's
    // own position and full height of 20.
    const Case cases[] = {
        // Row centre 4 + 24 / 2 = 16.
        {"drawn, horizontal", false, false, 11, 21},
        {"skin background", true, false, 0, 20},
        {"vertical", false, true, 0, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SkinImage t;
        t.metrics().skin_background = c.skin_background;
        t.metrics().vertical = c.vertical;
        auto& elements = t.block.element_images;
        // slot_1 is the previous-page arrow, 6 × 20 at x = 2, and slot_0 the next-page arrow at x
        // = 12. Their image ids 7 and 8 are not in the images map; unlike a missing icon image,
        // that does not stop the layout.
        elements.slot_1 = {0, 2, 0, 6, 20, 7, 0, 0, 0xFF00FF00, true, 41, true};
        elements.slot_0 = {0, 12, 0, 6, 20, 8, 0, 0, 0, false, 42, true};
        CandidateFrame frame = frame_of({u"字"});
        frame.has_previous_page = true;
        const auto layout = t.lay_out(frame);
        ASSERT_TRUE(layout);
        std::vector<CandidateImageDraw> arrows;
        // The arrows are picked out by image id because their index in the list is not what this
        // test is about. The previous arrow is expected before the next one.
        for (const auto& op : layout->draw_ops) {
            const auto* image = std::get_if<CandidateImageDraw>(&op);
            if (image != nullptr && (image->image == 7 || image->image == 8)) {
                arrows.push_back(*image);
            }
        }
        ASSERT_EQ(arrows.size(), 2u);
        const CandidateImageDraw& previous = arrows[0];
        EXPECT_EQ(previous.image, 7);
        EXPECT_EQ(previous.x0, 2.0f);
        EXPECT_EQ(previous.y0, c.y0);
        EXPECT_EQ(previous.y1, c.y1);
        EXPECT_EQ(previous.fill, 0xFF00FF00u);
        EXPECT_EQ(previous.control, 41);
        EXPECT_FALSE(previous.last_frame);
        EXPECT_TRUE(arrows[1].last_frame) << "no next page: its last frame";
        if (c.skin_background) {
            EXPECT_TRUE(previous.grid);
            EXPECT_EQ(previous.frame_width, 6);
            EXPECT_EQ(previous.frame_height, 20);
        } else {
            EXPECT_TRUE(previous.framed);
            EXPECT_EQ(previous.frame_width, 6);
            // On a drawn background the frame is 10 high in the vertical case too, although the
            // arrow is then drawn 20 high.
            EXPECT_EQ(previous.frame_height, 10);
        }
        EXPECT_EQ(layout->previous_page_rect, (PixelRect{2, static_cast<std::int32_t>(c.y0), 8,
                                                         static_cast<std::int32_t>(c.y1)}));
        // An arrow without a page to go to is still drawn, in its last frame, but its rectangle
        // stays empty.
        EXPECT_EQ(layout->next_page_rect, PixelRect{});
    }
}

// Everything at once, in painting order: background, divider, composition and
// caret, hint, highlight, label and text, arrows, decorations, band.
TEST(SkinImageLayout, EmitsInPaintingOrder) {
    SkinImage t;
    t.images[5] = 10;
    t.images[6] = 10;
    t.metrics().divider_colour = 0xFF123456;
    t.metrics().skin_background = true;
    t.style.show_composition = true;
    t.style.numbered_labels = true;
    t.style.detached_composition = false;
    auto& elements = t.block.element_images;
    // This decoration uses image 5 and control 77. Its anchoring at the bottom right makes the
    // surface wider than the window, which the last check relies on.
    elements.items = {{8, 10, 10, 20, 20, 5, 77}};
    elements.slot_0 = {2, 10, 2, 6, 10, 6, 0, 0, 0, false, 42, true};
    elements.has_sliced = true;
    // The band shares image 6 with the next-page arrow, so the two can only be told apart by their
    // position in the list and their control, 9 against 42.
    elements.sliced = {6, 0, 2, 6, 3, 10, 1, 1, 1, 1, 0, true, false, 9};
    CandidateFrame frame = frame_of({u"字", u"词"});
    frame.preedit = u"ci";
    frame.caret = 5;
    frame.mode_hint = u"h";
    frame.highlighted = 1;
    frame.has_next_page = true;
    const auto layout = t.lay_out(frame);
    ASSERT_TRUE(layout);
    // The numbers are variant alternative indices. Operation 7 is the highlight: it follows the
    // first candidate's label and text because the second candidate is highlighted, and it has to
    // lie beneath that candidate's own label and text. Only one arrow appears, since slot_1 is not
    // filled in.
    const std::vector<std::size_t> kinds{kImageOp, kLineOp,  kTextOp,      kCaretOp, kTextOp,
                                         kTextOp,  kTextOp,  kRoundRectOp, kTextOp,  kTextOp,
                                         kImageOp, kImageOp, kImageOp};
    ASSERT_EQ(layout->draw_ops.size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(layout->draw_ops[i].index(), kinds[i]) << "operation " << i;
    }
    const auto& ops = layout->draw_ops;
    EXPECT_EQ(std::get<CandidateImageDraw>(ops[0]).image, -1);
    const auto& divider = std::get<CandidateLineDraw>(ops[1]);
    EXPECT_EQ(divider.y0, 28.0f);
    EXPECT_EQ(divider.x0, 4.0f);
    EXPECT_EQ(divider.colour, 0xFF123456u);
    EXPECT_EQ(t.text_of(ops[2]), u"ci");
    const auto& caret = std::get<CandidateCaretDraw>(ops[3]);
    EXPECT_EQ(caret.offset, 2) << "clamped to the composition";
    EXPECT_EQ(caret.width, 1.0f);
    EXPECT_EQ(caret.y0, 4.0f);
    EXPECT_EQ(caret.y1, 24.0f);
    EXPECT_EQ(t.text_of(ops[4]), u"h");
    EXPECT_EQ(t.text_of(ops[5]), u"1.");
    EXPECT_EQ(t.text_of(ops[6]), u"字");
    EXPECT_TRUE(layout->has_highlight);
    // highlight_op is an index into draw_ops, so it shifts whenever an operation is added before
    // the highlight.
    EXPECT_EQ(layout->highlight_op, 7u);
    EXPECT_EQ(t.text_of(ops[8]), u"2.");
    EXPECT_EQ(std::get<CandidateTextDraw>(ops[8]).colour, Testing::kHighlightLabelColour);
    EXPECT_EQ(t.text_of(ops[9]), u"词");
    EXPECT_EQ(std::get<CandidateTextDraw>(ops[9]).colour, Testing::kHighlightTextColour);
    EXPECT_EQ(std::get<CandidateImageDraw>(ops[10]).image, 6);
    EXPECT_EQ(std::get<CandidateImageDraw>(ops[11]).control, 77);
    // The band: from the left margin to W − the right margin, (6 + 10) / 2 high,
    // centred on the composition's bottom.
    const auto& band = std::get<CandidateImageDraw>(ops[12]);
    EXPECT_EQ(band.image, 6);
    EXPECT_EQ(band.x0, 2.0f);
    // The right end is measured from the window and not from the surface, which the decoration has
    // widened.
    EXPECT_EQ(band.x1, static_cast<float>(layout->window_width - 3));
    EXPECT_EQ(band.y0, 24.0f);
    EXPECT_EQ(band.y1, 32.0f);
    EXPECT_EQ(band.control, 9);
    EXPECT_TRUE(band.sliced);
    // The decoration anchored bottom right reaches past the window: the surface grows.
    EXPECT_GT(layout->width, layout->window_width);
}

TEST(SkinImageLayout, HighlightTakesTheFillImageOrTheRoundedHighlight) {
    struct Case {
        const char* name;
        std::int32_t fill_image;
        std::uint32_t colour;
        std::optional<std::size_t> kind;
    };
    // The fill image wins when both it and a colour are set; the colour is used only without an
    // image. With neither there is no highlight operation at all.
    const Case cases[] = {
        {"fill image", 5, Testing::kHighlightColour, kImageOp},
        {"colour", 0, Testing::kHighlightColour, kRoundRectOp},
        {"neither", 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SkinImage t;
        t.style.highlight_fill_image = c.fill_image;
        t.style.highlight_colour = c.colour;
        const auto layout = t.lay_out(frame_of({u"字", u"词"}));
        ASSERT_TRUE(layout);
        ASSERT_EQ(layout->has_highlight, c.kind.has_value());
        if (!c.kind) continue;
        // Only the background comes before it, as the composition is not shown and the first
        // candidate is the highlighted one.
        EXPECT_EQ(layout->highlight_op, 1u);
        EXPECT_EQ(layout->draw_ops[1].index(), *c.kind);
        if (const auto* image = std::get_if<CandidateImageDraw>(&layout->draw_ops[1])) {
            EXPECT_EQ(image->image, 5);
            // The highlight ends exactly at the first cell's right edge, 8 + 20.
            EXPECT_EQ(image->x1, 28.0f);
        } else {
            EXPECT_EQ(std::get<CandidateRoundRect>(layout->draw_ops[1]).radius, 4.0f);
        }
    }
}

TEST(SkinImageLayout, RefusesMetricsOutOfRange) {
    using Edit = std::function<void(CandidateImageLayout&)>;
    struct Case {
        const char* name;
        Edit edit;
        bool laid_out;
    };
    // Each edit starts from metrics that are accepted, so one value alone decides the result.
    // Insets and the background width may reach 8192, spacings, gaps and paddings 64, and the
    // split style 2. Negative values are refused rather than clamped.
    const Case cases[] = {
        {"top inset 8192", [](CandidateImageLayout& m) { m.candidate_insets[1] = 8192; }, true},
        {"top inset 8193", [](CandidateImageLayout& m) { m.candidate_insets[1] = 8193; }, false},
        {"negative inset", [](CandidateImageLayout& m) { m.composition_insets[0] = -1; }, false},
        {"background width 8193", [](CandidateImageLayout& m) { m.background_width = 8193; },
         false},
        {"spacing 64", [](CandidateImageLayout& m) { m.candidate_spacing = 64; }, true},
        {"spacing 65", [](CandidateImageLayout& m) { m.candidate_spacing = 65; }, false},
        {"trailing 65", [](CandidateImageLayout& m) { m.trailing_spacing = 65; }, false},
        {"row spacing 65", [](CandidateImageLayout& m) { m.row_spacing = 65; }, false},
        {"part gap 65", [](CandidateImageLayout& m) { m.part_gap = 65; }, false},
        {"padding x 65", [](CandidateImageLayout& m) { m.padding_x = 65; }, false},
        {"padding y -1", [](CandidateImageLayout& m) { m.padding_y = -1; }, false},
        {"split style 2", [](CandidateImageLayout& m) { m.split_style = 2; }, true},
        {"split style 3", [](CandidateImageLayout& m) { m.split_style = 3; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SkinImage t;
        c.edit(t.metrics());
        EXPECT_EQ(t.lay_out(frame_of({u"字"})).has_value(), c.laid_out);
    }
}

TEST(SkinImageLayout, AnyRejectedMeasurementGivesNoLayout) {
    CandidateFrame frame = frame_of({u"字", u"词"});
    frame.preedit = u"ci";
    frame.mode_hint = u"h";
    // Row unit, composition, its "有", hint, then label and text of each candidate.
    constexpr std::size_t kCalls = 3 + 1 + 4;
    for (std::size_t failing = 0; failing < kCalls; ++failing) {
        SCOPED_TRACE(failing);
        SkinImage t;
        t.style.show_composition = true;
        t.style.numbered_labels = true;
        // Odd calls report a NaN width and even ones an empty result, so both kinds of failure are
        // met without running the loop twice.
        t.measurer.fail_at(failing, failing % 2 ? TestTextMeasurer::Failure::nan_width
                                                : TestTextMeasurer::Failure::empty);
        EXPECT_FALSE(t.lay_out(frame));
    }
    // Confirms that the same frame is laid out when nothing fails, and that it takes exactly
    // kCalls measurements. Without this, the loop could miss a newly added measurement or pass for
    // an unrelated reason.
    SkinImage untouched;
    untouched.style.show_composition = true;
    untouched.style.numbered_labels = true;
    ASSERT_TRUE(untouched.lay_out(frame));
    EXPECT_EQ(untouched.measurer.calls().size(), kCalls);
}

TEST(SkinImageLayout, IconFollowsTheTextCentredOnTheGlyphTop) {
    SkinImage t;
    t.images[5] = 24;
    t.measurer.set_glyph_box(true);
    CandidateFrame frame = frame_of({u"字"});
    frame.icons = {{5, 0, 24, 24}};
    const auto layout = t.lay_out(frame);
    ASSERT_TRUE(layout);
    // Glyph box of "有": 14 high from 2; the icon is at most ceil(10.5) = 11 high.
    const auto& icon = std::get<CandidateImageDraw>(layout->draw_ops.back());
    EXPECT_EQ(icon.image, 5);
    // The cell's left edge, the text's 20 and a gap of 4 put the icon at 32. Its 24 × 24 source is
    // scaled down to 11 × 11, so it ends at 43, which is also the right edge of the cell.
    EXPECT_EQ(icon.x0, 8.0f + 20 + 4);
    EXPECT_EQ(icon.x1 - icon.x0, 11.0f);
    // The centre is at 8: the candidate inset 4, half of the 4 by which the row exceeds the text
    // height, and the glyph top 2. The icon therefore spans 2.5 to 13.5.
    EXPECT_EQ((icon.y0 + icon.y1) / 2, 4.0f + 2 + 2);
    EXPECT_EQ(layout->candidate_rects[0], (PixelRect{8, 4, 8 + 20 + 11 + 4, 28}));

    frame.icons = {{9, 0, 24, 24}};
    EXPECT_FALSE(t.lay_out(frame)) << "an icon whose image is missing";
}

}  // namespace
}  // namespace Tesselink::UI
