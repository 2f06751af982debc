#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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
    std::vector<std::uint64_t> drawn;
    for (const auto& op : layout.draw_ops) {
        if (const auto* text = std::get_if<CandidateTextDraw>(&op)) drawn.push_back(text->run);
        if (const auto* caret = std::get_if<CandidateCaretDraw>(&op)) {
            if (caret->run >= measurer.calls().size()) return "caret names no run";
        }
    }
    for (const std::uint64_t run : drawn) {
        if (run >= measurer.calls().size()) return "text names no run";
    }
    std::sort(drawn.begin(), drawn.end());
    if (std::adjacent_find(drawn.begin(), drawn.end()) != drawn.end()) return "a run drawn twice";
    return {};
}

enum class Path { native, skin_image, split, detached };

Path path_of(const Testing::LayoutInputs& in) {
    const CandidateItemImages* block = in.style.metrics;
    if (block != nullptr && block->split) return Path::split;
    if (block != nullptr && block->image_layout && !in.frame.stroke_mode) return Path::skin_image;
    if (in.style.show_composition && in.style.detached_composition) return Path::detached;
    return Path::native;
}

TEST(CandidateLayoutInvariants, HoldOverManyRandomFrames) {
    std::mt19937 engine(20261227);
    const std::function<std::uint32_t()> next = [&engine] {
        return static_cast<std::uint32_t>(engine());
    };
    std::size_t laid_out = 0;
    std::map<Path, std::size_t> by_path;
    constexpr int kFrames = 3000;
    for (int i = 0; i < kFrames; ++i) {
        Testing::LayoutInputs in = Testing::make_layout_inputs(next);
        TestTextMeasurer measurer(in.sizes);
        measurer.set_glyph_box(in.glyph_box);
        if (in.fail_at) measurer.fail_at(*in.fail_at);
        const auto layout = layout_candidates(in.frame, in.style, in.scale, measurer, in.images);
        if (!layout) continue;
        ++laid_out;
        ++by_path[path_of(in)];
        SCOPED_TRACE(testing::Message() << "frame " << i);
        ASSERT_EQ(Testing::broken_layout_invariant(*layout), "");
        ASSERT_EQ(broken_run(*layout, measurer), "");
        EXPECT_EQ(layout->candidate_rects.size(), in.frame.candidates.size());
        EXPECT_EQ(layout->first_index, in.frame.first_index);
    }
    // Enough of the frames must get through for the invariants to mean something.
    EXPECT_GT(laid_out, static_cast<std::size_t>(kFrames / 10));
    RecordProperty("laid_out", static_cast<int>(laid_out));
    for (const Path path : {Path::native, Path::skin_image, Path::split, Path::detached}) {
        EXPECT_GT(by_path[path], 0u) << "no frame laid out by path " << static_cast<int>(path);
    }
}

}  // namespace
}  // namespace Tesselink::UI
