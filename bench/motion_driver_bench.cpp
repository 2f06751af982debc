/*
 * Times what one repaint asks of the motion driver: move the clock on, handle the deadline and
 * fetch the frame of every layer, half of them atlas clips and half scenes. The scene is generated
 * as JSON, packed into an in-memory archive and compiled before the timing starts. The clock is a
 * plain variable advanced by the step itself, so the animation moves equally far per step on any
 * machine.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "motion/runtime/motion_driver.h"
#include "motion/scene/scene_compile.h"
#include "motion/scene/tests/support/scene_writer.h"

namespace {

using nlohmann::json;
namespace F = Tesselink::Scene::Fixtures;
namespace Scene = Tesselink::Scene;
namespace Motion = Tesselink::Motion;

// Shared by the definition and the step, so that the step asks for exactly the control ids 1 to 16
// that the definition creates.
constexpr int kLayers = 16;

// A scene state of `nodes` rects moving along four keyframes.
std::shared_ptr<const Scene::Definition> scene_of(int nodes) {
    json list = json::array();
    for (int n = 0; n < nodes; ++n) {
        json track = json::array();
        for (int k = 0; k < 4; ++k) {
            json frame = F::keyframe(k * 250);
            // The two values vary with both the node and the keyframe, so nodes differ and each
            // keeps moving. Node 3 at keyframe 2 gets (111 + 22) % 400 = 133 here and (39 + 14) %
            // 200 = 53 below.
            frame[9] = (n * 37 + k * 11) % 400;
            frame[10] = (n * 13 + k * 7) % 200;
            track.push_back(std::move(frame));
        }
        json node = F::node("rect", std::move(track));
        std::string id = "n";
        id += std::to_string(n);
        node["sourceNodeId"] = std::move(id);
        list.push_back(std::move(node));
    }
    const std::string container = F::scene_container(F::scene_document(std::move(list)).dump());
    const std::string media = F::media_container({F::png_media(16, 16)});
    F::MemoryArchive archive;
    archive.put(1, container);
    archive.put(2, media);
    auto scene =
        Scene::compile_from_archive(F::scene_reference(container, media), "bench-driver/scene",
                                    archive.reader(), F::sha256_port(), nullptr);
    // Without a compiled scene half of the layers would have nothing to measure, so the process
    // stops here.
    if (!scene) std::abort();
    return scene;
}

// Sixteen toolbar layers in turn atlas (eight 40 ms cells) and 50-node scene.
std::shared_ptr<const Motion::Definition> definition() {
    auto d = std::make_shared<Motion::Definition>();
    d->initial_state = "idle";
    d->states["idle"] = 0;
    Motion::Clip atlas;
    atlas.media_key = "atlas";
    atlas.columns = 4;
    atlas.atlas_frame_count = 8;
    atlas.durations_ms.assign(8, 40);
    // The sum of the eight durations above, 8 * 40 = 320; frame count, durations and total have to
    // be changed together.
    atlas.total_ms = 320;
    d->clips["atlas"] = atlas;
    Motion::Clip scene;
    // Compiled once: the eight scene layers all refer to this one clip by name.
    scene.scene = scene_of(50);
    scene.scene_state = "idle";
    d->clips["scene"] = scene;
    for (int l = 0; l < kLayers; ++l) {
        Motion::Layer layer;
        layer.surface = "toolbar";
        layer.control_id = 1 + l;
        // Even indexes show the atlas and odd ones the scene, so control id 1 is an atlas and
        // control id 2 a scene.
        layer.poses["idle"][""] = l % 2 ? "scene" : "atlas";
        d->layers.push_back(std::move(layer));
    }
    return d;
}

// One timer step and the frames of all sixteen layers, as a repaint takes them.
void BM_MotionDriverStepAndFrames(benchmark::State& state) {
    // Declared before the driver because the driver's clock callback refers to it; it therefore
    // outlives the driver. The other callbacks do nothing, so no real timer or repaint takes part.
    std::int64_t clock = 0;
    Motion::Driver driver(definition(),
                          {[&] { return clock; }, nullptr, [](std::uint32_t) {}, [] {}, [] {}});
    int owner = 0;
    driver.set_surface(&owner, 0, true, "toolbar", 0);
    const auto step = [&] {
        clock += 16000000;
        // Called directly, and only after the clock has moved, so that the driver reads the new
        // time when it handles the deadline.
        driver.on_deadline();
        for (int l = 0; l < kLayers; ++l) {
            benchmark::DoNotOptimize(driver.layer_frame("toolbar", 1 + l));
        }
    };
    for (auto _ : state) step();
    // Beside an empty loop of as many calls, measured in this run (goal: 0.2 ms a step).
    const std::function<int(int)> empty = [](int l) { return l; };
    const auto mean_us = [](int runs, const auto& work) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < runs; ++i) work();
        const std::chrono::duration<double, std::micro> spent =
            std::chrono::steady_clock::now() - start;
        return spent.count() / runs;
    };
    // Goes on with the same driver and clock, so these 200 steps continue the animation where the
    // timed loop left it.
    const double stepped = mean_us(200, step);
    // Makes 16 trivial calls per run, as many as the step has layers, to show how little of
    // step_us is the cost of looping and calling.
    const double bare = mean_us(200, [&] {
        for (int l = 0; l < kLayers; ++l) benchmark::DoNotOptimize(empty(l));
    });
    state.counters["step_us"] = stepped;
    state.counters["empty_loop_us"] = bare;
}
BENCHMARK(BM_MotionDriverStepAndFrames)->Unit(benchmark::kMicrosecond);

}  // namespace
