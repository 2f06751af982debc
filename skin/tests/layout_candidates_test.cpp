#include "skin/layout_candidates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "skin/candidate_layout_skin.h"
#include "skin/layout_conventions.h"
#include "skin/tests/support/layout_fixtures.h"
#include "skin/tests/support/layout_invariants.h"
#include "skin/tests/support/test_text_measurer.h"

namespace Tesselink::UI {
namespace {

using Testing::frame_of;
using Testing::painter_style;
using Testing::TestTextMeasurer;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

std::optional<CandidateLayout> lay_out(const CandidateFrame& frame,
                                       const CandidateLayoutStyle& style, double scale = 1.0,
                                       const std::map<int, int>& images = {}) {
    TestTextMeasurer measurer;
    return layout_candidates(frame, style, scale, measurer, images);
}

TEST(LayoutCandidates, NeedsSomethingToShow) {
    struct Case {
        const char* name;
        bool show_composition;
        std::u16string preedit;
        std::size_t candidates;
        bool previous, next;
        bool laid_out;
    };
    const Case cases[] = {
        {"empty composition with candidates", true, u"", 3, false, false, false},
        {"composition without candidates", true, u"ni", 0, false, false, true},
        {"candidates without composition", false, u"", 1, false, false, true},
        {"nothing at all", false, u"ni", 0, false, false, false},
        {"only a previous page", false, u"", 0, true, false, true},
        {"only a next page", false, u"", 0, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CandidateFrame frame = frame_of(std::vector<std::u16string>(c.candidates, u"字"));
        frame.preedit = c.preedit;
        frame.has_previous_page = c.previous;
        frame.has_next_page = c.next;
        CandidateLayoutStyle style = painter_style();
        style.show_composition = c.show_composition;
        EXPECT_EQ(lay_out(frame, style).has_value(), c.laid_out);
    }
}

// Each limit just inside and just outside.
TEST(LayoutCandidates, LimitsOfFrameStyleAndScale) {
    using Edit = std::function<void(CandidateFrame&, CandidateLayoutStyle&, double&)>;
    struct Case {
        const char* name;
        Edit edit;
        bool laid_out;
    };
    auto units = [](std::size_t n) { return std::u16string(n, u'a'); };
    const Case cases[] = {
        {"45 candidates",
         [](CandidateFrame& f, CandidateLayoutStyle&, double&) { f.candidates.assign(45, u"字"); },
         true},
        {"46 candidates",
         [](CandidateFrame& f, CandidateLayoutStyle&, double&) { f.candidates.assign(46, u"字"); },
         false},
        {"2048 composition units",
         [&](CandidateFrame& f, CandidateLayoutStyle& s, double&) {
             s.show_composition = true;
             f.preedit = units(2048);
         },
         true},
        {"2049 composition units",
         [&](CandidateFrame& f, CandidateLayoutStyle& s, double&) {
             s.show_composition = true;
             f.preedit = units(2049);
         },
         false},
        {"2049 units even when the composition is not shown",
         [&](CandidateFrame& f, CandidateLayoutStyle&, double&) { f.preedit = units(2049); },
         false},
        {"32 help lines",
         [](CandidateFrame& f, CandidateLayoutStyle&, double&) { f.help_lines.assign(32, u"h"); },
         true},
        {"33 help lines",
         [](CandidateFrame& f, CandidateLayoutStyle&, double&) { f.help_lines.assign(33, u"h"); },
         false},
        {"8 tags",
         [](CandidateFrame& f, CandidateLayoutStyle&, double&) {
             f.tags.assign(8, {u"t", 4, 1});
         },
         true},
        {"9 tags",
         [](CandidateFrame& f, CandidateLayoutStyle&, double&) {
             f.tags.assign(9, {u"t", 4, 1});
         },
         false},
        {"as many comments as candidates",
         [](CandidateFrame& f, CandidateLayoutStyle&, double&) { f.comments.assign(2, u"c"); },
         true},
        {"more comments than candidates",
         [](CandidateFrame& f, CandidateLayoutStyle&, double&) { f.comments.assign(3, u"c"); },
         false},
        {"more annotations than candidates",
         [](CandidateFrame& f, CandidateLayoutStyle&, double&) { f.annotations.assign(3, u"a"); },
         false},
        {"as many icons as candidates",
         [](CandidateFrame& f, CandidateLayoutStyle&, double&) { f.icons.assign(2, {}); }, true},
        {"more icons than candidates",
         [](CandidateFrame& f, CandidateLayoutStyle&, double&) { f.icons.assign(3, {}); }, false},
        {"radius 1024",
         [](CandidateFrame&, CandidateLayoutStyle& s, double&) { s.highlight_radius = 1024; },
         true},
        {"radius 1025",
         [](CandidateFrame&, CandidateLayoutStyle& s, double&) { s.highlight_radius = 1025; },
         false},
        {"padding 0",
         [](CandidateFrame&, CandidateLayoutStyle& s, double&) { s.composition_padding = 0; },
         true},
        {"padding 16",
         [](CandidateFrame&, CandidateLayoutStyle& s, double&) { s.composition_padding = 16; },
         true},
        {"padding below 0",
         [](CandidateFrame&, CandidateLayoutStyle& s, double&) { s.composition_padding = -0.01f; },
         false},
        {"padding above 16",
         [](CandidateFrame&, CandidateLayoutStyle& s, double&) { s.composition_padding = 16.01f; },
         false},
        {"padding NaN",
         [](CandidateFrame&, CandidateLayoutStyle& s, double&) {
             s.composition_padding = static_cast<float>(kNaN);
         },
         false},
        {"caret width 16",
         [](CandidateFrame&, CandidateLayoutStyle& s, double&) { s.caret_width = 16; }, true},
        {"caret width 0",
         [](CandidateFrame&, CandidateLayoutStyle& s, double&) { s.caret_width = 0; }, false},
        {"caret width above 16",
         [](CandidateFrame&, CandidateLayoutStyle& s, double&) { s.caret_width = 16.01f; }, false},
        {"caret width infinite",
         [](CandidateFrame&, CandidateLayoutStyle& s, double&) {
             s.caret_width = static_cast<float>(kInfinity);
         },
         false},
        {"opacity 0",
         [](CandidateFrame&, CandidateLayoutStyle& s, double&) { s.annotation_opacity = 0; }, true},
        {"opacity above 1",
         [](CandidateFrame&, CandidateLayoutStyle& s, double&) { s.annotation_opacity = 1.01f; },
         false},
        {"opacity below 0",
         [](CandidateFrame&, CandidateLayoutStyle& s, double&) { s.annotation_opacity = -0.01f; },
         false},
        {"spacing 64",
         [](CandidateFrame&, CandidateLayoutStyle& s, double&) { s.help_line_spacing = 64; }, true},
        {"spacing above 64",
         [](CandidateFrame&, CandidateLayoutStyle& s, double&) { s.help_line_spacing = 64.01f; },
         false},
        {"spacing below 0",
         [](CandidateFrame&, CandidateLayoutStyle& s, double&) { s.help_line_spacing = -1; },
         false},
        {"annotation style 8",
         [](CandidateFrame&, CandidateLayoutStyle& s, double&) { s.annotation_style = 8; }, true},
        {"annotation style 9",
         [](CandidateFrame&, CandidateLayoutStyle& s, double&) { s.annotation_style = 9; }, false},
        {"annotation style -1",
         [](CandidateFrame&, CandidateLayoutStyle& s, double&) {
             s.annotation_style = static_cast<std::uint32_t>(-1);
         },
         false},
        {"help line style 0",
         [](CandidateFrame&, CandidateLayoutStyle& s, double&) { s.help_line_style = 0; }, true},
        {"help line style 9",
         [](CandidateFrame&, CandidateLayoutStyle& s, double&) { s.help_line_style = 9; }, false},
        {"help line style -1",
         [](CandidateFrame&, CandidateLayoutStyle& s, double&) {
             s.help_line_style = static_cast<std::uint32_t>(-1);
         },
         false},
        {"scale 0.5", [](CandidateFrame&, CandidateLayoutStyle&, double& scale) { scale = 0.5; },
         true},
        {"scale 4", [](CandidateFrame&, CandidateLayoutStyle&, double& scale) { scale = 4; }, true},
        {"scale 0.49", [](CandidateFrame&, CandidateLayoutStyle&, double& scale) { scale = 0.49; },
         false},
        {"scale 4.01", [](CandidateFrame&, CandidateLayoutStyle&, double& scale) { scale = 4.01; },
         false},
        {"scale NaN", [](CandidateFrame&, CandidateLayoutStyle&, double& scale) { scale = kNaN; },
         false},
        {"scale infinite",
         [](CandidateFrame&, CandidateLayoutStyle&, double& scale) { scale = kInfinity; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CandidateFrame frame = frame_of({u"字", u"词"});
        CandidateLayoutStyle style = painter_style();
        double scale = 1.0;
        c.edit(frame, style, scale);
        const auto layout = lay_out(frame, style, scale);
        EXPECT_EQ(layout.has_value(), c.laid_out);
        if (layout) {
            EXPECT_EQ(Testing::broken_layout_invariant(*layout), "");
        }
    }
}

TEST(LayoutCandidates, LimitsAreCheckedBeforeAnythingIsMeasured) {
    CandidateFrame frame = frame_of({u"字"});
    frame.comments = {u"a", u"b"};
    TestTextMeasurer measurer;
    EXPECT_FALSE(layout_candidates(frame, painter_style(), 1.0, measurer, {}));
    EXPECT_TRUE(measurer.calls().empty());
}

// A frame that measures every kind of content: composition, hint, help lines,
// tags, labels, a split-off comment, a frame comment and a shortened annotation.
CandidateFrame rich_frame() {
    CandidateFrame frame = frame_of({u"字(zi)", u"词", u"次"});
    frame.preedit = u"ci";
    frame.caret = 2;
    frame.mode_hint = u"提示";
    frame.help_lines = {u"第一行", u"second"};
    frame.tags = {{u"一 h", 3, 'h'}, {u"丨 s", 3, 's'}};
    frame.stroke_mode = true;
    frame.comments = {u"", u"注"};
    frame.annotations = {std::u16string(200, u'a')};
    return frame;
}

CandidateLayoutStyle rich_style() {
    CandidateLayoutStyle style = painter_style();
    style.show_composition = true;
    style.numbered_labels = true;
    return style;
}

TEST(LayoutCandidates, AMeasurerFailingAtAnyCallGivesNoLayout) {
    const CandidateFrame frame = rich_frame();
    const CandidateLayoutStyle style = rich_style();
    TestTextMeasurer clean;
    ASSERT_TRUE(layout_candidates(frame, style, 1.0, clean, {}));
    const std::size_t calls = clean.calls().size();
    ASSERT_GT(calls, 12u);
    const TestTextMeasurer::Failure failures[] = {
        TestTextMeasurer::Failure::empty, TestTextMeasurer::Failure::nan_width,
        TestTextMeasurer::Failure::negative_height, TestTextMeasurer::Failure::infinite_baseline};
    for (std::size_t i = 0; i < calls; ++i) {
        for (const auto failure : failures) {
            SCOPED_TRACE(testing::Message()
                         << "call " << i << " failure " << static_cast<int>(failure));
            TestTextMeasurer measurer;
            measurer.fail_at(i, failure);
            EXPECT_FALSE(layout_candidates(frame, style, 1.0, measurer, {}));
        }
    }
    TestTextMeasurer past_the_end;
    past_the_end.fail_at(calls);
    EXPECT_TRUE(layout_candidates(frame, style, 1.0, past_the_end, {}));
}

TEST(LayoutCandidates, DispatchesByTheMetricsBlock) {
    const CandidateFrame frame = frame_of({u"字", u"词"});
    CandidateLayoutStyle style = painter_style();

    CandidateItemImages plain;
    style.metrics = &plain;
    EXPECT_TRUE(lay_out(frame, style)) << "a block without split or image metrics is native";

    CandidateItemImages split;
    split.split = Linux::make_split_layout_skin();
    style.metrics = &split;
    EXPECT_FALSE(lay_out(frame, style, 1.0, {{-1, 10}, {-2, 10}}))
        << "a split skin has no native fallback";

    CandidateItemImages fixed;
    fixed.image_layout.emplace();
    style.metrics = &fixed;
    EXPECT_FALSE(lay_out(frame, style, 1.0, {{-1, 10}}));

    style.show_composition = true;
    style.detached_composition = true;
    CandidateFrame composing = frame;
    composing.preedit = u"ci";
    style.metrics = nullptr;
    EXPECT_FALSE(lay_out(composing, style)) << "the detached composition has its own path";
    style.show_composition = false;
    EXPECT_TRUE(lay_out(composing, style)) << "detached without the composition shown is native";
}

void expect_same_layout(const CandidateLayout& a, const CandidateLayout& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.candidate_rects, b.candidate_rects);
    EXPECT_EQ(a.regions.size(), b.regions.size());
    ASSERT_EQ(a.draw_ops.size(), b.draw_ops.size());
    for (std::size_t i = 0; i < a.draw_ops.size(); ++i) {
        EXPECT_EQ(a.draw_ops[i].index(), b.draw_ops[i].index()) << "operation " << i;
    }
}

TEST(LayoutCandidates, StrokeFilterWithFixedSkinMetricsIsDrawnNativelyWithTheSkinsInsets) {
    CandidateFrame frame = frame_of({u"字", u"词"});
    frame.preedit = u"h";
    frame.stroke_mode = true;
    frame.tags = {{u"一 h", 3, 'h'}, {u"丨 s", 3, 's'}};
    CandidateLayoutStyle style = painter_style();
    style.show_composition = true;

    CandidateItemImages fixed;
    fixed.has_candidate_margins = true;
    fixed.candidate_margins = {20, 0, 20, 15};
    fixed.image_layout.emplace();
    CandidateItemImages native = fixed;
    native.image_layout.reset();

    style.metrics = &fixed;
    TestTextMeasurer through_fixed;
    const auto stroke = layout_candidates(frame, style, 1.0, through_fixed, {});
    style.metrics = &native;
    TestTextMeasurer through_native;
    const auto expected = layout_candidates(frame, style, 1.0, through_native, {});
    ASSERT_TRUE(stroke && expected);
    expect_same_layout(*stroke, *expected);
    EXPECT_EQ(stroke->candidate_rects.front().left, 20) << "the skin's left inset";
    EXPECT_EQ(through_fixed.calls().size(), through_native.calls().size());
}

// Two sides whose ARGB size wraps a 32-bit product to 4 MiB: 65552 × 65536 × 4
// is 2^34 + 4,194,304.
TEST(LayoutCandidates, SurfaceLimitIsTakenIn64Bits) {
    CandidateLayout layout;
    EXPECT_FALSE(size_surface(layout, 65552, 65536, {0, 0, 65552, 65536}, 1.0));
    EXPECT_FALSE(size_surface(layout, 300000, 300000, {0, 0, 300000, 300000}, 1.0));
    EXPECT_TRUE(size_surface(layout, 2048, 2048, {0, 0, 2048, 2048}, 1.0));
    EXPECT_FALSE(size_surface(layout, 2048, 2049, {0, 0, 2048, 2049}, 1.0));
    EXPECT_FALSE(size_surface(layout, 0.2, 10, {0, 0, 0.0, 10}, 1.0));

    // The same sides through the whole layout: a 2048-unit composition 32 wide
    // per unit and a row height that brings the window to 65536.
    std::array<float, 9> sizes = TestTextMeasurer::kDefaultSizes;
    sizes[0] = 32;
    TestTextMeasurer measurer(sizes);
    CandidateFrame frame = frame_of({u"a"});
    frame.preedit = std::u16string(2048, u'a');
    CandidateLayoutStyle style = painter_style();
    style.show_composition = true;
    style.text_size = 65477;
    EXPECT_FALSE(layout_candidates(frame, style, 1.0, measurer, {}));
    style.text_size = 20;
    TestTextMeasurer small(sizes);
    const auto wide = layout_candidates(frame, style, 1.0, small, {});
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width, 8 + 32 * 1024 + 8);
}

TEST(LayoutConventions, RoundingAndAlpha) {
    EXPECT_EQ(round_to_pixel(2.5), 3);
    EXPECT_EQ(round_to_pixel(-2.5), -3);
    EXPECT_EQ(round_to_pixel(2.49), 2);
    EXPECT_EQ(round_to_pixel(1e300), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(round_to_pixel(kNaN), 0);
    EXPECT_EQ(scale_alpha(0xFF123456, 0.4), 0x66123456u);
    EXPECT_EQ(scale_alpha(0x80ABCDEF, 0.5), 0x40ABCDEFu);
    EXPECT_EQ(scale_alpha(0x01ABCDEF, 0.5), 0x01ABCDEFu) << "half away from zero";
    EXPECT_EQ(scale_alpha(0xFFABCDEF, 0), 0x00ABCDEFu);
}

TEST(LayoutConventions, AscentAndVisualCentre) {
    struct Case {
        const char* name;
        TextMetrics metrics;
        float ascent;
        float centre;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"line box", {10, 10, 20, 15, 0, 0, 0}, 15, 10},
        {"bottom inset", {10, 10, 20, 15, 0, 0, 4}, 15, 8},
        {"glyph box", {10, 10, 20, 15, 2, 12, 0}, 15, 8},
        {"non-finite glyph box ignored", {10, 10, 20, 15, nan, 12, 0}, 15, 10},
        {"no baseline", {10, 10, 20, 0, 0, 0, 0}, 20, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_ascent(c.metrics), c.ascent);
        EXPECT_EQ(visual_centre(c.metrics), c.centre);
    }
}

}  // namespace
}  // namespace Tesselink::UI
