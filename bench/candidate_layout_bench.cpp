#include <benchmark/benchmark.h>

#include "skin/layout_candidates.h"
#include "skin/tests/support/layout_fixtures.h"
#include "skin/tests/support/test_text_measurer.h"

namespace {

using namespace Tesselink::UI;

// The pure layout cost of one rendering: a fresh measurer per call, as the
// painter makes one per rendering, and the deterministic test measurer so that
// text shaping is not part of the figure.
void run_layout(benchmark::State& state, const CandidateFrame& frame,
                const CandidateLayoutStyle& style) {
    const std::map<int, int> images;
    for (auto _ : state) {
        Testing::TestTextMeasurer measurer;
        auto layout = layout_candidates(frame, style, 1.0, measurer, images);
        if (!layout) state.SkipWithError("no layout");
        benchmark::DoNotOptimize(layout);
    }
}

CandidateFrame page(std::size_t candidates) {
    CandidateFrame frame;
    frame.preedit = u"zhong'guo";
    frame.caret = 9;
    const std::u16string words[] = {u"中国", u"种过", u"中", u"重", u"种",
                                    u"钟",   u"终",   u"众", u"肿"};
    for (std::size_t i = 0; i < candidates; ++i) frame.candidates.push_back(words[i % 9]);
    frame.comments.assign(candidates, u"");
    frame.comments[1] = u"zhong";
    frame.has_next_page = true;
    frame.highlighted = 0;
    return frame;
}

void BM_LayoutFiveCandidatesHorizontal(benchmark::State& state) {
    CandidateLayoutStyle style = Testing::painter_style();
    style.show_composition = true;
    style.numbered_labels = true;
    run_layout(state, page(5), style);
}
BENCHMARK(BM_LayoutFiveCandidatesHorizontal);

void BM_LayoutNineCandidatesVertical(benchmark::State& state) {
    CandidateLayoutStyle style = Testing::painter_style();
    style.show_composition = true;
    style.numbered_labels = true;
    style.columns = 1;
    run_layout(state, page(9), style);
}
BENCHMARK(BM_LayoutNineCandidatesVertical);

}  // namespace
