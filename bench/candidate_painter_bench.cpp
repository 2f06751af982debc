// The candidate window's pixels: paint_candidate_image (layout with the text
// runs, then painting) for the five-candidate "nihao" frame laid out
// horizontally and a nine-candidate vertical frame, at scales 1 and 2. Beside
// it, in the same iterations, the anchor: one ARGB32 surface of the same size,
// a filled rounded rectangle and one pango layout of the same texts shaped and
// drawn. Repetitions give the median and the p99. Also the first shadowed
// panel (a blur) against a cached one.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_statistics.h"
#include "bench/candidate_window_anchor.h"
#include "skin/candidate_painter.h"
#include "skin/soft_shadow.h"
#include "skin/tests/support/pinned_fonts.h"

namespace {

using namespace Tesselink;

// Set during static initialization, before any benchmark can shape text. BM_CandidateWindowPaint
// aborts when it is false, since times taken with other fonts would not compare.
const bool kFontsPinned = !Skin::Fixtures::pin_test_fonts().empty();

UI::CandidateFrame frame_of(bool vertical) {
    UI::CandidateFrame frame;
    frame.preedit = u"nihao";
    frame.caret = 5;
    frame.candidates = {u"你好", u"拟好", u"你号", u"泥好", u"逆号"};
    // Replaces only the texts and the caret, which again sits behind the last letter (2 for "ni");
    // highlight and next-page flag are common to both frames.
    if (vertical) {
        frame.preedit = u"ni";
        frame.caret = 2;
        frame.candidates = {u"你", u"呢", u"泥", u"拟", u"逆", u"尼", u"妮", u"倪", u"霓"};
    }
    frame.highlighted = 1;
    frame.has_next_page = true;
    return frame;
}

UI::CandidateAppearance appearance_of(bool vertical) {
    UI::CandidateAppearance a;
    // One column stacks the nine candidates; five columns give each candidate of the horizontal
    // frame its own.
    a.columns = vertical ? 1 : 5;
    for (auto& style : a.styles) {
        style.family = u"微软雅黑";
        style.latin_family = u"Arial";
    }
    return a;
}

// Joins the preedit and all candidates into one UTF-8 string for the anchor. Each candidate gets
// the same " 1. " in front, not its own number. Units are encoded one by one, so the texts must
// stay free of surrogate pairs, as those of frame_of are.
std::string utf8_of(const UI::CandidateFrame& frame) {
    std::u16string all = frame.preedit;
    for (const auto& c : frame.candidates) all += u" 1. " + c;
    std::string out;
    for (const char16_t u : all) {
        if (u < 0x80) {
            out.push_back(char(u));
        } else if (u < 0x800) {
            out.push_back(char(0xC0 | (u >> 6)));
            out.push_back(char(0x80 | (u & 0x3F)));
        } else {
            // For 你, U+4F60, the three bytes are E4 BD A0: the top four bits, the middle six and
            // the low six.
            out.push_back(char(0xE0 | (u >> 12)));
            out.push_back(char(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(char(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

// The first argument picks the vertical frame, the second the scale. Inputs are built before the
// loop, so an iteration holds just one paint and one anchor.
void BM_CandidateWindowPaint(benchmark::State& state) {
    if (!kFontsPinned) std::abort();
    const bool vertical = state.range(0) != 0;
    const double scale = double(state.range(1));
    const UI::CandidateFrame frame = frame_of(vertical);
    const UI::CandidateAppearance appearance = appearance_of(vertical);
    const std::string text = utf8_of(frame);
    const std::shared_ptr<Linux::NativeBitmaps> bitmaps;
    const Linux::CandidateImageHook hook;
    double paint_seconds = 0;
    double anchor_seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto image = Linux::paint_candidate_image(frame, appearance, bitmaps, nullptr,
                                                        nullptr, scale, {}, hook, nullptr, 0);
        const auto painted = std::chrono::steady_clock::now();
        if (!image) std::abort();
        // Has to follow the paint, because the anchor's surface takes its size from the finished
        // image.
        Bench::anchor_frame(image->width, image->height, scale, text);
        const auto anchored = std::chrono::steady_clock::now();
        const double paint_time = std::chrono::duration<double>(painted - start).count();
        paint_seconds += paint_time;
        anchor_seconds += std::chrono::duration<double>(anchored - painted).count();
        // With UseManualTime this is the time the library reports, so the anchor's share of the
        // iteration stays out of it.
        state.SetIterationTime(paint_time);
    }
    const auto iterations = double(state.iterations());
    state.counters["anchor_ms"] = anchor_seconds / iterations * 1e3;
    // Total over total, so the iteration count cancels: 6 ms of painting against 4 ms of anchor
    // gives 1.5.
    state.counters["ratio"] = paint_seconds / anchor_seconds;
}

// With argument 0 the cache is emptied before each draw; with 1 it is emptied once per run, so the
// first draw of the loop starts cold and later ones can reuse its result.
void BM_SoftShadowPanel(benchmark::State& state) {
    const bool cached = state.range(0) != 0;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 760, 180);
    cairo_t* cr = cairo_create(surface);
    // At this scale the 760 by 180 pixels span 380 by 90 units, the space in which the panel is
    // given.
    cairo_scale(cr, 2, 2);
    const UI::CandidateRoundRect panel{15, 15, 365, 75, 6, 0xFFFFFFFF, 0, false, true};
    Linux::clear_shadow_cache();
    for (auto _ : state) {
        // Comes before the clock starts, so clearing is not charged to the draw.
        if (!cached) Linux::clear_shadow_cache();
        const auto start = std::chrono::steady_clock::now();
        if (!Linux::draw_soft_shadow(cr, panel, nullptr, 2)) std::abort();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

using Tesselink::Bench::p99;

// The p99 is taken over the repetitions, each contributing its mean time per iteration, not over
// single frames. For 20 values the nearest rank is ceil(0.99 * 20) = 20, so it equals the slowest
// repetition.
BENCHMARK(BM_CandidateWindowPaint)
    ->ArgNames({"vertical", "scale"})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 1})
    ->Args({1, 2})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(20)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

// With 10 repetitions the rank is ceil(9.9) = 10, again the slowest one.
BENCHMARK(BM_SoftShadowPanel)
    ->ArgName("cached")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

}  // namespace
