#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "bench/allocation_counter.h"
#include "speech/capture/capture_ring.h"

namespace {

using Tesselink::Linux::Asr::Capture::CaptureRing;

// One 10 ms delivery of 16 kHz mono audio (320 bytes) into the ring and one read of
// it. The "allocations" counter must stay 0; "setup_allocations" (the ring's data
// area) shows the counter at work. Budget: well under 1 µs per slot.
void BM_CaptureRingSlotInAndOut(benchmark::State& state) {
    const std::uint64_t at_setup = Tesselink::Bench::allocation_count();
    CaptureRing ring(16000, 1, 0, 1);
    state.counters["setup_allocations"] =
        static_cast<double>(Tesselink::Bench::allocation_count() - at_setup);
    std::array<std::uint8_t, 320> in{};
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i);
    std::array<std::uint8_t, 320> out{};
    const std::uint64_t before = Tesselink::Bench::allocation_count();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ring.write(1, in.data(), in.size()));
        benchmark::DoNotOptimize(ring.read(out.data(), out.size()));
        benchmark::ClobberMemory();
    }
    state.counters["allocations"] =
        static_cast<double>(Tesselink::Bench::allocation_count() - before);
    if (out != in) state.SkipWithError("the slot came out changed");
}
BENCHMARK(BM_CaptureRingSlotInAndOut);

// The floor: the same bytes copied in and out with plain memcpy.
void BM_CaptureRingMemcpyPair(benchmark::State& state) {
    std::array<std::uint8_t, 320> in{};
    std::array<std::uint8_t, 320> slot{};
    std::array<std::uint8_t, 320> out{};
    benchmark::DoNotOptimize(in.data());
    benchmark::DoNotOptimize(slot.data());
    benchmark::DoNotOptimize(out.data());
    for (auto _ : state) {
        std::memcpy(slot.data(), in.data(), in.size());
        benchmark::ClobberMemory();
        std::memcpy(out.data(), slot.data(), slot.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CaptureRingMemcpyPair);

}  // namespace
