/*
 * Runs layout_candidates with a measurer that records its calls, and filters the resulting draw
 * operations by type or colour. Laid keeps the layout and its measurer together, because a text
 * run in the layout is an index into that measurer's calls and means nothing with another one.
 */
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "skin/layout_candidates.h"
#include "skin/tests/support/layout_invariants.h"
#include "skin/tests/support/test_text_measurer.h"

// What the native layout tests share: picking operations out of a display list
// and laying a frame out with a recording measurer.
namespace Tesselink::UI::Testing {

template <typename Op>
std::vector<Op> ops_of(const CandidateLayout& layout) {
    std::vector<Op> found;
    for (const auto& op : layout.draw_ops) {
        if (const auto* typed = std::get_if<Op>(&op)) found.push_back(*typed);
    }
    return found;
}

// The whole colour value has to match, alpha included; draw order is kept.
inline std::vector<CandidateTextDraw> texts_in(const CandidateLayout& layout,
                                               std::uint32_t colour) {
    std::vector<CandidateTextDraw> found;
    for (const auto& op : ops_of<CandidateTextDraw>(layout)) {
        if (op.colour == colour) found.push_back(op);
    }
    return found;
}

// The text a run was measured from, and its style.
inline const TestTextMeasurer::Call& call_of(const TestTextMeasurer& measurer, std::uint64_t run) {
    // A run outside the recorded calls throws from at() instead of reading past the end.
    return measurer.calls().at(static_cast<std::size_t>(run));
}

struct Laid {
    TestTextMeasurer measurer;
    std::optional<CandidateLayout> layout;
};

inline std::unique_ptr<Laid> lay_out(const CandidateFrame& frame, const CandidateLayoutStyle& style,
                                     double scale = 1.0, const std::map<int, int>& images = {},
                                     std::array<float, 9> sizes = TestTextMeasurer::kDefaultSizes) {
    auto laid = std::make_unique<Laid>(Laid{TestTextMeasurer(sizes), std::nullopt});
    laid->layout = layout_candidates(frame, style, scale, laid->measurer, images);
    // A refused layout comes back as an empty optional, which several tests expect, so invariants
    // are checked on a finished layout only.
    if (laid->layout) {
        EXPECT_EQ(broken_layout_invariant(*laid->layout), "");
    }
    return laid;
}

}  // namespace Tesselink::UI::Testing
