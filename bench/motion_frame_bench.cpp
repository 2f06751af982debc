// One animation frame of the candidate window at scale 2: the host motion's
// step (clock, due timer, snapshot) and the candidate window composed with that
// snapshot, both motion layers painted into it: an atlas clip turning its cell
// every 50 ms and a 50-node scene whose every node moves. Beside it, the same
// composition without motion in the same run. Repetitions give the median and
// the p99; "motion_ms" is the step's share of each frame, and "frames_per_s" the
// frames one core draws in a second at the median, against the 62.5 the moving scene
// asks for (the host's process test asks only that new frames come).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_statistics.h"
#include "motion/core/motion_compile.h"
#include "motion/native_host_motion.h"
#include "motion/prepared_motion_resources.h"
#include "motion/scene/tests/support/scene_writer.h"
#include "motion/tests/support/motion_skin.h"
#include "skin/candidate_frame_composition.h"
#include "skin/native_host_presentation.h"
#include "skin/native_skin_motion_frame.h"
#include "skin/prepared_native_skin_generation.h"
#include "skin/tests/support/candidate_record_writer.h"
#include "skin/tests/support/image_writer.h"
#include "skin/tests/support/pinned_fonts.h"
#include "skin/tests/support/presentation_skins.h"
#include "skin/tests/support/skin_package.h"

namespace {

using namespace Tesselink;
using nlohmann::json;
namespace Fx = Skin::Fixtures;
namespace SF = Scene::Fixtures;

// Stops the run with the reason: a fixture that does not prepare measures nothing.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "BM_MotionFrame: %s\n", what.c_str());
    std::abort();
}

constexpr std::int32_t kSceneControl = 30;
constexpr std::int32_t kAtlasControl = 31;
constexpr int kCellsResource = 130;
constexpr int kCellSide = 32;

// A rect node at (x, y), w × h scene units, clipped to itself, that travels
// `dx` to the right over 900 ms of each second.
json moving_rect(double x, double y, double w, double h, double dx, const char* fill) {
    json node =
        SF::node("rect", json::array({
                             json::array({0, -1, 0, w, h, 1, 0, 0, 1, x, y, 1, 0, 0, w, h}),
                             json::array({900, -1, 0, w, h, 1, 0, 0, 1, x + dx, y, 1, 0, 0, w, h}),
                         }));
    node["fill"] = fill;
    return node;
}

// Fifty nodes on a 200 × 100 scene: the media image under everything and 49
// squares and bars, every one of them moving.
json moving_scene() {
    json nodes = json::array();
    nodes.push_back(SF::node(
        "image",
        json::array({json::array({0, 0, 0, 200, 100, 1, 0, 0, 1, 0, 0, 1, 0, 0, 200, 100})})));
    for (int i = 0; i < 47; ++i) {
        nodes.push_back(moving_rect(4 + 12 * (i % 9), 4 + 12 * (i / 9), 8, 8, 80, "#80c080"));
    }
    nodes.push_back(moving_rect(112, 60, 16, 36, -100, "#4060c0"));
    nodes.push_back(moving_rect(134, 0, 66, 100, -134, "#e0a000"));
    return nodes;
}

json cell_clip(const Linux::Testing::MotionSkin& skin) {
    return {{"id", "cells"},
            {"format", "png-atlas"},
            {"resourceId", kCellsResource},
            {"frameWidth", kCellSide},
            {"frameHeight", kCellSide},
            {"columns", 3},
            {"loops", 0},
            {"durationsMs", {50, 50, 50}},
            {"atlasFrameCount", 3},
            {"frameIndices", {0, 1, 2}},
            {"sha256", skin.image_digest(kCellsResource)}};
}

// The motion: the atlas and the scene, each on an image element of the candidate window.
Linux::Testing::MotionSkin moving_motion() {
    Linux::Testing::MotionSkin skin;
    constexpr std::uint32_t kCells[] = {0xFFD03030, 0xFF30B040, 0xFF3050E0};
    std::vector<std::uint32_t> cells;
    for (int y = 0; y < kCellSide; ++y) {
        for (int x = 0; x < 3 * kCellSide; ++x) cells.push_back(kCells[x / kCellSide]);
    }
    cells[0] = 0x80402010;  // one translucent pixel: an atlas is RGBA
    skin.resources[kCellsResource] = {
        0, Motion::atlas_header() + Fx::png_from_argb(3 * kCellSide, kCellSide, cells)};
    skin.resources[Linux::Testing::kSceneResource] = {
        0, SF::scene_container(SF::scene_document(moving_scene()).dump())};
    skin.resources[Linux::Testing::kSceneMediaResource] = {
        0, SF::media_container({SF::MediaImage{Fx::solid_png(8, 8, 0xFFF4F4F4), 8, 8, 0, {100}}})};
    skin.set_descriptor({{"schema", "tesselink.skin-motion"},
                         {"version", 4},
                         {"variants", {"cat"}},
                         {"initialState", "idle"},
                         {"states", {{{"id", "idle"}, {"holdMs", 0}}}},
                         {"clips", {cell_clip(skin), skin.scene_clip("stage", "idle")}},
                         {"layers",
                          {{{"surface", "candidate"},
                            {"controlId", kAtlasControl},
                            {"states", {{"idle", {{"cat", "cells"}}}}}},
                           {{"surface", "candidate"},
                            {"controlId", kSceneControl},
                            {"states", {{"idle", {{"cat", "stage"}}}}}}}}});
    return skin;
}

