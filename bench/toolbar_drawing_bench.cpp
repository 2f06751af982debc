// The toolbar image of the default skin and of a package skin at scales 1 and 2,
// beside what any toolbar costs at least: a surface of the same size filled
// and one icon painted onto it with cairo. Also the toolbar's text tip.
// Repetitions give the median and the p99. Goals at scale 2: the default
// skin's toolbar within 0.5 ms p99, a package skin's within 0.2 ms p99 (their
// glyphs and icons are pasted from device-size pictures after the first frame).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_statistics.h"
#include "skin/default_prepared_skin.h"
#include "skin/prepared_skin.h"
#include "skin/resource_admission.h"
#include "skin/skin_snapshot.h"
#include "skin/skin_text_decoders.h"
#include "skin/tests/support/pinned_fonts.h"
#include "skin/tests/support/skin_package.h"
#include "skin/text_image.h"
#include "skin/toolbar_drawing.h"

namespace {

using namespace Tesselink;

// Times toolbar drawing, a bare cairo floor and the text tip, at scales chosen by the benchmark
// arguments. The two skin functions prepare their skin once and share it, so preparation stays out
// of the timed loop. Each registration repeats its run 20 times, and the p99 is taken over the
// per-repetition averages, not over single draws. The two benchmarks that draw text abort unless
// the initialiser below pinned the fonts.
const bool kFontsPinned = !Skin::Fixtures::pin_test_fonts().empty();

std::shared_ptr<const Linux::PreparedNativeSkin> default_skin() {
    // The static lambda runs on the first call and later calls get the same skin, so pictures
    // cached with it can serve further runs.
    static const auto skin = [] {
        std::shared_ptr<Linux::PreparedNativeSkin> slot;
        auto made = Linux::make_default_prepared_skin(
            slot, false, nullptr, std::make_shared<Skin::ResourceAdmission>(256u << 20), false);
        // Stops the program at once, because the caller dereferences the skin without a test.
        if (!made) std::abort();
        return made;
    }();
    return skin;
}

std::shared_ptr<const Linux::PreparedNativeSkin> package_skin() {
    static const auto skin = [] {
        const auto decoders = Linux::make_text_decoders();
        auto admission = std::make_shared<Skin::ResourceAdmission>(256u << 20);
        Linux::SkinSnapshotSource source = Skin::Fixtures::minimal_skin_package(true).container();
        // std::shared_ptr(admission) makes a second owner to hand over, so admission itself is
        // still valid for make_prepared_skin and both steps share one admission.
        auto snapshot =
            Linux::make_skin_snapshot(source, false, nullptr, decoders, std::shared_ptr(admission));
        if (!snapshot) std::abort();
        auto made = Linux::make_prepared_skin(std::move(snapshot), decoders, nullptr, admission);
        if (!made) std::abort();
        return made;
    }();
    return skin;
}

Linux::ToolbarState shown() {
    Linux::ToolbarState state;
    // In binary 111 1111 0111: of the lowest eleven bits, all but bit 3 are set.
    state.visible_items = 0x7F7;
    return state;
}

void BM_DrawToolbar(benchmark::State& state) {
    if (!kFontsPinned) std::abort();
    // The first argument picks the skin, 0 for the default and otherwise the package; the skin is
    // fetched before the loop so that making it is not timed.
    const auto skin = state.range(0) == 0 ? default_skin() : package_skin();
    const double scale = double(state.range(1));
    Linux::ToolbarDrawContext context;
    context.panels_available = true;
    for (auto _ : state) {
        auto image = Linux::draw_toolbar(*skin, shown(), 38, -1, context, scale, {});
        if (!image) state.SkipWithError("no toolbar");
        benchmark::DoNotOptimize(image);
    }
}

// The floor: a 299-wide bar's surface filled and one 16-pixel icon painted.
void BM_ToolbarAnchor(benchmark::State& state) {
    const double scale = double(state.range(0));
    // Drawn once before the loop: a white disc of radius 28 in a 64-pixel square, with a
    // transparent border around it.
    cairo_surface_t* icon = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
    {
        cairo_t* cr = cairo_create(icon);
        cairo_arc(cr, 32, 32, 28, 0, 2 * M_PI);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill(cr);
        cairo_destroy(cr);
    }
    // Rounded up so that a fractional size would still cover the whole bar. At scale 2 the surface
    // is 598 by 64 pixels.
    const int width = int(std::ceil(299 * scale));
    const int height = int(std::ceil(32 * scale));
    for (auto _ : state) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* cr = cairo_create(surface);
        // From here on coordinates are in unscaled units, so the same drawing calls serve both
        // scales.
        cairo_scale(cr, scale, scale);
        cairo_set_source_rgb(cr, 0.97, 0.97, 0.98);
        cairo_paint(cr);
        cairo_translate(cr, 8, 8);
        // Multiplies with the scale already set: 16 / 64 shrinks the icon to 16 units. At scale 2
        // it covers 32 device pixels, starting at pixel 16.
        cairo_scale(cr, 16.0 / 64, 16.0 / 64);
        cairo_set_source_surface(cr, icon, 0, 0);
        cairo_paint(cr);
        // cairo requires a flush before the pixels are read directly, as the next line's data
        // pointer allows.
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
        // Both are released in each iteration, as allocating and freeing the surface is part of
        // the floor.
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    cairo_surface_destroy(icon);
}

void BM_RenderTextImage(benchmark::State& state) {
    if (!kFontsPinned) std::abort();
    const double scale = double(state.range(0));
    const std::u16string text = u"打开皮肤管理 (Ctrl + Shift + E)";
    const auto admission = std::make_shared<Skin::ResourceAdmission>(64u << 20);
    for (auto _ : state) {
        // The length is passed in UTF-16 units, ahead of the pointer to the characters.
        auto image = Linux::render_text_image(text.size(), text.data(), admission, scale);
        if (!image) state.SkipWithError("no tip");
        benchmark::DoNotOptimize(image);
    }
}

using Tesselink::Bench::p99;

// Each pair is skin, then scale, in the order BM_DrawToolbar reads range(0) and range(1).
BENCHMARK(BM_DrawToolbar)
    ->ArgNames({"package", "scale"})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(20)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

// Takes the same scales, repetitions and statistics as the toolbar runs, so the rows can be
// compared directly.
BENCHMARK(BM_ToolbarAnchor)
    ->ArgName("scale")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(20)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

BENCHMARK(BM_RenderTextImage)
    ->ArgName("scale")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(20)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

}  // namespace
