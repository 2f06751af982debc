/*
 * These tests lay out a candidate window whose composition and candidate parts each have their own
 * image metrics, and check the merged result. A fixture joins the skin, style, images and a
 * recording text measurer; a test edits those fields and then asks for a layout, and the fixture
 * checks the general layout invariants on success. The expected numbers come from fixed metrics
 * and text widths, so they can be added up by hand. Text draw operations carry only a run number,
 * which is looked up in the measurer's recorded calls to find the words drawn.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "skin/candidate_layout_skin.h"
#include "skin/layout_candidates.h"
#include "skin/tests/support/layout_fixtures.h"
#include "skin/tests/support/layout_invariants.h"
#include "skin/tests/support/test_text_measurer.h"

// With the test measurer the composition part of "ni" is 42 × 28 (insets
// 10 + 20 + max(6, 12); 4 + 20 + 4) and the candidate part of "字", "词" is
// 100 × 32 (8 + 20 + 12 + 20 + 8 + 32; 4 + 24 + 4).
namespace Tesselink::UI {
namespace {

using Testing::frame_of;
using Testing::TestTextMeasurer;

// Both halves take the same metrics. The left insets differ, 10 for the composition and 8 for the
// candidates, so aligned text already needs a shift of 2. In the candidate width of 100, the last
// two terms are the trailing spacing 8 and the right inset 32.
CandidateImageLayout half_metrics() {
    CandidateImageLayout m;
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

// The style points at the fixture's own block, so a copied or moved Split would still lay out from
// the block of the object it came from. Construct one per case and edit it in place.
struct Split {
    CandidateItemImages block;
    std::shared_ptr<CandidateSplitLayoutSkin> skin = Linux::make_split_layout_skin();
    CandidateLayoutStyle style = Testing::painter_style();
    std::map<int, int> images{{-1, 10}, {-2, 20}};
    std::array<float, 9> sizes = TestTextMeasurer::kDefaultSizes;
    TestTextMeasurer measurer;

    // Passing false keeps the metrics that make_split_layout_skin supplies, for the test that
    // needs the native halves.
    explicit Split(bool fixed_metrics = true) {
        if (fixed_metrics) {
            skin->composition.image_layout = half_metrics();
            skin->candidates.image_layout = half_metrics();
        }
        // The block shares the skin instead of copying it, so edits made through skin after
        // construction reach the next lay_out.
        block.split = skin;
        style.metrics = &block;
        style.show_composition = true;
    }
    // Each call starts a fresh measurer with the current sizes, so run numbers count from 0 and
    // text_of answers for the latest layout only. A refusal is returned as an empty optional and
    // is left for the test to judge.
    std::optional<CandidateLayout> lay_out(const CandidateFrame& frame, double scale = 1.0) {
        measurer = TestTextMeasurer(sizes);
        auto layout = layout_candidates(frame, style, scale, measurer, images);
        if (layout) {
            EXPECT_EQ(Testing::broken_layout_invariant(*layout), "");
        }
        return layout;
    }
    std::u16string text_of(const CandidateDrawOp& op) const {
        const auto* text = std::get_if<CandidateTextDraw>(&op);
        if (text == nullptr || text->run >= measurer.calls().size()) return u"<none>";
        return measurer.calls()[text->run].text;
    }
};

CandidateFrame composing(std::u16string preedit = u"ni") {
    CandidateFrame frame = frame_of({u"字", u"词"});
    frame.preedit = std::move(preedit);
    return frame;
}

// Each limit is tried on both sides of its edge, and each case changes a well-formed skin in a
// single respect, apart from the last, which also hides the composition. A refusal can therefore
// be pinned on that change.
TEST(SplitSkinLayout, RefusesAMalformedSplitWithoutFallingBack) {
    using Edit = std::function<void(Split&)>;
    struct Case {
        const char* name;
        Edit edit;
        bool laid_out;
    };
    const Case cases[] = {
        {"well formed", [](Split&) {}, true},
        {"composition block with its own split",
         [](Split& s) { s.skin->composition.split = Linux::make_split_layout_skin(); }, false},
        {"candidate block with its own split",
         [](Split& s) { s.skin->candidates.split = Linux::make_split_layout_skin(); }, false},
        {"origin 8192", [](Split& s) { s.skin->origin_x = 8192; }, true},
        {"origin 8193", [](Split& s) { s.skin->origin_x = 8193; }, false},
        {"origin -8193", [](Split& s) { s.skin->origin_y = -8193; }, false},
        {"gap 64", [](Split& s) { s.skin->gap = 64; }, true},
        {"gap 65", [](Split& s) { s.skin->gap = 65; }, false},
        {"negative gap", [](Split& s) { s.skin->gap = -1; }, false},
        {"placement 2", [](Split& s) { s.skin->placement = 2; }, true},
        {"placement 3", [](Split& s) { s.skin->placement = 3; }, false},
        {"negative placement", [](Split& s) { s.skin->placement = -1; }, false},
        {"no candidate background", [](Split& s) { s.images.erase(-1); }, false},
        {"no composition background", [](Split& s) { s.images.erase(-2); }, false},
        {"no composition background, composition hidden",
         [](Split& s) {
             // The composition's background is required only while that part is shown, so the
             // erased image does no harm here.
             s.images.erase(-2);
             s.style.show_composition = false;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Split split;
        c.edit(split);
        EXPECT_EQ(split.lay_out(composing()).has_value(), c.laid_out);
    }
}

TEST(SplitSkinLayout, PlacesTheParts) {
    struct Case {
        const char* name;
        std::int32_t placement;
        std::int32_t origin_x, origin_y;
        std::u16string preedit;
        bool labels;
        std::int32_t width, height;
        PixelRect first;
        float composition_x;  // of the composition text op
    };
    // Below, the heights add up as 28 + 3 + 32 = 63 and the first candidate starts at y = 28 + 3 +
    // 4 = 35. Beside, the widths add up as 42 + 3 + 100 = 145 and the first candidate starts at x
    // = 42 + 3 + 8 = 53. A positive origin adds to the size, 100 + 5 by 63 + 7, while a negative
    // one leaves the same result as 0. With d = 2 the candidates move right, giving 102; with
    // labels the candidate part is 8 + 38 + 12 + 38 + 8 + 32 = 136.
    const Case cases[] = {
        {"below", 1, 0, 0, u"ni", false, 100, 63, {8, 35, 28, 59}, 10},
        {"beside", 2, 0, 0, u"ni", false, 145, 32, {53, 4, 73, 28}, 10},
        {"below, origin inside", 1, 5, 7, u"ni", false, 105, 70, {13, 42, 33, 66}, 15},
        {"below, origin outside", 1, -5, -7, u"ni", false, 100, 63, {8, 35, 28, 59}, 10},
        // P = 0: d = 10 + 0 − 8 − 0.
        {"aligned, all Latin", 0, 0, 0, u"ni", false, 102, 63, {10, 35, 30, 59}, 10},
        // d = 10 + 0 − 8 − ("1." 16 + 2): the composition moves right by 16.
        {"aligned, label longer than the prefix",
         0,
         0,
         0,
         u"ni",
         true,
         136,
         63,
         {8, 35, 46, 59},
         26},
        // d = 10 + 40 ("中文") − 8 − 0.
        {"aligned, converted prefix", 0, 0, 0, u"中文zi", false, 142, 63, {50, 35, 70, 59}, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Split split;
        split.skin->placement = c.placement;
        split.skin->origin_x = c.origin_x;
        split.skin->origin_y = c.origin_y;
        split.style.numbered_labels = c.labels;
        const auto layout = split.lay_out(composing(c.preedit));
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->width, c.width);
        EXPECT_EQ(layout->height, c.height);
        EXPECT_EQ(layout->left, 0);
        EXPECT_EQ(layout->top, 0);
        EXPECT_EQ(layout->window_width, 0);
        ASSERT_EQ(layout->candidate_rects.size(), 2u);
        EXPECT_EQ(layout->candidate_rects[0], c.first);
        // Operation 0 comes before the text, so the composition text is expected at index 1.
        const auto* composition = std::get_if<CandidateTextDraw>(&layout->draw_ops[1]);
        ASSERT_NE(composition, nullptr);
        EXPECT_EQ(split.text_of(layout->draw_ops[1]), c.preedit);
        EXPECT_EQ(composition->x, c.composition_x);
    }
}

// Placement 0 needs the width of the converted prefix and of the first label. Both are measured
// after everything that is drawn, so they take the last two runs and leave the earlier run numbers
// alone.
TEST(SplitSkinLayout, TheAlignmentIsMeasuredButNeverDrawn) {
    Split split;
    split.skin->placement = 0;
    split.style.numbered_labels = true;
    const auto layout = split.lay_out(composing(u"中文zi"));
    ASSERT_TRUE(layout);
    const auto& calls = split.measurer.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2].text, u"中文");
    EXPECT_EQ(calls[calls.size() - 2].style, 0);
    EXPECT_EQ(calls.back().text, u"1.");
    EXPECT_EQ(calls.back().style, 1);
    for (const auto& op : layout->draw_ops) {
        if (const auto* text = std::get_if<CandidateTextDraw>(&op)) {
            EXPECT_LT(text->run, calls.size() - 2);
        }
    }
    // Failing either alignment measurement must refuse the whole layout, not fall back to an
    // unaligned one. The indices from the successful run still fit because the same input is
    // measured in the same order.
    for (const std::size_t failing : {calls.size() - 2, calls.size() - 1}) {
        SCOPED_TRACE(failing);
        TestTextMeasurer measurer;
        measurer.fail_at(failing);
        EXPECT_FALSE(
            layout_candidates(composing(u"中文zi"), split.style, 1.0, measurer, split.images))
            << "a rejected alignment measurement";
    }
}

// Each part numbers its runs from 0, so the merge has to add the composition's count C to the
// candidate part's runs.
TEST(SplitSkinLayout, CandidateTextsNameRunsAfterTheCompositionParts) {
    Split split;
    split.style.numbered_labels = true;
    CandidateFrame frame = composing();
    frame.highlighted = 1;
    frame.mode_hint = u"h";
    frame.hint_clickable = true;
    const auto layout = split.lay_out(frame);
    ASSERT_TRUE(layout);
    // The composition part made "有", "ni", "有" in style 0 and the hint: C = 4.
    std::vector<std::u16string> drawn;
    std::vector<std::uint64_t> runs;
    for (const auto& op : layout->draw_ops) {
        if (const auto* text = std::get_if<CandidateTextDraw>(&op)) {
            drawn.push_back(split.text_of(op));
            runs.push_back(text->run);
        }
    }
    // With C = 4 the candidate texts take runs 5 to 8. Runs 0, 2 and 4 are measured but not drawn.
    EXPECT_EQ(drawn, (std::vector<std::u16string>{u"ni", u"h", u"1.", u"字", u"2.", u"词"}));
    EXPECT_EQ(runs, (std::vector<std::uint64_t>{1, 3, 5, 6, 7, 8}));
    EXPECT_FALSE(layout->hint_rect.empty()) << "the hint belongs to the composition part";

    // The composition part's background is drawn from -2, the candidates' from -1.
    ASSERT_EQ(layout->boxes.size(), 2u);
    EXPECT_EQ(std::get<CandidateImageDraw>(layout->draw_ops[layout->boxes[0].op]).image, -2);
    EXPECT_EQ(std::get<CandidateImageDraw>(layout->draw_ops[layout->boxes[1].op]).image, -1);
    EXPECT_EQ(layout->boxes[1].y0, 28.0f + 3);
    ASSERT_TRUE(layout->has_highlight);
    const auto& highlight = std::get<CandidateRoundRect>(layout->draw_ops[layout->highlight_op]);
    EXPECT_EQ(highlight.y0, 28.0f + 3 + 4);
    // The highlight index counts from 0, so 1 is the second candidate, and its label must directly
    // follow the highlight.
    EXPECT_EQ(split.text_of(layout->draw_ops[layout->highlight_op + 1]), u"2.");
}

// The preedit is still in the frame, so it is the style alone that removes the composition part,
// and no gap is left for it: 100 + 6 wide and 32 + 2 high.
TEST(SplitSkinLayout, WithoutTheCompositionTheCandidatePartStandsAtTheOrigin) {
    Split split;
    split.style.show_composition = false;
    split.skin->origin_x = 6;
    split.skin->origin_y = 2;
    const auto layout = split.lay_out(composing());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->width, 106);
    EXPECT_EQ(layout->height, 34);
    EXPECT_EQ(layout->candidate_rects[0], (PixelRect{14, 6, 34, 30}));
    EXPECT_EQ(std::get<CandidateImageDraw>(layout->draw_ops.front()).image, -1);
}

// Native halves: the composition part 65552 wide and 51 high (2048 units of 32),
// the candidate part 45 empty candidates in one column; each fits 16 MiB alone.
TEST(SplitSkinLayout, AWideByTallMergeThatWrapsIn32BitsIsRefused) {
    Split split(false);
    split.style.columns = 1;
    split.sizes[0] = 32;
    CandidateFrame frame = frame_of(std::vector<std::u16string>(45, u""));
    frame.preedit = std::u16string(2048, u'字');
    CandidateFrame composition_only = frame;
    composition_only.candidates.clear();
    // Lays out one half alone, then shows the composition again so that the final merged layout
    // includes both parts.
    auto part = [&](const CandidateFrame& f, bool show) {
        split.style.show_composition = show;
        auto layout = split.lay_out(f);
        split.style.show_composition = true;
        return layout;
    };
    // The search raises the candidate text size until the merged area passes the 32-bit range and
    // wraps to a small value. Sizes at which either half is refused alone are skipped, so only the
    // merge can be to blame.
    std::optional<float> size;
    for (float s = 300; s < 1900 && !size; s += 1) {
        split.sizes[2] = s;
        const auto composition = part(composition_only, true);
        const auto candidates = part(frame, false);
        if (!composition || !candidates) continue;
        // The sum is made in 64 bits so that the test's own arithmetic cannot wrap.
        const std::int64_t width = std::max(composition->width, candidates->width);
        const std::int64_t height = std::int64_t{composition->height} + 3 + candidates->height;
        if (Testing::wraps_below_cap_in_32_bits(width, height)) size = s;
    }
    // Without this the refusal below could pass for a reason other than the wrap.
    ASSERT_TRUE(size) << "no candidate size makes the merge wrap";
    split.sizes[2] = *size;
    EXPECT_FALSE(split.lay_out(frame));
}

}  // namespace
}  // namespace Tesselink::UI
