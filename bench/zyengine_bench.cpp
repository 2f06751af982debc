// Typing engine: starting an engine over the built dictionaries, and typing a
// 30-letter sentence one key at a time with the candidate list after each key.
// The per-key figures type sentences letter by letter with the first page after
// each key, with the language model and, in the same run, without it.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/synthetic_user_words.h"
#include "common/utf8.h"
#include "platform/zyengine/dict_file.h"
#include "platform/zyengine/syllable_table.h"
#include "platform/zyengine/user_dict_format.h"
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

// Sentences of everyday and technical writing, typed whole (not from the
// development set, so tuning cannot flatter the figures).
constexpr const char* kTypedLines[] = {
    "qingzaixiamiandeshurukuangzhongtianxienideyonghuming",
    "womenxuyaozaizhouwuzhiqianwanchengzhegexiangmu",
    "xitonghuizidongbaocunnixiugaiguodewenjian",
    "zhegehanshudefanhuizhishiyigezifuchuan",
    "mingtianzaoshangbadianwoyaoqujichangjiepengyou",
    "ruguochengxuyunxingchucuoqingchakanrizhiwenjian",
    "jintiantianqihenhao",
    "nihao",
};

// A directory of links to the built dictionaries, without the language model.
class DictionariesWithoutModel {
public:
    DictionariesWithoutModel() {
        char pattern[] = "/tmp/zyengine-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        dir_ = pattern;
        for (const auto& entry : std::filesystem::directory_iterator(TESSELINK_DICT_DIR))
            if (entry.path().filename() != "pylm.lexon")
                std::filesystem::create_symlink(entry.path(), dir_ / entry.path().filename());
    }
    ~DictionariesWithoutModel() {
        std::error_code error;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, error);
    }
    [[nodiscard]] std::string path() const { return dir_.string(); }

private:
    std::filesystem::path dir_;
};

