// The candidate-window time figure: compose_candidate_frame from an input frame
// to finished pixels (page cut, layout and painting) for the five-candidate
// "nihao" frame laid out horizontally and a nine-candidate vertical frame, in
// the default skin and in a package skin drawn from its images, at scales 1
// and 2. Beside it, in the same iterations, the anchor: one ARGB32 surface of
// the same size, a filled rounded rectangle and one pango layout of the same
// texts shaped and drawn; the ratio is composition over anchor. Repetitions
// give the median and the p99. Also compose_toolbar_frame at scales 1 and 2,
// and a frame in which only the highlight moved.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_statistics.h"
#include "bench/candidate_window_anchor.h"
#include "common/utf8.h"
#include "skin/candidate_frame_composition.h"
#include "skin/native_host_presentation.h"
#include "skin/tests/support/pinned_fonts.h"
#include "skin/tests/support/presentation_skins.h"
#include "skin/toolbar_frame_composition.h"

namespace {

using namespace Tesselink;
namespace Fx = Skin::Fixtures;

const bool kFontsPinned = !Fx::pin_test_fonts().empty();

const std::shared_ptr<const Linux::PreparedNativeSkin>& skin_of(bool package) {
    static const auto builtin = Fx::prepare_presented_skin(Fx::PresentedSkin::builtin_light);
    static const auto packaged = Fx::prepare_presented_skin(Fx::PresentedSkin::package);
    const auto& skin = package ? packaged : builtin;
    if (!skin) std::abort();
    return skin;
}

// The frames as the runtime publishes them: every loaded candidate, one origin each.
Linux::NativeInputFrame frame_of(bool vertical) {
    Linux::NativeInputFrame frame;
    frame.shown = true;
    frame.more_pages = true;
    if (vertical) {
        frame.preedit = u"ni";
        frame.caret = 2;
        frame.candidate_texts = {u"你", u"呢", u"泥", u"拟", u"逆", u"尼",
                                 u"妮", u"倪", u"霓", u"腻", u"溺", u"匿"};
        frame.page_size = 9;
    } else {
        frame.preedit = u"nihao";
        frame.caret = 5;
        frame.candidate_texts = {u"你好", u"拟好", u"你号", u"泥好", u"逆号", u"你", u"尼"};
        frame.page_size = 5;
    }
    frame.origin_codes.assign(frame.candidate_texts.size(), 0);
    frame.session_counter = 1;
    frame.revision = Linux::NativeRevision::initial();
    return frame;
}

Linux::NativeHostPresentation presentation_of(bool package, bool vertical, double scale) {
    Linux::NativeHostPresentation presentation = Fx::presentation_of(skin_of(package), scale);
    presentation.configuration.window_kind = vertical ? 1 : 0;
    return presentation;
}

std::string utf8_of(const Linux::NativeInputFrame& frame) {
    std::u16string all = frame.preedit;
    const auto count = std::min<std::size_t>(frame.candidate_texts.size(), frame.page_size);
    for (std::size_t i = 0; i < count; ++i) all += u" 1. " + frame.candidate_texts[i];
    return Storage::encode_utf8(all);
}

using Tesselink::Bench::p99;

double seconds_between(std::chrono::steady_clock::time_point a,
                       std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Arguments: package skin, vertical frame, scale, highlight moving each frame.
void BM_ComposeCandidateFrame(benchmark::State& state) {
    if (!kFontsPinned) std::abort();
    const bool package = state.range(0) != 0;
    const bool vertical = state.range(1) != 0;
    const double scale = double(state.range(2));
    const bool moving = state.range(3) != 0;
    const auto presentation = presentation_of(package, vertical, scale);
    Linux::NativeInputFrame frame = frame_of(vertical);
    const std::string text = utf8_of(frame);
    double compose_seconds = 0;
    double anchor_seconds = 0;
    std::vector<double> calls;
    std::int32_t highlight = 0;
    for (auto _ : state) {
        if (moving) frame.highlight = highlight = (highlight + 1) % 3;
        const auto start = std::chrono::steady_clock::now();
        const auto image = Linux::compose_candidate_frame(presentation, frame, 0, 0, nullptr);
        const auto composed = std::chrono::steady_clock::now();
        if (!image) std::abort();
        Bench::anchor_frame(image->width, image->height, scale, text);
        const auto anchored = std::chrono::steady_clock::now();
        const double compose_time = seconds_between(start, composed);
        compose_seconds += compose_time;
        calls.push_back(compose_time);
        anchor_seconds += seconds_between(composed, anchored);
        state.SetIterationTime(compose_time);
    }
    state.counters["anchor_ms"] = anchor_seconds / double(state.iterations()) * 1e3;
    state.counters["ratio"] = compose_seconds / anchor_seconds;
    // Per call, not per repetition: the slowest frames are what the user sees.
    if (!calls.empty()) state.counters["call_p99_ms"] = p99(calls) * 1e3;
}

void BM_ComposeToolbarFrame(benchmark::State& state) {
    if (!kFontsPinned) std::abort();
    const auto presentation = presentation_of(state.range(0) != 0, false, double(state.range(1)));
    const Linux::NativeInputFrame frame = frame_of(false);
    std::vector<double> calls;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto image =
            Linux::compose_toolbar_frame(presentation, frame, 38, -1, true, Linux::ToolbarState{});
        const auto composed = std::chrono::steady_clock::now();
        if (!image) std::abort();
        calls.push_back(seconds_between(start, composed));
        state.SetIterationTime(calls.back());
    }
    if (!calls.empty()) state.counters["call_p99_ms"] = p99(calls) * 1e3;
}

BENCHMARK(BM_ComposeCandidateFrame)
    ->ArgNames({"package", "vertical", "scale", "moving"})
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 2}, {0}})
    ->Args({0, 0, 2, 1})
    ->Args({1, 0, 2, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(20)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

BENCHMARK(BM_ComposeToolbarFrame)
    ->ArgNames({"package", "scale"})
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(20)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

}  // namespace
