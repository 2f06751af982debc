// Symbol catalog: one load from the build's generated symbol data, beside
// reading the bytes of the same five files in the same run, so that the ratio
// shows what the decoding, the engine and the merging add to the I/O.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/dictionary_catalogue.h"
#include "panels/symbols/zy_catalog.h"

namespace {

namespace fs = std::filesystem;

// Loads a new catalogue in each iteration and then reads the same files as plain bytes, with clock
// readings that split the iteration into two sums. After the loop the sums become per-iteration
// averages and one ratio. The time the benchmark library reports covers both halves, so the
// counters are what tells them apart.
const fs::path kDictionary =
    fs::path(TESSELINK_BUILD_DIR) / "dict" / Tesselink::Dictionaries::kSymbolFile;
const fs::path kData = fs::path(TESSELINK_BUILD_DIR) / "data" / "symbol";

std::size_t read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened gives an empty string and counts as 0 bytes.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.size();
}

void BM_SymbolCatalogLoad(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const fs::path recent = fs::temp_directory_path() / "tesselink-bench-no-recent.ini";
    Clock::duration loading{}, reading{};
    for (auto _ : state) {
        const auto start = Clock::now();
        Tesselink::Linux::ZyCatalog catalog({kDictionary, kData, recent});
        if (!catalog.load()) {
            state.SkipWithError("symbol data missing: build the symbol_data target");
            return;
        }
        benchmark::DoNotOptimize(catalog.contents().data());
        // One reading ends the load and starts the raw reads, so no time falls between the two
        // sums.
        const auto loaded = Clock::now();
        std::size_t bytes = read_bytes(kDictionary);
        for (const char* name :
             {"SymbolNames.tsv", "EmojiNames.tsv", "SymbolSearchKeywords.tsv", "emoticons.json"})
            bytes += read_bytes(kData / name);
        benchmark::DoNotOptimize(bytes);
        loading += loaded - start;
        reading += Clock::now() - loaded;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["load_us"] =
        std::chrono::duration<double, std::micro>(loading).count() / iterations;
    state.counters["read_us"] =
        std::chrono::duration<double, std::micro>(reading).count() / iterations;
    // The units cancel here: 30 ms of loading over 10 ms of reading gives 3.
    state.counters["load_per_read"] =
        std::chrono::duration<double>(loading) / std::chrono::duration<double>(reading);
}
BENCHMARK(BM_SymbolCatalogLoad)->Unit(benchmark::kMillisecond);

}  // namespace
