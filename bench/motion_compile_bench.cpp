/*
 * Times the compile of a large generated motion descriptor from its JSON text, beside a plain
 * nlohmann parse of the same text. The descriptor and the archive behind it are built once, before
 * either timed loop, and shared. After its own loop the compile benchmark measures both operations
 * again, 20 runs each, and reports their ratio, which depends less on the machine than a bare time
 * does.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "motion/core/motion_compile.h"
#include "motion/core/tests/support/descriptor_builder.h"

namespace {

using nlohmann::json;
namespace Motion = Tesselink::Motion;
namespace T = Tesselink::Motion::Testing;

// A large skin: 64 states, 256 atlas clips and 16 layers, each layer showing a
// clip in every state of both variants.
std::string large_descriptor(const T::Archive& archive) {
    // Starts from a valid descriptor and replaces only its states, clips, layers and rules; the
    // other fields stay as the builder made them.
    json root = T::valid_descriptor(2, archive);
    root["states"] = json::array({{{"id", "idle"}, {"holdMs", 0}}});
    // "idle" is already the first state, so counting from 1 gives 64 in total, up to state63 with
    // a hold of 6300 ms.
    for (int s = 1; s < 64; ++s) {
        root["states"].push_back({{"id", "state" + std::to_string(s)}, {"holdMs", 100 * s}});
    }
    root["clips"] = json::array();
    for (int c = 0; c < 256; ++c) {
        root["clips"].push_back(archive.atlas_clip("clip" + std::to_string(c)));
    }
    root["layers"] = json::array();
    for (int l = 0; l < 16; ++l) {
        json poses = json::object();
        for (const auto& state : root["states"]) {
            // poses.size() is the index of the current state, as one pose is added per pass. Layer
            // 1 in its third state takes (16 + 2) % 256, so clip18; layer 15 in its last takes
            // (240 + 63) % 256, so clip47. Together the layers use all 256 clips.
            const std::string clip = "clip" + std::to_string((l * 16 + poses.size()) % 256);
            poses[state["id"].get<std::string>()] = {{"cat", clip}, {"dog", clip}};
        }
        root["layers"].push_back({{"surface", l % 2 ? "candidate" : "toolbar"},
                                  {"controlId", 1 + l},
                                  {"states", std::move(poses)}});
    }
    root["rules"] = json::array();
    for (int r = 1; r < 64; ++r) {
        root["rules"].push_back({{"event", "key"},
                                 {"key", std::string(1, 'a' + r % 26)},
                                 {"states", {"state" + std::to_string(r)}}});
    }
    return root.dump();
}

// The order of the members matters: they are initialised from top to bottom, and both the ports
// and the text are made from the archive.
struct Setup {
    T::Archive archive;
    Motion::ResourcePorts ports = archive.ports();
    std::string text = large_descriptor(archive);
};

const Setup& setup() {
    static const Setup made;
    return made;
}

template <typename Work>
double mean_us(int runs, Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) work();
    const std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - start;
    return spent.count() / runs;
}

// The whole compile of the large descriptor from its text.
void BM_MotionCompileLargeDescriptor(benchmark::State& state) {
    const Setup& s = setup();
    for (auto _ : state) {
        std::string error;
        auto definition = Motion::compile_text(s.text.size(), s.text.data(), s.ports, &error);
        // A rejected descriptor ends the process, so the time of a failed compile is never
        // reported as a result.
        if (!definition) std::abort();
        benchmark::DoNotOptimize(definition);
    }
    // Compile time over nlohmann's parse of the same text, measured in this run.
    const double compile = mean_us(20, [&] {
        std::string error;
        benchmark::DoNotOptimize(
            Motion::compile_text(s.text.size(), s.text.data(), s.ports, &error));
    });
    const double parse = mean_us(20, [&] { benchmark::DoNotOptimize(json::parse(s.text)); });
    state.counters["text_KiB"] = static_cast<double>(s.text.size()) / 1024.0;
    // A compile of 3000 us against a parse of 1000 us would give 3; the compile's own reading of
    // the text is part of its share.
    state.counters["ratio_to_parse"] = compile / parse;
}
BENCHMARK(BM_MotionCompileLargeDescriptor)->Unit(benchmark::kMicrosecond);

// nlohmann's parse of the same text alone.
void BM_MotionParseLargeDescriptor(benchmark::State& state) {
    const Setup& s = setup();
    for (auto _ : state) {
        benchmark::DoNotOptimize(json::parse(s.text));
    }
}
BENCHMARK(BM_MotionParseLargeDescriptor)->Unit(benchmark::kMicrosecond);

}  // namespace
