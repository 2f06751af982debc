// The handwriting recogniser: stroke normalisation at the recogniser's budget and
// at full ink; the network with its decoding, reported as a multiple of one plain
// 64 x 20895 multiply-add (the output layer of one step, its floor); the model
// load beside a plain read and SHA-256 of the same file.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_statistics.h"
#include "common/sha256.h"
#include "panels/handwriting/handwriting_model.h"
#include "panels/handwriting/recognizer_network.h"
#include "panels/handwriting/stroke_normalizer.h"

namespace {

using namespace Tesselink::Linux::Handwriting;
using Clock = std::chrono::steady_clock;

// Times three stages of recognition separately, and sets two of them against plain work of similar
// size so that a figure can be judged on any machine. Synthetic strokes from one generator feed
// both the normalisation and the network benchmarks; the latter normalises its input before timing
// starts. The network benchmark shares a model loaded once per process, whereas the load benchmark
// fills a fresh slot in each iteration. Times are in seconds inside the code and are scaled to
// milliseconds only for counters.
const std::filesystem::path kModelDir =
    std::filesystem::path(TESSELINK_BUILD_DIR) / "Tesselink" / "handwriting";

// A wavy drawing of `points` points in strokes of at most 128, sampled every 10 ms.
std::vector<std::vector<StrokePoint>> drawing(std::size_t points) {
    // 361 points become strokes of 128, 128 and 105; 0 points give no strokes at all. Coordinates
    // stay inside the 800 x 800 canvas the callers pass: x runs from 20 to at most 401, y between
    // 120 and 280.
    std::vector<std::vector<StrokePoint>> strokes;
    // Runs on across strokes, so time never goes back: the first full stroke ends at 1270 and the
    // next starts at 1280.
    float t = 0;
    for (std::size_t done = 0; done < points;) {
        const std::size_t count = std::min<std::size_t>(128, points - done);
        std::vector<StrokePoint> stroke;
        for (std::size_t i = 0; i < count; ++i, t += 10) {
            const float f = static_cast<float>(i);
            // Adding `done` shifts the sine's phase, so later strokes are not copies of the first.
            // The last field is true on the final point of each stroke only.
            stroke.push_back({20 + f * 3, 200 + 80 * std::sin(f / 9 + static_cast<float>(done)), t,
                              i + 1 == count});
        }
        strokes.push_back(std::move(stroke));
        done += count;
    }
    return strokes;
}

const HandwritingModel& loaded_model() {
    // Initialised on the first call and kept until exit, so the returned reference stays valid and
    // later callers pay no load time.
    static const ModelSlot slot = [] {
        ModelSlot model;
        if (load_model_files(kModelDir / "hw_handwriting.onnx", kModelDir / "vocab_hz.txt",
                             model) != RecognitionStatus::ok) {
            std::abort();
        }
        return model;
    }();
    return *slot;
}

// One plain output-layer step: z = b + h W over 64 x 20895.
double plain_output_layer_seconds() {
    const std::vector<float> weights(64 * 20895, 0.25F);
    const std::vector<float> bias(20895, 0.5F);
    std::vector<float> h(64, 0.75F);
    std::vector<float> z(20895);
    constexpr int kRounds = 200;
    const auto start = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
        // Restarts z from the bias each round; otherwise the sums would grow from round to round.
        // Every element ends at 0.5 + 64 * 0.75 * 0.25 = 12.5.
        std::copy(bias.begin(), bias.end(), z.begin());
        for (std::size_t j = 0; j < 64; ++j) {
            const float hj = h[j];
            const float* row = &weights[j * 20895];
            for (std::size_t k = 0; k < 20895; ++k) z[k] += hj * row[k];
        }
        // Makes each round's result count as used; without this the compiler could drop rounds
        // whose output is overwritten.
        benchmark::DoNotOptimize(z.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(Clock::now() - start).count() / kRounds;
}

void BM_HandwritingNormalizeStrokes(benchmark::State& state) {
    const auto strokes = drawing(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto points = normalize_strokes(strokes, 800, 800);
        benchmark::DoNotOptimize(points);
    }
}
BENCHMARK(BM_HandwritingNormalizeStrokes)->Arg(361)->Arg(8192)->Unit(benchmark::kMicrosecond);

void BM_HandwritingPlainOutputLayer(benchmark::State& state) {
    // One iteration runs all 200 rounds but reports the mean of one, which is why the registration
    // needs manual time.
    for (auto _ : state) state.SetIterationTime(plain_output_layer_seconds());
}
BENCHMARK(BM_HandwritingPlainOutputLayer)->UseManualTime()->Unit(benchmark::kMillisecond);

// Counters: p99 in ms and the mean as a multiple of one plain output-layer step.
void BM_HandwritingRunRecognizer(benchmark::State& state) {
    const HandwritingModel& model = loaded_model();
    const auto strokes = drawing(static_cast<std::size_t>(state.range(0)));
    const std::vector<StrokePoint> points = *normalize_strokes(strokes, 800, 800);
    const double plain = plain_output_layer_seconds();
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::string reason;
        auto candidates = run_recognizer(&model, points, 20, reason, 800, 800);
        benchmark::DoNotOptimize(candidates);
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    double total = 0;
    for (const double s : seconds) total += s;
    state.counters["p99_ms"] = Tesselink::Bench::p99(seconds) * 1e3;
    // Mean seconds per call over seconds per plain step: 6 ms against 2 ms would give 3.
    state.counters["x_plain_output_layer"] = total / static_cast<double>(seconds.size()) / plain;
}
BENCHMARK(BM_HandwritingRunRecognizer)->Arg(8)->Arg(100)->Arg(360)->Unit(benchmark::kMillisecond);

void BM_HandwritingModelLoad(benchmark::State& state) {
    for (auto _ : state) {
        ModelSlot slot;
        const auto status =
            load_model_files(kModelDir / "hw_handwriting.onnx", kModelDir / "vocab_hz.txt", slot);
        if (status != RecognitionStatus::ok) state.SkipWithError("model not loaded");
        benchmark::DoNotOptimize(slot);
    }
}
BENCHMARK(BM_HandwritingModelLoad)->Unit(benchmark::kMillisecond);

void BM_HandwritingPlainReadAndSha256(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(kModelDir / "hw_handwriting.onnx", std::ios::binary);
        // Braces, because with parentheses this would declare a function instead of reading the
        // stream.
        const std::string bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        benchmark::DoNotOptimize(Tesselink::Linux::sha256_hex(bytes));
    }
}
BENCHMARK(BM_HandwritingPlainReadAndSha256)->Unit(benchmark::kMillisecond);

}  // namespace
