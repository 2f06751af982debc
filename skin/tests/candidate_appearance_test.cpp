/*
 * Checks how candidate_appearance turns the metrics of a layout skin into the appearance the
 * candidate window is drawn with. A metric that is zero or out of range is replaced by a default
 * or limited, usable ones are carried over, and an appearance already stored in the block takes
 * the place of all this. Every test builds its own block and compares the returned value.
 */
#include "skin/candidate_appearance.h"

#include <gtest/gtest.h>

#include "skin/candidate_layout_skin.h"

namespace Tesselink::Linux {
namespace {

// Compares with a default-constructed appearance and then with literal values, so a change of the
// defaults themselves is noticed as well.
TEST(CandidateAppearance, ZeroMetricsGiveTheDefaults) {
    const UI::CandidateLayoutSkin block;
    const UI::CandidateAppearance got = candidate_appearance(block);
    const UI::CandidateAppearance defaults;
    EXPECT_EQ(got, defaults);
    EXPECT_EQ(got.text_size, 20);
    EXPECT_EQ(got.surface, 0xFFFAFAFAu);
    EXPECT_EQ(got.selected_background, 0xFF3684F8u);
    for (const auto& style : got.styles) {
        EXPECT_TRUE(style.family.empty());
        EXPECT_EQ(style.size, 0);
        EXPECT_EQ(style.latin_size, 0);
    }
    EXPECT_FALSE(got.label_color);
    EXPECT_FALSE(got.shadow);
}

// Two rules meet here. Positive sizes are limited to 10 through 96, so 1 becomes 10 and 200
// becomes 96. Zero and negative sizes count as not set and give the default 20, not the lower
// limit.
TEST(CandidateAppearance, TextSizeComesFromTheCandidateStyleClamped) {
    struct Case {
        std::int32_t size;
        std::int32_t want;
    };
    const Case cases[] = {{5, 10},   {10, 10}, {33, 33}, {96, 96},
                          {200, 96}, {1, 10},  {0, 20},  {-4, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        UI::CandidateLayoutSkin block;
        block.metrics.candidate_style.size = c.size;
        EXPECT_EQ(candidate_appearance(block).text_size, c.want);
    }
}

TEST(CandidateAppearance, ColoursAndStylesComeFromTheMetrics) {
    struct Case {
        const char* name;
        std::uint32_t selected_text;
        std::uint32_t want;
    };
    // A stored colour counts only above 0xFFFF; at or below that the default white stays. The test
    // is on the whole number and not on alpha, so 0x00010000 is taken although its alpha is 0.
    const Case cases[] = {
        {"no colour", 0, 0xFFFFFFFF},
        {"up to 0xFFFF is not a colour", 0x0000FFFF, 0xFFFFFFFF},
        {"0x10000 is taken", 0x00010000, 0x00010000},
        {"opaque", 0xFF102030, 0xFF102030},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UI::CandidateLayoutSkin block;
        block.metrics.selected_text_colour = c.selected_text;
        EXPECT_EQ(candidate_appearance(block).selected_text_color, c.want);
    }

    UI::CandidateLayoutSkin block;
    // The two styles differ in every field but the zero-able Latin ones' type, so a mix-up between
    // them shows in the style comparisons below.
    block.metrics.candidate_style = {u"微软雅黑", u"Arial", 18, 15, true};
    block.metrics.composition_style = {u"KaiTi", u"", 14, 0, false};
    block.metrics.composition_text_colour = 0xFF010203;
    block.metrics.candidate_text_colour = 0xFF040506;
    block.metrics.selected_background_colour = 0x80070809;
    block.metrics.label_colour = 0xFF0A0B0C;
    block.metrics.cursor_colour = 0xFF0D0E0F;
    block.metrics.surface_colour = 0xFF123456;  // the surface keeps its default
    const UI::CandidateAppearance got = candidate_appearance(block);
    // Style 0 comes from the composition style and styles 1 to 8 from the candidate style. The
    // text size follows the candidate style too, hence 18 and not 14.
    EXPECT_EQ(got.styles[0], (NativeTextRuns::Style{u"KaiTi", u"", 14, 0, false, false}));
    for (std::size_t i = 1; i < 9; ++i) {
        EXPECT_EQ(got.styles[i],
                  (NativeTextRuns::Style{u"微软雅黑", u"Arial", 18, 15, true, false}));
    }
    EXPECT_EQ(got.text_size, 18);
    EXPECT_EQ(got.preedit_color, 0xFF010203u);
    EXPECT_EQ(got.text_color, 0xFF040506u);
    EXPECT_EQ(got.selected_background, 0x80070809u);
    EXPECT_EQ(got.label_color, 0xFF0A0B0Cu);
    // The label colour is not passed on to the selected label, which stays unset.
    EXPECT_EQ(got.selected_label_color, std::nullopt);
    EXPECT_EQ(got.cursor_color, 0xFF0D0E0Fu);
    EXPECT_EQ(got.surface, 0xFFFAFAFAu);
    EXPECT_EQ(got.border, 0xFFDADADAu);
    EXPECT_TRUE(got.tinted_images.empty());
}

// The metrics ask for size 40 and another text colour, but the prepared appearance must come back
// as it is, with size 15. Nothing is merged, so a block that sets appearance has to fill in all it
// needs.
TEST(CandidateAppearance, APreparedAppearanceIsGivenUnchanged) {
    UI::CandidateLayoutSkin block;
    block.metrics.candidate_style.size = 40;
    block.metrics.candidate_text_colour = 0xFF111111;
    UI::CandidateAppearance prepared;
    prepared.text_size = 15;
    prepared.shadow = true;
    prepared.corner_radius = 6;
    prepared.tinted_images = {{-100, true}, {-101, false}};
    prepared.styles[3].family = u"WenQuanYi Micro Hei";
    block.appearance = prepared;
    EXPECT_EQ(candidate_appearance(block), prepared);
}

}  // namespace
}  // namespace Tesselink::Linux
