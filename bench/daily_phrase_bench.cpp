// Daily phrases on every candidate page: find_candidates and merge_candidates over
// a 10,000-row index for the engine session's first page, beside the session's own
// page build without daily phrases in the same run. The merge's p99 (target: at
// most 50 us) and its ratio to the page build are counters. Also: building the index.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_statistics.h"
#include "dictionary/daily_phrase_index.h"
#include "engine/native_host_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace DailyPhrase = Tesselink::DailyPhrase;

constexpr int kRows = 10000;
constexpr const char* kInput = "zsh";

std::string dictionary_directory() {
    if (const char* build = std::getenv("TESSELINK_BUILD_DIR"))
        return (std::filesystem::path(build) / "dict").string();
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "dict")
        .string();
}

// Rows spread over 2,000 codes and 2,000 pinyin keys, some contents repeated; the
// input hits five rows by code and five by pinyin.
std::vector<DailyPhrase::Phrase> bench_rows() {
    std::vector<DailyPhrase::Phrase> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        DailyPhrase::Phrase row;
        row.id = "id-" + std::to_string(i);
        row.content = "常用语第" + std::to_string(i % 9000) + "条，内容稍长一些以便像真的一样";
        row.input_code = i % 2000 == 7 ? std::string(kInput) : "c" + std::to_string(i % 2000);
        row.pinyin = i % 2000 == 11 ? "z s h" : "chang yong " + std::to_string(i % 2000);
        row.revision = i;
        rows.push_back(std::move(row));
    }
    return rows;
}

using Tesselink::Bench::p99;

void BM_DailyPhraseFindAndMerge(benchmark::State& state) {
    Tesselink::input_engine::ZyNativeResources resources;
    resources.dictionary_directory = dictionary_directory();
    const Tesselink::Engine::NativeHostEngine made =
        Tesselink::Linux::make_native_engine_session(std::move(resources), {});
    Tesselink::IInputEngine& session = *made.engine;
    if (!session.initialize()) {
        state.SkipWithError("the engine dictionaries did not load");
        return;
    }
    for (const char* c = kInput; *c; ++c)
        benchmark::DoNotOptimize(session.process_key(static_cast<unsigned char>(*c), 0));
    const DailyPhrase::CandidateIndex index("e1", 1, true, bench_rows());
    const std::vector<std::string> codes = {kInput};
    constexpr int kPage = 9;

    std::vector<double> merge_us;
    double page_seconds = 0;
    double merge_seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto engine_list = session.candidates(0, kPage);
        const auto paged = Clock::now();
        const auto matches =
            index.find_candidates(kInput, codes, engine_list,
                                  static_cast<std::int32_t>(engine_list.size()) + kPage, true);
        std::vector<bool> fixed(engine_list.size(), false);
        for (std::size_t i = 0; i < fixed.size(); ++i)
            fixed[i] = i == 0 || (engine_list[i].info & 0x20);
        auto merged =
            DailyPhrase::merge_candidates(engine_list, matches, index, kInput, kPage, fixed);
        const auto done = Clock::now();
        benchmark::DoNotOptimize(merged);
        if (matches.size() != 10) state.SkipWithError("the input should match ten phrases");
        page_seconds += std::chrono::duration<double>(paged - start).count();
        const double merge = std::chrono::duration<double>(done - paged).count();
        merge_seconds += merge;
        merge_us.push_back(merge * 1e6);
        state.SetIterationTime(merge);
    }
    if (merge_us.empty()) return;
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["merge_p99_us"] = p99(merge_us);
    state.counters["page_us"] = page_seconds / iterations * 1e6;
    state.counters["ratio"] = merge_seconds / page_seconds;
}
BENCHMARK(BM_DailyPhraseFindAndMerge)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_DailyPhraseIndexBuild(benchmark::State& state) {
    const auto rows = bench_rows();
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = rows;
        state.ResumeTiming();
        {
            const DailyPhrase::CandidateIndex index("e1", 1, true, std::move(copy));
            benchmark::DoNotOptimize(index.content_owner.data());
            state.PauseTiming();  // freeing it is not part of the build
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_DailyPhraseIndexBuild)->Unit(benchmark::kMillisecond);

}  // namespace
