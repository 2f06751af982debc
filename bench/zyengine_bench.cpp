// Typing engine: starting an engine over the built dictionaries, and typing a
// 30-letter sentence one key at a time with the candidate list after each key.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "platform/zyengine/zy_engine.h"

namespace {

constexpr const char* kSentence = "zhongguorenmindeweidatuanjiele";  // 30 letters

double resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
    return 0;
}

void BM_EngineInitialize(benchmark::State& state) {
    for (auto _ : state) {
        ZY_W::ZYEngineMgr engine;
        if (!engine.Initialize(TESSELINK_DICT_DIR, ZY_W::ZY_SEARCH_LEVEL_DEFAULT)) {
            state.SkipWithError("dictionaries missing");
            return;
        }
        benchmark::DoNotOptimize(engine.IsInitialized());
        engine.Terminate();
    }
}
BENCHMARK(BM_EngineInitialize)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_EngineTypeSentenceKeyByKey(benchmark::State& state) {
    const double before = resident_kib();
    ZY_W::ZYEngineMgr engine;
    if (!engine.Initialize(TESSELINK_DICT_DIR, ZY_W::ZY_SEARCH_LEVEL_DEFAULT)) {
        state.SkipWithError("dictionaries missing");
        return;
    }
    const double loaded = resident_kib();
    const std::string keys = kSentence;
    for (auto _ : state) {
        engine.ClearInput();
        for (char c : keys) {
            engine.InputKey(static_cast<wchar_t>(c), 0);
            benchmark::DoNotOptimize(engine.PrepareCandidates(32));
            benchmark::DoNotOptimize(engine.GetCandidateDisplay(0));
        }
    }
    state.counters["per_key"] =
        benchmark::Counter(static_cast<double>(state.iterations() * keys.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rss_kib"] = resident_kib();
    state.counters["engine_rss_kib"] = loaded - before;  // what Initialize itself brought in
    engine.Terminate();
}
BENCHMARK(BM_EngineTypeSentenceKeyByKey)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
