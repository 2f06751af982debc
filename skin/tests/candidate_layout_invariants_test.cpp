/*
 * Runs layout_candidates over thousands of generated frames and checks rules that must hold for
 * any layout, in place of exact positions. One generator feeds all inputs; each frame gets a new
 * measurer, and the finished layout is passed to broken_layout_invariant and to broken_run, which
 * both return an empty string when all is well. Frames without a layout are skipped, so a final
 * count makes sure enough of them were really checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "skin/layout_candidates.h"
#include "skin/tests/support/layout_input_generator.h"
#include "skin/tests/support/layout_invariants.h"
#include "skin/tests/support/test_text_measurer.h"

namespace Tesselink::UI {
namespace {

using Testing::TestTextMeasurer;

// Text and caret operations name runs the measurer made, and no text run is
// drawn twice.
std::string broken_run(const CandidateLayout& layout, const TestTextMeasurer& measurer) {
    // A run is named by its index in the measurer's list of calls, so a valid one is below
    // calls().size().
    std::vector<std::uint64_t> drawn;
    for (const auto& op : layout.draw_ops) {
        if (const auto* text = std::get_if<CandidateTextDraw>(&op)) drawn.push_back(text->run);
        // Carets are checked for range but not collected: a caret may name the same run as a drawn
        // text without counting as a repeat.
        if (const auto* caret = std::get_if<CandidateCaretDraw>(&op)) {
            if (caret->run >= measurer.calls().size()) return "caret names no run";
        }
    }
    for (const std::uint64_t run : drawn) {
        if (run >= measurer.calls().size()) return "text names no run";
    }
    // adjacent_find sees only neighbours, so the runs are sorted first: 4, 1, 4 becomes 1, 4, 4
    // and the repeat is found.
    std::sort(drawn.begin(), drawn.end());
    if (std::adjacent_find(drawn.begin(), drawn.end()) != drawn.end()) return "a run drawn twice";
    return {};
}

TEST(CandidateLayoutInvariants, HoldOverManyRandomFrames) {
    // A fixed seed gives the same frames on every run, so a failing frame number can be
    // reproduced.
    std::mt19937 engine(20261227);
    // Draws from the one engine by reference. The frames form a single sequence, so a generator
    // that takes one number more or less changes all the frames after it.
    const std::function<std::uint32_t()> next = [&engine] {
        return static_cast<std::uint32_t>(engine());
    };
    std::size_t laid_out = 0;
    constexpr int kFrames = 3000;
    for (int i = 0; i < kFrames; ++i) {
        Testing::LayoutInputs in = Testing::make_layout_inputs(next);
        // A new measurer for each frame keeps the run numbers starting at 0 and matching this
        // layout alone.
        TestTextMeasurer measurer(in.sizes);
        measurer.set_glyph_box(in.glyph_box);
        // Some inputs ask the measurer to fail at a chosen point, which exercises the way out
        // without a layout.
        if (in.fail_at) measurer.fail_at(*in.fail_at);
        const auto layout = layout_candidates(in.frame, in.style, in.scale, measurer, in.images);
        // No layout is an accepted outcome here, not a failure; such frames simply do not add to
        // the count.
        if (!layout) continue;
        ++laid_out;
        SCOPED_TRACE(testing::Message() << "frame " << i);
        // The returned text names the broken rule. An assertion ends the test at the first bad
        // frame, whose number the trace above adds to the message.
        ASSERT_EQ(Testing::broken_layout_invariant(*layout), "");
        ASSERT_EQ(broken_run(*layout, measurer), "");
        // Each candidate needs its rectangle, since hit testing derives the index from the
        // position in this list.
        EXPECT_EQ(layout->candidate_rects.size(), in.frame.candidates.size());
        EXPECT_EQ(layout->first_index, in.frame.first_index);
    }
    // Enough of the frames must get through for the invariants to mean something.
    EXPECT_GT(laid_out, static_cast<std::size_t>(kFrames / 10));
    // Stores the count in the test report, where a slow fall towards the limit of 300 can be seen
    // before the check fails.
    RecordProperty("laid_out", static_cast<int>(laid_out));
}

}  // namespace
}  // namespace Tesselink::UI
