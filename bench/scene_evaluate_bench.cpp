#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "motion/scene/scene_compile.h"
#include "motion/scene/scene_evaluate.h"
#include "motion/scene/tests/support/scene_writer.h"

namespace {

using nlohmann::json;
namespace F = Tesselink::Scene::Fixtures;
namespace Scene = Tesselink::Scene;

constexpr int kDurationMs = 60000;

// One state of `nodes` moving nodes (images and rects in turn) with `keyframes`
// keyframes each and curve `easing`; `background` goes into every node.
std::shared_ptr<const Scene::Definition> moving_scene(int nodes, int keyframes, int easing,
                                                      const std::string& background = "#202020") {
    json list = json::array();
    for (int n = 0; n < nodes; ++n) {
        const bool image = n % 2 == 1;
        json track = json::array();
        for (int k = 0; k < keyframes; ++k) {
            json frame = F::keyframe(k * (kDurationMs / keyframes), image ? 1 : -1);
            frame[9] = (n * 37 + k * 11) % 400;
            frame[10] = (n * 13 + k * 7) % 200;
            frame[11] = 0.5 + (k % 2) * 0.5;
            track.push_back(std::move(frame));
        }
        json node = F::node(image ? "image" : "rect", std::move(track));
        node["easing"] = easing;
        node["background"] = background;
        std::string id = "n";  // built in two steps: GCC 12 warns wrongly on "n" + text
        id += std::to_string(n);
        node["sourceNodeId"] = std::move(id);
        list.push_back(std::move(node));
    }
    json document = F::scene_document(std::move(list));
    document["durationMs"] = kDurationMs;
    const std::string container = F::scene_container(document.dump());
    const std::string media =
        F::media_container({F::png_media(16, 16), F::png_media(16, 16, {40, 40, 40, 40})});
    F::MemoryArchive archive;
    archive.put(1, container);
    archive.put(2, media);
    static std::atomic<int> next{0};
    auto scene = Scene::compile_from_archive(F::scene_reference(container, media),
                                             "bench-evaluate/" + std::to_string(next++),
                                             archive.reader(), F::sha256_port(), nullptr);
    if (!scene) std::abort();
    return scene;
}

// Arguments: nodes, keyframes a node, easing. 512 nodes of 4096 keyframes would
// be a document of about 80 MiB, beyond the 32 MiB a scene may have.
void evaluation_sizes(benchmark::internal::Benchmark* b) {
    for (const int nodes : {1, 64, 512}) {
        for (const int keyframes : {2, 64, 4096}) {
            if (nodes == 512 && keyframes == 4096) continue;
            for (const int easing : {0, 3}) b->Args({nodes, keyframes, easing});
        }
    }
    b->Args({50, 16, 3});  // a typical scene: the goal is 50 µs
}

void BM_SceneEvaluate(benchmark::State& state) {
    const auto scene =
        moving_scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                     static_cast<int>(state.range(2)));
    std::int64_t t = 0;
    for (auto _ : state) {
        auto frame = Scene::evaluate(scene, "idle", t, t);
        benchmark::DoNotOptimize(frame);
        t = (t + 7919) % (kDurationMs * 3);
    }
}
BENCHMARK(BM_SceneEvaluate)->Apply(evaluation_sizes)->Unit(benchmark::kMicrosecond);

void BM_SceneNextChange(benchmark::State& state) {
    const auto scene =
        moving_scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                     static_cast<int>(state.range(2)));
    std::int64_t t = 0;
    for (auto _ : state) {
        auto wait = Scene::next_change_ms(scene, "idle", t, t);
        benchmark::DoNotOptimize(wait);
        t = (t + 7919) % (kDurationMs * 3);
    }
}
BENCHMARK(BM_SceneNextChange)->Apply(evaluation_sizes)->Unit(benchmark::kMicrosecond);

// The floor beside evaluate: copying a frame's vector of as many nodes.
void BM_CopyFrameNodes(benchmark::State& state) {
    const auto scene = moving_scene(static_cast<int>(state.range(0)), 2, 0);
    const auto nodes = Scene::evaluate(scene, "idle", 100, 100).nodes;
    for (auto _ : state) {
        auto copy = nodes;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyFrameNodes)->Arg(1)->Arg(50)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

// A node's "background" of 1 MB against a small one: a frame costs the same.
void BM_SceneEvaluateBackground(benchmark::State& state) {
    const std::string background = state.range(0) == 0 ? "#202020" : std::string(1 << 20, 'b');
    const auto scene = moving_scene(1, 16, 3, background);
    std::int64_t t = 0;
    for (auto _ : state) {
        auto frame = Scene::evaluate(scene, "idle", t, t);
        benchmark::DoNotOptimize(frame);
        t = (t + 7919) % kDurationMs;
    }
    state.counters["background_bytes"] = static_cast<double>(background.size());
}
BENCHMARK(BM_SceneEvaluateBackground)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
