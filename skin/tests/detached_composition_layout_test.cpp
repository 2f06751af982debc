/*
 * Checks how a layout with a detached composition is joined from two panels: the composition line
 * on top and the candidates 3 logical units below it. Most tests lay out each panel alone, join
 * them by hand and compare the result with what layout_candidates returns for the whole frame.
 * Both passes share one measurer and one list of draw operations, so positions, run numbers and
 * operation indices of the second panel must all be shifted. The last tests cover joins that are
 * too large and measurements that fail.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "skin/candidate_layout_skin.h"
#include "skin/layout_candidates.h"
#include "skin/tests/support/layout_fixtures.h"
#include "skin/tests/support/layout_invariants.h"
#include "skin/tests/support/test_text_measurer.h"

namespace Tesselink::UI {
namespace {

using Testing::frame_of;
using Testing::TestTextMeasurer;

// Both flags are on here; candidate_panel turns both off again to get the second panel by itself.
CandidateLayoutStyle detached_style() {
    CandidateLayoutStyle style = Testing::painter_style();
    style.show_composition = true;
    style.detached_composition = true;
    return style;
}

// An empty candidate list gives a frame with only a preedit, which the tests use to lay out the
// composition panel alone.
CandidateFrame composing(std::vector<std::u16string> candidates, std::u16string preedit = u"ni") {
    CandidateFrame frame = frame_of(std::move(candidates));
    frame.preedit = std::move(preedit);
    return frame;
}

// Keeps the measurer next to the layout because text operations hold only a run number, an index
// into the measurer's calls. A refused layout leaves the optional empty without failing the test,
// so callers assert whichever outcome they expect; a layout that exists must satisfy the shared
// invariants.
struct Panel {
    TestTextMeasurer measurer;
    std::optional<CandidateLayout> layout;

    Panel(const CandidateFrame& frame, const CandidateLayoutStyle& style, double scale = 1.0,
          const std::map<int, int>& images = {},
          std::array<float, 9> sizes = TestTextMeasurer::kDefaultSizes)
        : measurer(sizes) {
        layout = layout_candidates(frame, style, scale, measurer, images);
        if (layout) {
            EXPECT_EQ(Testing::broken_layout_invariant(*layout), "");
        }
    }
    // Gives a marker text for an operation that is not text or whose run is out of range, so a
    // wrong index shows up as a failed comparison instead of a read past the calls.
    std::u16string text_of(const CandidateDrawOp& op) const {
        const auto* text = std::get_if<CandidateTextDraw>(&op);
        if (text == nullptr || text->run >= measurer.calls().size()) return u"<none>";
        return measurer.calls()[text->run].text;
    }
};

// The candidate panel alone, as the second pass lays it out.
Panel candidate_panel(const CandidateFrame& frame, CandidateLayoutStyle style, double scale = 1.0,
                      const std::map<int, int>& images = {},
                      std::array<float, 9> sizes = TestTextMeasurer::kDefaultSizes) {
    // The style is a copy, so the caller's detached style stays usable for the joined layout. The
    // frame keeps its preedit; only the style stops it from being laid out.
    style.show_composition = false;
    style.detached_composition = false;
    return Panel(frame, style, scale, images, sizes);
}

TEST(DetachedComposition, APreeditOnlyFrameIsTheCompositionPanelAlone) {
    CandidateItemImages skin;
    CandidateLayoutStyle style = detached_style();
    // The style holds a plain pointer, so the skin object has to outlive each layout made with
    // this style.
    style.metrics = &skin;
    struct Case {
        const char* name;
        std::map<int, int> images;
        std::optional<std::int32_t> background_image;  // none: a drawn background
    };
    const Case cases[] = {
        {"both backgrounds", {{-1, 10}, {-2, 20}}, -2},
        {"only the composition background", {{-2, 20}}, -2},
        {"only the window background", {{-1, 10}}, std::nullopt},
        {"neither", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Panel run(composing({}), style, 1.0, c.images);
        ASSERT_TRUE(run.layout);
        const auto& ops = run.layout->draw_ops;
        // A single box shows that no empty candidate panel was appended; a join of both panels has
        // two.
        ASSERT_EQ(run.layout->boxes.size(), 1u);
        for (const auto& op : ops) {
            if (const auto* image = std::get_if<CandidateImageDraw>(&op)) {
                // Image -1 is the window background and -2 the composition background, so -1 must
                // not appear even in the cases that supply it.
                EXPECT_TRUE(image->composition);
                EXPECT_NE(image->image, -1);
            }
        }
        if (c.background_image) {
            const auto* background = std::get_if<CandidateImageDraw>(&ops.front());
            ASSERT_NE(background, nullptr);
            EXPECT_EQ(background->image, *c.background_image);
        } else {
            // With only the window background available, the composition panel falls back to a
            // drawn rectangle instead of borrowing that image.
            EXPECT_NE(std::get_if<CandidateRoundRect>(&ops.front()), nullptr);
        }
        // The background is operation 0 and the preedit text follows it directly.
        EXPECT_EQ(run.text_of(ops[1]), u"ni");
    }
}

TEST(DetachedComposition, CandidateTextsNameTheirOwnRunsAfterTheCompositionPanels) {
    CandidateFrame frame = composing({u"字", u"词"});
    frame.mode_hint = u"h";
    const Panel run(frame, detached_style());
    ASSERT_TRUE(run.layout);
    // Pass 1 measured the composition and the hint: runs 0 and 1.
    std::vector<std::u16string> drawn;
    std::vector<std::uint64_t> runs;
    for (const auto& op : run.layout->draw_ops) {
        if (const auto* text = std::get_if<CandidateTextDraw>(&op)) {
            drawn.push_back(run.text_of(op));
            runs.push_back(text->run);
        }
    }
    EXPECT_EQ(drawn, (std::vector<std::u16string>{u"ni", u"h", u"字", u"词"}));
    // Run numbers continue across the passes because both use the same measurer. If the second
    // pass counted from 0 again, the first candidate would point at the run of the preedit.
    EXPECT_EQ(runs, (std::vector<std::uint64_t>{0, 1, 2, 3}));
}

TEST(DetachedComposition, AtScaleTwoTheCandidatePanelStartsSixPixelsBelow) {
    const CandidateFrame frame = composing({u"字", u"词"});
    const Panel composition(composing({}), detached_style(), 2.0);
    const Panel alone = candidate_panel(frame, detached_style(), 2.0);
    const Panel joined(frame, detached_style(), 2.0);
    ASSERT_TRUE(composition.layout && alone.layout && joined.layout);
    // The gap of 3 logical units is 6 pixels at scale 2, and window_height is already in pixels.
    const std::int32_t below = composition.layout->window_height + 6;
    ASSERT_EQ(joined.layout->candidate_rects.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // Only the vertical edges change, since both panels start at the same left edge here.
        PixelRect expected = alone.layout->candidate_rects[i];
        expected.top += below;
        expected.bottom += below;
        EXPECT_EQ(joined.layout->candidate_rects[i], expected);
    }
    // Logical operations move down by 3 + the composition panel's height / 2.
    const std::size_t r1_ops = composition.layout->draw_ops.size();
    // Operations of the composition panel come first, so operation 2 of the candidate panel is
    // found at r1_ops + 2. std::get throws if either one is not text.
    const auto& moved = std::get<CandidateTextDraw>(joined.layout->draw_ops[r1_ops + 2]);
    const auto& own = std::get<CandidateTextDraw>(alone.layout->draw_ops[2]);
    EXPECT_EQ(moved.x, own.x);
    // Draw operations are in logical units while window_height is in pixels, hence the division by
    // the scale. A composition panel 42 pixels high would move the text by 3 + 21 = 24 units, the
    // same distance as 42 + 6 = 48 pixels.
    EXPECT_FLOAT_EQ(moved.y, own.y + 3 + composition.layout->window_height / 2.0f);
    EXPECT_EQ(joined.layout->window_height, below + alone.layout->window_height);
    EXPECT_EQ(joined.layout->height, below + alone.layout->height);
    // Boxes: the composition panel's, then the candidate panel's naming its moved background.
    ASSERT_EQ(joined.layout->boxes.size(), 2u);
    // A box names its background by operation index, so that index needs the same shift as the
    // operations themselves.
    EXPECT_EQ(joined.layout->boxes[1].op, r1_ops);
    EXPECT_FLOAT_EQ(joined.layout->boxes[1].y0,
                    alone.layout->boxes[0].y0 + 3 + composition.layout->window_height / 2.0f);
}

// The panels are stacked, so the joined width is the larger of the two and not their sum.
TEST(DetachedComposition, TheWiderPanelSetsTheJoinedWidth) {
    struct Case {
        const char* name;
        std::u16string preedit;
        bool composition_wider;
    };
    const Case cases[] = {
        {"long composition", std::u16string(40, u'字'), true},
        {"short composition", u"n", false},
    };
    const CandidateFrame candidates = composing({u"字", u"词", u"字"});
    // One layout serves both cases, because the preedit has no part in the candidate panel.
    const Panel alone = candidate_panel(candidates, detached_style());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Panel composition(composing({}, c.preedit), detached_style());
        const Panel joined(composing({u"字", u"词", u"字"}, c.preedit), detached_style());
        ASSERT_TRUE(composition.layout && alone.layout && joined.layout);
        const CandidateLayout& wider = c.composition_wider ? *composition.layout : *alone.layout;
        EXPECT_EQ(joined.layout->width, wider.width);
        EXPECT_EQ(joined.layout->window_width, wider.window_width);
        // Checks the premise of the case: if the measured widths changed, the comparison above
        // could be made against the wrong panel.
        EXPECT_EQ(c.composition_wider, composition.layout->width > alone.layout->width);
    }
}

// Only the candidate panel carries the skin's decorations; one that sticks out
// to the left moves the joined origin, and the composition panel's hint moves
// right by as much.
TEST(DetachedComposition, APanelStickingOutToTheLeftShiftsTheOthersRectangles) {
    CandidateItemImages skin;
    // The -30 places this decoration outside the panel and gives the left edge of -30 asserted
    // below; its image number 5 matches the key in the images map.
    skin.element_images.items = {{0, -30, 0, 20, 20, 5, 1}};
    CandidateLayoutStyle style = detached_style();
    style.metrics = &skin;
    const std::map<int, int> images{{5, 20}};
    CandidateFrame frame = composing({u"字", u"词"});
    frame.mode_hint = u"h";
    frame.hint_clickable = true;
    const Panel composition(
        [&] {
            // Only the candidates are removed. The copy keeps the clickable hint, without which
            // there would be no hint rectangle to compare.
            CandidateFrame only = frame;
            only.candidates.clear();
            return only;
        }(),
        style, 1.0, images);
    const Panel alone = candidate_panel(frame, style, 1.0, images);
    const Panel joined(frame, style, 1.0, images);
    ASSERT_TRUE(composition.layout && alone.layout && joined.layout);
    ASSERT_EQ(alone.layout->left, -30);
    EXPECT_EQ(composition.layout->left, 0);
    EXPECT_EQ(joined.layout->left, -30);
    PixelRect hint = composition.layout->hint_rect;
    ASSERT_FALSE(hint.empty());
    // Rectangles count from the window's left edge. That edge moves from 0 to -30, so a hint that
    // started at 50 would now start at 80.
    hint.left += 30;
    hint.right += 30;
    EXPECT_EQ(joined.layout->hint_rect, hint);
    // The candidate panel's own rectangles already count from its own left edge.
    const std::int32_t below = composition.layout->window_height + 3;
    PixelRect first = alone.layout->candidate_rects[0];
    first.top += below;
    first.bottom += below;
    EXPECT_EQ(joined.layout->candidate_rects[0], first);
    EXPECT_EQ(joined.layout->width, alone.layout->width);
}

TEST(DetachedComposition, OnlyTheCandidatePanelsHighlightSurvivesRenumbered) {
    CandidateFrame frame = composing({u"字", u"词"});
    frame.highlighted = 1;
    const Panel composition(composing({}), detached_style());
    const Panel alone = candidate_panel(frame, detached_style());
    const Panel joined(frame, detached_style());
    ASSERT_TRUE(composition.layout && alone.layout && joined.layout);
    EXPECT_FALSE(composition.layout->has_highlight);
    ASSERT_TRUE(alone.layout->has_highlight);
    ASSERT_TRUE(joined.layout->has_highlight);
    // The highlight is stored as an index into the draw operations, so the operations placed in
    // front have to be added: index 1 after a panel of two operations becomes 3.
    EXPECT_EQ(joined.layout->highlight_op,
              alone.layout->highlight_op + composition.layout->draw_ops.size());
    const auto& highlight =
        std::get<CandidateRoundRect>(joined.layout->draw_ops[joined.layout->highlight_op]);
    // The fill tells the highlight apart from other round rectangles, such as a drawn panel
    // background, that a wrong index could also hit.
    EXPECT_EQ(highlight.fill, Testing::kHighlightColour);
}

// Each panel fits 16 MiB on its own; joined they do not. The candidate panel is
// made tall by 45 empty candidates in one column whose style-2 text is
// `candidate_size` high.
struct TallJoin {
    CandidateFrame frame;
    CandidateLayoutStyle style = detached_style();
    // Slot 0 sets the size of the composition text and slot 2 that of the candidate text, so each
    // panel's height can be tuned without touching the other.
    std::array<float, 9> sizes = TestTextMeasurer::kDefaultSizes;

    TallJoin(std::u16string preedit, float composition_size) {
        frame = composing(std::vector<std::u16string>(45, u""), std::move(preedit));
        style.columns = 1;
        sizes[0] = composition_size;
    }
    // The joined size predicted from the panels alone, at scale 1.
    std::optional<std::pair<std::int64_t, std::int64_t>> predicted(float candidate_size) {
        // Changes the member, so after a search it holds the last size tried.
        sizes[2] = candidate_size;
        const Panel composition(composing({}, frame.preedit), style, 1.0, {}, sizes);
        const Panel candidates = candidate_panel(frame, style, 1.0, {}, sizes);
        // A size at which either panel is refused alone is skipped. Any size the search finds
        // therefore has two acceptable panels, and a later refusal can only come from joining
        // them.
        if (!composition.layout || !candidates.layout) return std::nullopt;
        return std::pair{
            std::max<std::int64_t>(composition.layout->width, candidates.layout->width),
            std::int64_t{composition.layout->window_height} + 3 + candidates.layout->height};
    }
};

// At 4 bytes per pixel, 2048 × 2048 is exactly 16 MiB and 2049 × 2049 is 16,793,604 bytes, just
// over it. The composition panel and gap take 21 + 3 of the height, which leaves 2025 for the
// candidates.
TEST(DetachedComposition, AJoinOf2049By2049IsRefused) {
    // 16 + 2033 half-width units of 1: a composition panel 2049 wide, 21 high.
    TallJoin join(std::u16string(2033, u'a'), 2);
    std::optional<float> size;
    // Across 45 rows a step of 0.01 adds about 0.45 pixel before rounding, fine enough to look for
    // one exact height.
    for (float s = 38; s < 39.5f && !size; s += 0.01f) {
        const auto joined = join.predicted(s);
        if (joined && *joined == std::pair<std::int64_t, std::int64_t>{2049, 2049}) size = s;
    }
    ASSERT_TRUE(size) << "no candidate size gives a 2049 × 2049 join";
    join.sizes[2] = *size;
    const Panel run(join.frame, join.style, 1.0, {}, join.sizes);
    EXPECT_FALSE(run.layout);
}

TEST(DetachedComposition, AWideByTallJoinThatWrapsIn32BitsIsRefused) {
    // 2048 units of 32: a composition panel 65552 wide and 51 high (12.8 MiB).
    TallJoin join(std::u16string(2048, u'字'), 32);
    std::optional<float> size;
    // At 4 bytes per pixel, 65552 × 16381 needs 4,295,229,248 bytes, which modulo 2^32 is only
    // 261,952 and would pass a 32-bit check. Heights from 16381 to 16443 wrap below 16 MiB in this
    // way, a band wider than the 45 pixels one step adds.
    for (float s = 300; s < 1900 && !size; s += 1) {
        const auto joined = join.predicted(s);
        if (joined && Testing::wraps_below_cap_in_32_bits(joined->first, joined->second)) size = s;
    }
    // Separates a search that found nothing, after a change to the fixtures for instance, from a
    // join that was wrongly accepted.
    ASSERT_TRUE(size) << "no candidate size makes the join wrap";
    join.sizes[2] = *size;
    const Panel run(join.frame, join.style, 1.0, {}, join.sizes);
    EXPECT_FALSE(run.layout);
}

TEST(DetachedComposition, EitherPassFailingGivesNoLayout) {
    const CandidateFrame frame = composing({u"字", u"词"});
    const Panel untouched(frame, detached_style());
    ASSERT_TRUE(untouched.layout);
    // The undisturbed run supplies the number of measurements, so the failure is placed in the
    // first pass and in the second. A composition panel without its candidates does not count as a
    // result.
    for (std::size_t failing = 0; failing < untouched.measurer.calls().size(); ++failing) {
        SCOPED_TRACE(failing);
        TestTextMeasurer measurer;
        measurer.fail_at(failing);
        EXPECT_FALSE(layout_candidates(frame, detached_style(), 1.0, measurer, {}));
    }
}

}  // namespace
}  // namespace Tesselink::UI
