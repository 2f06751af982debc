// The tone recogniser's decoder over 60 s of tone-coded speech at 16 kHz, beside a
// memcpy of the same samples; "audio_seconds" per second is the inverse of the
// real-time factor.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/asr_offline/tone_decoder.h"
#include "platform/asr_offline/tone_synth.h"

namespace {

using namespace Tesselink::AsrOffline;

constexpr int kSeconds = 60;

// Eight low and eight high tones in bands that do not overlap, 1450 Hz being the top of one and
// 1700 Hz the bottom of the other. The synthesis and the decoder must both use this plan.
TonePlan bench_plan() {
    TonePlan plan;
    plan.low_hz = {400, 550, 700, 850, 1000, 1150, 1300, 1450};
    plan.high_hz = {1700, 1950, 2200, 2450, 2700, 2950, 3200, 3400};
    return plan;
}

// A minute of speech, 1000 tokens, as s16 samples.
const std::vector<std::int16_t>& minute() {
    static const std::vector<std::int16_t> samples = [] {
        const TonePlan plan = bench_plan();
        std::vector<std::size_t> tokens;
        // Samples for one tone and its gap; multiplying before dividing keeps the whole-number
        // result exact. At 16 kHz, 60 ms would be 960 samples, and 1000 such tokens fill the
        // minute.
        const std::size_t per_token = (plan.tone_ms + plan.gap_ms) * kToneSampleRate / 1000;
        for (std::size_t i = 0; tokens.size() * per_token < kSeconds * kToneSampleRate; ++i) {
            // The modulo keeps every token below kMaxTokens, while the step of 37 spreads the
            // values.
            tokens.push_back((i * 37) % kMaxTokens);
        }
        const auto mono = tone_samples(plan, tokens, kToneSampleRate, 0.35);
        // Exactly one minute, zero-filled: a longer synthesis is cut off and a shorter one ends in
        // silence.
        std::vector<std::int16_t> out(kSeconds * kToneSampleRate);
        for (std::size_t i = 0; i < out.size() && i < mono.size(); ++i) {
            // Full scale 1.0 maps to 32767 and the fraction is dropped, so 0.35 becomes 11468.
            out[i] = static_cast<std::int16_t>(mono[i] * 32767.0f);
        }
        return out;
    }();
    return samples;
}

// Each pass starts with a new decoder and an emptied list, so the tokens counter holds the count
// of the last pass alone.
void BM_ToneDecodeMinute(benchmark::State& state) {
    const auto& samples = minute();
    std::vector<std::size_t> found;
    for (auto _ : state) {
        ToneDecoder decoder(bench_plan());
        found.clear();
        // In 20 ms pieces, as the capture hands them on.
        for (std::size_t at = 0; at < samples.size(); at += 320) {
            decoder.feed(
                std::span(samples).subspan(at, std::min<std::size_t>(320, samples.size() - at)),
                found);
        }
        // Called after the last piece, with the same list, so that it can still add to the tokens
        // found.
        decoder.finish(found);
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["tokens"] = static_cast<double>(found.size());
    // The library multiplies by the iterations and divides by the elapsed time: a pass of 30 ms
    // would show 60 / 0.03 = 2000.
    state.counters["audio_seconds"] =
        benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ToneDecodeMinute)->Unit(benchmark::kMillisecond);

void BM_ToneMemcpyMinute(benchmark::State& state) {
    const auto& samples = minute();
    std::vector<std::int16_t> copy(samples.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), samples.data(), samples.size() * sizeof(std::int16_t));
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler treat the copied bytes as read, so it cannot drop the repeated
        // memcpy.
        benchmark::ClobberMemory();
    }
    state.counters["audio_seconds"] =
        benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ToneMemcpyMinute)->Unit(benchmark::kMillisecond);

}  // namespace
