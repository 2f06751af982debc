#include <benchmark/benchmark.h>

#include "skin/candidate_layout_skin.h"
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

namespace {

// The same frame through each skin path, beside the native layout above, so
// that the figures read as ratios of one run.
CandidateImageLayout package_metrics() {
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

CandidateLayoutStyle composing_style() {
    CandidateLayoutStyle style = Testing::painter_style();
    style.show_composition = true;
    style.numbered_labels = true;
    return style;
}

void run_skin_layout(benchmark::State& state, const CandidateLayoutStyle& style) {
    const std::map<int, int> images{{-1, 200}, {-2, 200}};
    const CandidateFrame frame = page(5);
    for (auto _ : state) {
        Testing::TestTextMeasurer measurer;
        auto layout = layout_candidates(frame, style, 1.0, measurer, images);
        if (!layout) state.SkipWithError("no layout");
        benchmark::DoNotOptimize(layout);
    }
}

void BM_LayoutFiveCandidatesNativeWithImages(benchmark::State& state) {
    run_skin_layout(state, composing_style());
}
BENCHMARK(BM_LayoutFiveCandidatesNativeWithImages);

void BM_LayoutFiveCandidatesSkinImage(benchmark::State& state) {
    CandidateItemImages block;
    block.image_layout = package_metrics();
    CandidateLayoutStyle style = composing_style();
    style.metrics = &block;
    run_skin_layout(state, style);
}
BENCHMARK(BM_LayoutFiveCandidatesSkinImage);

void BM_LayoutFiveCandidatesDetachedComposition(benchmark::State& state) {
    CandidateItemImages block;
    CandidateLayoutStyle style = composing_style();
    style.metrics = &block;
    style.detached_composition = true;
    run_skin_layout(state, style);
}
BENCHMARK(BM_LayoutFiveCandidatesDetachedComposition);

void BM_LayoutFiveCandidatesSplitSkin(benchmark::State& state) {
    CandidateItemImages block;
    block.split = Tesselink::Linux::make_split_layout_skin();
    block.split->composition.image_layout = package_metrics();
    block.split->candidates.image_layout = package_metrics();
    CandidateLayoutStyle style = composing_style();
    style.metrics = &block;
    run_skin_layout(state, style);
}
BENCHMARK(BM_LayoutFiveCandidatesSplitSkin);

}  // namespace
