// Personal phrases: a rebuild of two 20,000-row phrase dictionaries (merge,
// import, verification) beside the engine's import of the same merged text
// alone; and the stall of the main loop while the engine session replaces its
// personal phrase mapping, read there or prepared by the source.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/native_serial_worker.h"
#include "dictionary/native_personal_phrase_source.h"
#include "dictionary/phrase_dictionary_merge.h"
#include "dictionary/tests/phrase_test_files.h"
#include "engine/native_host_engine.h"
#include "platform/zyengine/zy_engine.h"

namespace {

namespace fs = std::filesystem;
using namespace Tesselink::Linux;
using Clock = std::chrono::steady_clock;

constexpr int kRowsPerSource = 20000;

class ScratchDir {
public:
    ScratchDir() {
        char name[] = "/tmp/phrase-bench-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string dictionary_directory() {
    if (const char* build = std::getenv("TESSELINK_BUILD_DIR"))
        return (fs::path(build) / "dict").string();
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "dict").string();
}

// Phrase text of `rows` distinct rows whose codes start with `prefix`.
std::string phrase_text(char prefix, int rows) {
    std::string text = "\xEF\xBB\xBF";
    for (int i = 0; i < rows; ++i)
        text += prefix + std::to_string(i) + "," + std::to_string(1 + i % 999) + "=短语" +
                std::to_string(i) + "号\n";
    return text;
}

bool write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

// A dictionary root whose "Phrase" manifest enables two 20,000-row dictionaries.
bool make_phrase_root(const fs::path& root) {
    const fs::path dir = root / "Phrase";
    fs::create_directories(dir);
    for (const char* guid : {"A", "B"}) {
        const fs::path text = root / (std::string(guid) + ".txt");
        if (!write(text, phrase_text(guid[0] == 'A' ? 'a' : 'b', kRowsPerSource))) return false;
        if (ZY_W::ZYPPDictManager::ImportDictByTxt(
                (dir / ("Phrase-" + std::string(guid) + ".lexon")).string(), text.string(), {}) !=
            kRowsPerSource)
            return false;
    }
    return write(dir / PersonalPhrases::kManifestName,
                 "[Info]\nCount=2\n[Dict1]\nGUID=A\n[Dict2]\nGUID=B\n");
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

double ms_since(Clock::time_point started) {
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

// One rebuild as the source's check runs it, then the engine's import of the
// merged text of the same rows alone; counters give both medians and their ratio.
void BM_RebuildTwo20000RowSourcesBesideTheImportAlone(benchmark::State& state) {
    const ScratchDir dir;
    const fs::path root = dir.path() / "dict";
    if (!make_phrase_root(root)) {
        state.SkipWithError("the phrase dictionaries could not be made");
        return;
    }
    const fs::path merged_text = dir.path() / "merged.txt";
    if (!write(merged_text,
               phrase_text('a', kRowsPerSource) + phrase_text('b', kRowsPerSource).substr(3))) {
        state.SkipWithError("the merged text could not be written");
        return;
    }
    std::vector<double> rebuild_ms, import_ms;
    for (auto _ : state) {
        auto started = Clock::now();
        StampMap stamps;
        auto mapping = PersonalPhrases::build_personal_phrases(root, dir.path() / "engine", stamps);
        rebuild_ms.push_back(ms_since(started));
        if (mapping->dictionaries.size() != 1) state.SkipWithError("no merged dictionary");
        mapping.reset();

        started = Clock::now();
        const int rows = ZY_W::ZYPPDictManager::ImportDictByTxt(
            (dir.path() / "alone.lexon").string(), merged_text.string(), {});
        import_ms.push_back(ms_since(started));
        if (rows != 2 * kRowsPerSource) state.SkipWithError("the import lost rows");
    }
    const double rebuild = percentile(rebuild_ms, 0.5);
    const double import = percentile(import_ms, 0.5);
    state.counters["rebuild_median_ms"] = rebuild;
    state.counters["import_alone_median_ms"] = import;
    state.counters["ratio"] = import > 0 ? rebuild / import : 0;
}
BENCHMARK(BM_RebuildTwo20000RowSourcesBesideTheImportAlone)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The loop thread's share of a new mapping, two ways:
// - read_on_the_loop: a mapping without the engine's table, which the session
//   reads on this thread while it drops the one it held (whose staging
//   directory and table go here too): how every mapping was taken before;
// - prepared_by_the_source: the real source on its serial worker reads the
//   table when it builds the mapping; this thread swaps it in and
//   acknowledges, and the source frees the mapping let go on its worker.
// A file's time is moved before each round so that the source builds again;
// the build is not timed.
void BM_ReplacePhraseMappingStall(benchmark::State& state) {
    const bool prepared = state.range(0) != 0;
    const ScratchDir dir;
    const fs::path root = dir.path() / "dict";
    if (!make_phrase_root(root)) {
        state.SkipWithError("the phrase dictionaries could not be made");
        return;
    }
    Tesselink::input_engine::ZyNativeResources resources;
    resources.dictionary_directory = dictionary_directory();
    const Tesselink::Engine::NativeHostEngine made =
        make_native_engine_session(std::move(resources), {});
    if (!made.engine->initialize() || !made.dictionaries) {
        state.SkipWithError("the engine dictionaries did not load");
        return;
    }
    Tesselink::Ohos::NativeSerialWorker worker;
    DictionaryTest::WakeCounter wakes;
    NativePersonalPhraseSource source(
        root, dir.path() / "engine",
        [&worker](std::chrono::milliseconds delay, std::function<void()> task) {
            return worker.post_after(delay.count(), std::move(task));
        },
        wakes.callback());
    const fs::path touched = root / "Phrase" / "Phrase-A.lexon";
    std::vector<double> stalls_ms;
    std::int64_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int seen = wakes.count();
        fs::last_write_time(touched,
                            fs::file_time_type::clock::now() - std::chrono::hours(++round));
        if (!wakes.wait_beyond(seen)) state.SkipWithError("the source built nothing");
        NativePersonalPhraseSource::Mapping next = source.pending();
        if (!next) {
            state.SkipWithError("no mapping pending");
            break;
        }
        if (!prepared) {
            auto bare = std::make_shared<Tesselink::input_engine::ZyNativePersonalPhrases>(*next);
            bare->phrases.reset();
            source.acknowledge(next, false);
            next = std::move(bare);
        }
        state.ResumeTiming();
        const auto started = Clock::now();
        const auto answer = made.dictionaries->replace_personal_phrases(next);
        if (prepared)
            source.acknowledge(next, answer == Tesselink::Engine::PersonalPhrasesUpdate::applied);
        next.reset();
        stalls_ms.push_back(ms_since(started));
        if (answer != Tesselink::Engine::PersonalPhrasesUpdate::applied)
            state.SkipWithError("the mapping was not loaded");
    }
    state.counters["median_ms"] = percentile(stalls_ms, 0.5);
    state.counters["p99_ms"] = percentile(stalls_ms, 0.99);
}
BENCHMARK(BM_ReplacePhraseMappingStall)
    ->ArgName("prepared_by_the_source")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace
