// One animation frame of the candidate window at scale 2: the host motion's
// step (clock, due timer, snapshot), the candidate window composed with that
// snapshot, and both motion layers (an atlas cell and a 2-actor scene) painted
// over 48 × 48 logical pixels, beside the same composition without motion in
// the same run. Repetitions give the median and the p99; "motion_ms" is the
// motion's share of each frame.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "bench/bench_statistics.h"
#include "motion/native_host_motion.h"
#include "motion/prepared_motion_resources.h"
#include "motion/tests/support/motion_skin.h"
#include "skin/candidate_frame_composition.h"
#include "skin/native_host_presentation.h"
#include "skin/native_skin_motion_frame.h"
#include "skin/prepared_native_skin_generation.h"
#include "skin/tests/support/pinned_fonts.h"
#include "skin/tests/support/presentation_skins.h"

namespace {

using namespace Tesselink;
namespace Fx = Skin::Fixtures;

const bool kFontsPinned = !Fx::pin_test_fonts().empty();

std::shared_ptr<const Linux::PreparedMotionResources> motion_resources() {
    Linux::Testing::MotionSkin skin;
    skin.set_descriptor(skin.scene_descriptor());
    std::string error;
    auto resources = Linux::prepare_motion_resources(skin.archive(), "digest", nullptr, &error);
    if (!resources) std::abort();
    return resources;
}

// A generation whose skin places the motion's candidate control 30 and toolbar control 12.
Linux::PreparedNativeSkinGeneration generation_of(
    std::shared_ptr<const Linux::NativeSkinMotionResources> motion) {
    auto skin = std::make_shared<Linux::PreparedNativeSkin>();
    skin->horizontal.item_images.element_images.items.push_back({0, 0, 0, 24, 24, 5, 30});
    Linux::ToolbarItem item;
    item.widget_code = 12;
    item.images = {7, 0, 0};
    item.image_only = true;
    skin->toolbar_items.push_back(item);
    Linux::PreparedNativeSkinGeneration prepared;
    prepared.skin = std::move(skin);
    prepared.motion = std::move(motion);
    return prepared;
}

Linux::NativeInputFrame nihao() {
    Linux::NativeInputFrame frame;
    frame.shown = true;
    frame.preedit = u"nihao";
    frame.caret = 5;
    frame.candidate_texts = {u"你好", u"拟好", u"你号", u"泥好", u"逆号"};
    frame.page_size = 5;
    frame.origin_codes.assign(frame.candidate_texts.size(), 0);
    frame.session_counter = 1;
    frame.revision = Linux::NativeRevision::initial();
    return frame;
}

double seconds_between(std::chrono::steady_clock::time_point a,
                       std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Argument: with motion.
void BM_MotionFrame(benchmark::State& state) {
    if (!kFontsPinned) std::abort();
    const bool with_motion = state.range(0) != 0;
    const double scale = 2;
    const auto skin = Fx::prepare_presented_skin(Fx::PresentedSkin::package);
    if (!skin) std::abort();
    const Linux::NativeHostPresentation plain = Fx::presentation_of(skin, scale);
    const auto resources = motion_resources();
    Linux::NativeHostMotion motion(generation_of(resources), 1, 0);
    motion.set_surface_visibility(true, true);
    const Linux::NativeInputFrame frame = nihao();
    cairo_surface_t* layer_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 96, 96);
    std::uint64_t now = 0;
    std::vector<double> frames;
    double motion_seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::shared_ptr<const Linux::NativeHostPresentation> presented;
        if (with_motion) {
            now += 16;
            motion.set_clock(now);
            if (const auto due = motion.next_deadline(); due && now >= *due) motion.on_deadline();
            presented = Linux::NativeHostPresentation::rebind(plain, motion.frame());
        }
        const auto stepped = std::chrono::steady_clock::now();
        const auto image =
            Linux::compose_candidate_frame(presented ? *presented : plain, frame, 0, 0, nullptr);
        if (!image) std::abort();
        const auto composed = std::chrono::steady_clock::now();
        if (with_motion) {
            cairo_t* cr = cairo_create(layer_surface);
            cairo_scale(cr, scale, scale);
            const auto& snapshot = *presented->motion_frame;
            for (const auto& [key, layer] : snapshot.layers) {
                if (!resources->paint(snapshot, cr, key.first, key.second, nullptr, 0, 0, 48, 48))
                    std::abort();
            }
            cairo_destroy(cr);
        }
        const auto painted = std::chrono::steady_clock::now();
        const double total = seconds_between(start, painted);
        motion_seconds += seconds_between(start, stepped) + seconds_between(composed, painted);
        frames.push_back(total);
        state.SetIterationTime(total);
    }
    cairo_surface_destroy(layer_surface);
    state.counters["motion_ms"] = motion_seconds / double(state.iterations()) * 1e3;
    if (!frames.empty()) state.counters["call_p99_ms"] = Bench::p99(frames) * 1e3;
}

BENCHMARK(BM_MotionFrame)
    ->ArgNames({"motion"})
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(20)
    ->ComputeStatistics("p99", Bench::p99)
    ->ReportAggregatesOnly(true);

}  // namespace
