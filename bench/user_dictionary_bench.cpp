// User dictionary readers: parsing a 100,000-entry pinyin and stroke file as
// our engine writes them, beside one MD5 pass over the same bytes (the
// "ratio" counter is parse time over checksum time, measured in one run); and
// the heap the engine's learned words hold once such a file is loaded.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/synthetic_user_words.h"
#include "common/utf8.h"
#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/pinyin_dictionary_reader.h"
#include "dictionary/stroke_dictionary_reader.h"
#include "platform/zyengine/learned_words.h"
#include "platform/zyengine/syllable_table.h"
#include "platform/zyengine/user_dict_format.h"

namespace {

using namespace Tesselink::Linux;
using namespace Tesselink::Linux::UserDictionary;
namespace UD = ZY_W::UserDict;

constexpr std::uint32_t kEntries = 100'000;

std::string pinyin_file() {
    const auto syllables = static_cast<std::uint32_t>(ZY_W::Pinyin::syllable_count());
    std::vector<UD::PinyinEntry> entries;
    for (std::uint32_t i = 0; i < kEntries; ++i) {
        UD::PinyinEntry e;
        std::u16string text;
        for (std::uint32_t j = 0; j <= i % 16; ++j) {
            text.push_back(
                static_cast<char16_t>(0x4E00 + (j == 0 ? i % 20'000 : (i + 7 * j) % 20'900)));
            e.syllables.push_back(
                static_cast<ZY_W::Pinyin::SyllableId>((j == 0 ? i / 20'000 : i + j) % syllables));
        }
        e.text = Tesselink::Storage::encode_utf8(text);
        e.frequency = i;
        entries.push_back(std::move(e));
    }
    return UD::write_pinyin_dictionary(entries, {});
}

std::string stroke_file() {
    std::vector<UD::StrokeEntry> entries;
    for (std::uint32_t i = 0; i < kEntries; ++i) {
        UD::StrokeEntry e;
        std::u16string text;
        for (std::uint32_t j = 0; j <= i % 16; ++j) {
            text.push_back(stroke_table_char(j == 0 ? i % 21'004 : (i + 11 * j) % 21'004));
        }
        e.text = Tesselink::Storage::encode_utf8(text);
        for (std::uint32_t m = 0, x = i / 21'004; m < 1 + i % 4; ++m, x /= 5) {
            e.strokes.push_back(static_cast<std::uint8_t>(x % 5));
        }
        e.frequency = 1 + i;
        entries.push_back(std::move(e));
    }
    return UD::write_stroke_dictionary(entries);
}

template <typename Parse>
void parse_beside_checksum(benchmark::State& state, const std::string& bytes, Parse parse) {
    using Clock = std::chrono::steady_clock;
    Clock::duration parsing{}, hashing{};
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(parse());
        const auto middle = Clock::now();
        benchmark::DoNotOptimize(hex_digest(bytes, DigestAlgorithm::md5));
        parsing += middle - start;
        hashing += Clock::now() - middle;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["ratio"] = static_cast<double>(parsing.count()) /
                              static_cast<double>(std::max<long>(hashing.count(), 1));
}

void BM_PinyinUserDictionaryParse(benchmark::State& state) {
    static const std::string bytes = pinyin_file();
    parse_beside_checksum(state, bytes, [&] {
        PinyinDictionaryImage image;
        if (!parse_native_pinyin_dictionary(
                bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()), image)) {
            std::abort();
        }
        return image.texts.size();
    });
}
BENCHMARK(BM_PinyinUserDictionaryParse)->Unit(benchmark::kMillisecond);

void BM_StrokeUserDictionaryParse(benchmark::State& state) {
    static const std::string bytes = stroke_file();
    parse_beside_checksum(state, bytes, [&] {
        EntryMap entries;
        std::uint32_t decoded = 0;
        std::string error;
        if (!parse_native_stroke_dictionary(bytes.size(),
                                            reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            entries, decoded, error)) {
            std::abort();
        }
        return entries.size();
    });
}
BENCHMARK(BM_StrokeUserDictionaryParse)->Unit(benchmark::kMillisecond);

// Heap in use, in bytes (glibc's count of allocated chunks).
double heap_in_use() {
    return static_cast<double>(mallinfo2().uordblks);
}

// The process's resident memory, in bytes.
double resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
    return 0;
}

// What the engine's learned words hold for a pinyin user dictionary of
// state.range(0) words of ten characters (a 24 MiB apply brings about 600,000):
// "file_MB" the file, "words_MB" the heap after loading (the entries and their
// index), "lexicon_MB" what the candidate lexicon built over them adds,
// "lexicon_rss_MB" the resident memory its build leaves (what it used on the way
// and did not give back), and "bytes_per_word" both heaps together per word.
void BM_LearnedWordsHeapHeld(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    const std::string bytes =
        UD::write_pinyin_dictionary(Tesselink::Bench::synthetic_user_words(count), {});
    const std::string path =
        "/tmp/tesselink-learned-words-bench-" + std::to_string(::getpid()) + ".lexon";
    if (!ZY_W::Dict::publish_file(path, bytes).ok()) {
        state.SkipWithError("cannot write the dictionary file");
        return;
    }
    double words = 0;
    double lexicon = 0;
    double lexicon_rss = 0;
    for (auto _ : state) {
        const double start = heap_in_use();
        ZY_W::Pinyin::LearnedWords learned;
        if (!learned.load(path)) {
            state.SkipWithError("cannot load the dictionary file");
            break;
        }
        const double loaded = heap_in_use();
        const double resident = resident_bytes();
        benchmark::DoNotOptimize(learned.lexicons());
        words = loaded - start;
        lexicon = heap_in_use() - loaded;
        lexicon_rss = resident_bytes() - resident;
    }
    ::unlink(path.c_str());
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["words_MB"] = words / 1e6;
    state.counters["lexicon_MB"] = lexicon / 1e6;
    state.counters["lexicon_rss_MB"] = lexicon_rss / 1e6;
    state.counters["bytes_per_word"] = (words + lexicon) / count;
}
BENCHMARK(BM_LearnedWordsHeapHeld)->Arg(600'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