// Arg 1: with the language model; 0: the same dictionaries without it.
void BM_EnginePerKeyLatency(benchmark::State& state) {
    const bool with_model = state.range(0) != 0;
    DictionariesWithoutModel without;
    const std::string dir = with_model ? std::string(TESSELINK_DICT_DIR) : without.path();
    const double before = resident_kib();
    ZY_W::ZYEngineMgr engine;
    if (!engine.Initialize(dir, ZY_W::ZY_SEARCH_LEVEL_DEFAULT)) {
        state.SkipWithError("dictionaries missing");
        return;
    }
    const double loaded = resident_kib();
    std::vector<double> micros;
    for (auto _ : state) {
        for (const char* line : kTypedLines) {
            engine.ClearInput();
            for (const char* c = line; *c; ++c) {
                const auto start = std::chrono::steady_clock::now();
                engine.InputKey(static_cast<wchar_t>(*c), 0);
                const int count = engine.PrepareCandidates(5);
                for (int i = 0; i < count && i < 5; ++i)
                    benchmark::DoNotOptimize(engine.GetCandidateDisplay(i));
                micros.push_back(std::chrono::duration<double, std::micro>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
            }
        }
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) {
        return micros.empty() ? 0.0
                              : micros[std::min(micros.size() - 1,
                                                static_cast<std::size_t>(q * micros.size()))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["engine_rss_kib"] = loaded - before;  // what loading brought in
    state.counters["rss_kib"] = resident_kib();
    engine.Terminate();
}
BENCHMARK(BM_EnginePerKeyLatency)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

namespace {

// One key at a given letter of a 60-letter line (the next letter, or Backspace
// with arg 1 = 1), with the first page read after it: conversion resumed from
// the letters that did not change keeps this flat in the length.
constexpr const char* kLongLine =
    "womenxuyaozaizhouwuzhiqianwanchengzhegexiangmuxitonghuizidong";  // 61 letters

void BM_EngineKeyAtLetter(benchmark::State& state) {
    const auto letter = static_cast<std::size_t>(state.range(0));
    const bool backspace = state.range(1) != 0;
    ZY_W::ZYEngineMgr engine;
    if (!engine.Initialize(TESSELINK_DICT_DIR, ZY_W::ZY_SEARCH_LEVEL_DEFAULT)) {
        state.SkipWithError("dictionaries missing");
        return;
    }
    const std::string line = kLongLine;
    for (auto _ : state) {
        engine.ClearInput();
        const std::size_t typed = backspace ? letter : letter - 1;
        for (std::size_t i = 0; i < typed; ++i) {
            engine.InputKey(static_cast<wchar_t>(line[i]), 0);
            (void)engine.PrepareCandidates(5);
        }
        const auto start = std::chrono::steady_clock::now();
        engine.InputKey(backspace ? L'\b' : static_cast<wchar_t>(line[letter - 1]), 0);
        const int count = engine.PrepareCandidates(5);
        for (int i = 0; i < count && i < 5; ++i)
            benchmark::DoNotOptimize(engine.GetCandidateDisplay(i));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    engine.Terminate();
}
BENCHMARK(BM_EngineKeyAtLetter)
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({30, 0})
    ->Args({60, 0})
    ->Args({10, 1})
    ->Args({60, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);

// The key after a word is chosen, with a pinyin user dictionary of state.range(0)
// words of ten characters (a 24 MiB apply brings about 600,000): each round chooses
// one of the first candidates of "shi" (a word new to the dictionary in the first
// rounds, one used before later), then types "n" and takes the first page. "per_round"
// is the choice and that key together.
void BM_EngineKeyAfterAChoiceWithALargeUserDictionary(benchmark::State& state) {
    namespace fs = std::filesystem;
    const auto count = static_cast<std::uint32_t>(state.range(0));
    const fs::path dir =
        fs::temp_directory_path() / ("tesselink-key-after-choice-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const auto& entry : fs::directory_iterator(TESSELINK_DICT_DIR)) {
        const std::string name = entry.path().filename().string();
        if (name.find("user") == std::string::npos) fs::create_symlink(entry.path(), dir / name);
    }
    {
        const auto entries = Tesselink::Bench::synthetic_user_words(count);
        if (!ZY_W::Dict::write_file_atomic((dir / "pyuser.lexon").string(),
                                           ZY_W::UserDict::write_pinyin_dictionary(entries, {}))) {
            state.SkipWithError("cannot write the user dictionary");
            fs::remove_all(dir);
            return;
        }
    }
    ZY_W::ZYEngineMgr engine;
    if (!engine.Initialize(dir.string(), ZY_W::ZY_SEARCH_LEVEL_DEFAULT)) {
        state.SkipWithError("dictionaries missing");
        fs::remove_all(dir);
        return;
    }
    // The candidate lexicon over every word is built once before the rounds.
    engine.InputKey(L'n', 0);
    benchmark::DoNotOptimize(engine.PrepareCandidates(32));
    std::uint32_t round = 0;
    for (auto _ : state) {
        engine.ClearInput();
        engine.ClearContext();
        for (char c : std::string_view("shi")) engine.InputKey(static_cast<wchar_t>(c), 0);
        benchmark::DoNotOptimize(engine.PrepareCandidates(32));
        if (!engine.SelectCandidate(static_cast<int>(1 + round++ % 6))) {
            state.SkipWithError("no candidate to choose");
            break;
        }
        engine.ClearInput();
        engine.InputKey(L'n', 0);
        benchmark::DoNotOptimize(engine.PrepareCandidates(32));
        benchmark::DoNotOptimize(engine.GetCandidateDisplay(0));
    }
    state.counters["per_round"] =
        benchmark::Counter(static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rss_kib"] = resident_kib();
    engine.Terminate();
    fs::remove_all(dir);
}
BENCHMARK(BM_EngineKeyAfterAChoiceWithALargeUserDictionary)
    ->Arg(600'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(24);

}  // namespace