// The minimal package whose candidate layouts carry the two image elements.
std::shared_ptr<const Linux::PreparedNativeSkin> candidate_skin() {
    Fx::SkinPackage base = Fx::minimal_skin_package(false);
    for (const std::uint16_t layout : {0, 1}) {
        base.data(
            layout,
            Fx::candidate_layout(
                9u + layout,
                {Fx::DirectoryElement(kSceneControl, 14, Fx::item_element({0, 4, 4, 80, 40}, 9)),
                 Fx::DirectoryElement(kAtlasControl, 14,
                                      Fx::item_element({0, 88, 4, 120, 36}, 9))}));
    }
    std::string error;
    auto skin = Fx::prepare_package_skin(base.container(), &error);
    if (!skin) fail("the skin did not prepare: " + error);
    return skin;
}

std::shared_ptr<const Linux::PreparedMotionResources> motion_resources() {
    std::string error;
    auto resources =
        Linux::prepare_motion_resources(moving_motion().archive(), "digest", nullptr, &error);
    if (!resources) fail("the motion did not prepare: " + error);
    return resources;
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

// How many bytes of two composed windows of the same size differ.
std::size_t changed_bytes(const Linux::NativeCandidateImage& a,
                          const Linux::NativeCandidateImage& b) {
    if (a.width != b.width || a.height != b.height || !a.pixels || !b.pixels) fail("sizes differ");
    std::size_t changed = 0;
    for (std::size_t i = 0; i < a.pixels->size(); ++i) changed += (*a.pixels)[i] != (*b.pixels)[i];
    return changed;
}

// The window as the motion shows it `at` milliseconds in.
Linux::NativeCandidateImage composed_at(const Linux::NativeHostPresentation& plain,
                                        const Linux::PreparedNativeSkinGeneration& prepared,
                                        const Linux::NativeInputFrame& frame, std::uint64_t at) {
    Linux::NativeHostMotion motion(prepared, 1, 0);
    motion.set_surface_visibility(true, false);
    for (std::uint64_t now = 16; now <= at; now += 16) {
        motion.set_clock(now);
        if (const auto due = motion.next_deadline(); due && now >= *due) motion.on_deadline();
    }
    const auto presented = Linux::NativeHostPresentation::rebind(plain, motion.frame());
    auto image = Linux::compose_candidate_frame(*presented, frame, 0, 0, nullptr);
    if (!image) fail("the candidate window did not compose");
    return std::move(*image);
}

// Argument: with motion.
void BM_MotionFrame(benchmark::State& state) {
    if (Fx::pin_test_fonts().empty()) fail("the test fonts could not be pinned");
    const bool with_motion = state.range(0) != 0;
    const auto skin = candidate_skin();
    const Linux::NativeHostPresentation plain = Fx::presentation_of(skin, 2);
    const auto resources = motion_resources();
    Linux::PreparedNativeSkinGeneration prepared;
    prepared.skin = skin;
    prepared.motion = resources;
    Linux::NativeHostMotion motion(prepared, 1, 0);
    motion.set_surface_visibility(true, false);
    const Linux::NativeInputFrame frame = nihao();
    // Both layers show in the window, and the window changes as the scene moves.
    const auto still = Linux::compose_candidate_frame(plain, frame, 0, 0, nullptr);
    if (!still) fail("the candidate window did not compose");
    const auto early = composed_at(plain, prepared, frame, 96);
    const auto later = composed_at(plain, prepared, frame, 496);
    const std::size_t shown = changed_bytes(*still, early);
    const std::size_t moved = changed_bytes(early, later);
    if (shown == 0 || moved == 0) fail("the motion does not show or does not move");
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
        if (!image) fail("the candidate window did not compose");
        const auto composed = std::chrono::steady_clock::now();
        const double total = seconds_between(start, composed);
        motion_seconds += seconds_between(start, stepped);
        frames.push_back(total);
        state.SetIterationTime(total);
    }
    state.counters["motion_ms"] = motion_seconds / double(state.iterations()) * 1e3;
    state.counters["motion_bytes"] = static_cast<double>(shown);
    state.counters["moved_bytes"] = static_cast<double>(moved);
    if (!frames.empty()) {
        const double median = Bench::percentile(frames, 0.5);
        state.counters["call_median_ms"] = median * 1e3;
        if (median > 0) state.counters["frames_per_s"] = 1 / median;
        state.counters["call_p99_ms"] = Bench::p99(frames) * 1e3;
    }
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
