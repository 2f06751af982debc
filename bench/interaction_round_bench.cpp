#include <benchmark/benchmark.h>

#include <string>

#include "speech/interaction/interaction_core.h"

namespace {

using namespace Tesselink::Asr;

// A 4 KiB round text (2048 UTF-16 units) ending in a character that alternates, so
// every update is a change.
std::u16string round_text(std::size_t i) {
    std::u16string text(2047, u'字');
    text.push_back(i % 2 ? u'甲' : u'乙');
    return text;
}

// One update through the pump: the update request built and answered at once by a
// synchronous exchange, its result handled.
void BM_InteractionUpdate4KiB(benchmark::State& state) {
    InteractionPorts ports;
    ports.exchange = [](const InteractionRequest&,
                        std::function<void(const InteractionResult&)> done) {
        InteractionResult result;
        result.ok = true;
        result.has_target = true;
        done(result);
    };
    ports.now_ms = [] { return std::int64_t{0}; };
    InteractionCore core(std::move(ports));
    if (!core.start(0)) state.SkipWithError("no round");
    const std::u16string texts[] = {round_text(0), round_text(1)};
    std::size_t i = 0;
    for (auto _ : state) {
        core.update(texts[i++ % 2], 0, false);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_InteractionUpdate4KiB);

// The floor: the two copies of the text an update makes (into the state and into
// the request).
void BM_CopyText4KiBTwice(benchmark::State& state) {
    const std::u16string texts[] = {round_text(0), round_text(1)};
    std::size_t i = 0;
    for (auto _ : state) {
        std::u16string first = texts[i % 2];
        std::u16string second = texts[i++ % 2];
        benchmark::DoNotOptimize(first);
        benchmark::DoNotOptimize(second);
    }
}
BENCHMARK(BM_CopyText4KiBTwice);

}  // namespace
