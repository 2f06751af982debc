// User dictionary staging over our engine: an apply of 100,000 pinyin entries
// (half of them raising present words, half new) into a staged copy of a
// 100,000-entry pinyin dictionary, beside the work no apply can avoid,
// measured in the same run: one open of that file by the engine's manager,
// one SaveDict and one parse of the saved bytes ("ratio" is apply time over
// that time). Then a snapshot of a six-type data root holding the same
// pinyin dictionary. Both ask the owner's own keep-going check, which looks
// at the disk. "peak_rss_mib" is the process's peak resident set.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "dictionary/native_user_dictionary_owner_state.h"
#include "dictionary/pinyin_dictionary_reader.h"
#include "dictionary/staged_dictionary_edits.h"
#include "dictionary/user_dictionary_staging.h"
#include "platform/zyengine/syllable_table.h"
#include "platform/zyengine/user_dict_format.h"
#include "platform/zyengine/zy_engine.h"

namespace {

using namespace Tesselink::Linux::UserDictionary;
namespace fs = std::filesystem;
namespace UD = ZY_W::UserDict;

constexpr std::uint32_t kEntries = 100'000;

// The owner's own keep-going check over the workspace's data root, as its
// restore asks it before every line.
KeepGoing owner_keep_going(const fs::path& root) {
    auto state = std::make_shared<Tesselink::Linux::NativeUserDictionaryOwner::State>();
    state->configured_root = root;
    state->install_dir = TESSELINK_DICT_DIR;
    state->engine_epoch = "bench";
    state->initialize();
    if (!state->initialized) std::abort();
    return state->paced_disk_current();
}

// Entry i: 1 + i % 8 characters, distinct by its first character and syllable.
UD::PinyinEntry pinyin_entry(std::uint32_t i) {
    const auto syllables = static_cast<std::uint32_t>(ZY_W::Pinyin::syllable_count());
    UD::PinyinEntry e;
    std::u16string text;
    for (std::uint32_t j = 0; j <= i % 8; ++j) {
        text.push_back(
            static_cast<char16_t>(0x4E00 + (j == 0 ? i % 20'000 : (i + 7 * j) % 20'900)));
        e.syllables.push_back(
            static_cast<ZY_W::Pinyin::SyllableId>((j == 0 ? i / 20'000 : i + j) % syllables));
    }
    e.text = Tesselink::Storage::encode_utf8(text);
    e.frequency = 1 + i % 1000;
    return e;
}

double peak_rss_mib() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Workspace {
    Workspace() {
        char pattern[] = "/tmp/tl-staging-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        base = pattern;
        std::vector<UD::PinyinEntry> entries;
        for (std::uint32_t i = 0; i < kEntries; ++i) entries.push_back(pinyin_entry(i));
        const fs::path pinyin = root() / "dict/Engine/pyuser.lexon";
        fs::create_directories(pinyin.parent_path());
        std::ofstream(pinyin, std::ios::binary) << UD::write_pinyin_dictionary(entries, {});
        // Every second present word raised, as many new ones.
        for (std::uint32_t i = 0; i < kEntries; ++i) {
            const UD::PinyinEntry e = pinyin_entry(i % 2 == 0 ? i : kEntries + i);
            incoming[{Tesselink::Storage::decode_utf8_lossy(e.text, false),
                      Tesselink::Storage::decode_utf8_lossy(UD::pinyin_code(e.syllables), false)}] =
                e.frequency + 5000;
        }
        // The other five types, small, written by the engine.
        const fs::path built = TESSELINK_DICT_DIR;
        fs::create_directories(root() / "dict/wubi");
        for (const auto& type : user_dictionary_types) {
            if (type.type == kPinyinType) continue;
            const fs::path path = root() / type.relative_path;
            if (type.type == kWubiType) {
                ZY_W::ZYDictFileMgr::BuildWubiUserDict(path.string());
            } else {
                fs::copy_file(built / fs::path(type.relative_path).filename(), path);
            }
            auto manager = std::make_unique<ZY_W::ZYDictFileMgr>();
            if (!open_dictionary_file(*manager, path.string(), type.type, true)) std::abort();
            for (int i = 0; i < 200; ++i) {
                const std::string n = std::to_string(i);
                if (type.type == kStrokeType)
                    (void)manager->InsertItem(
                        {Tesselink::Storage::encode_utf8(std::u16string(1, stroke_char(i))), "一丨",
                         i + 1});
                else if (type.type == kWubiType)
                    (void)manager->InsertItem({"词" + n, "aaa", i + 1});
                else
                    (void)manager->InsertItem({"word" + n + "@example.org", "", 0});
            }
            if (!manager->SaveDict(path.string())) std::abort();
            close_dictionary_file(std::move(manager));
        }
        fs::permissions(root(), fs::perms::owner_all);
        keep_going = owner_keep_going(root());
    }
    ~Workspace() { fs::remove_all(base); }

    static char16_t stroke_char(int i) { return static_cast<char16_t>(0x4E00 + i); }
    fs::path root() const { return base / "data"; }

    fs::path base;
    KeepGoing keep_going;
    EntryMap incoming;
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

void BM_StagedPinyinApply(benchmark::State& state) {
    Workspace& w = workspace();
    const fs::path source = w.root() / "dict/Engine/pyuser.lexon";
    const fs::path target = w.base / "staged-pyuser.lexon";
    using Clock = std::chrono::steady_clock;
    Clock::duration applying{}, irreducible{};
    std::int32_t count = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(target);
        fs::copy_file(source, target);
        EntryMap incoming = w.incoming;  // the merge takes its entries
        state.ResumeTiming();
        const auto start = Clock::now();
        EntryMap exported;
        count = 0;
        std::string detail;
        if (!apply_staged_entries(target, user_dictionary_types[0], false, std::move(incoming),
                                  exported, count, w.keep_going, detail)) {
            state.SkipWithError(detail.c_str());
            return;
        }
        const auto middle = Clock::now();
        // One open, one save and one parse of the staged file.
        auto manager = std::make_unique<ZY_W::ZYDictFileMgr>();
        if (!open_dictionary_file(*manager, target.string(), kPinyinType, true) ||
            !manager->SaveDict(target.string())) {
            state.SkipWithError("engine refused the staged file");
            return;
        }
        close_dictionary_file(std::move(manager));
        const std::string bytes = read_all(target);
        PinyinDictionaryImage image;
        benchmark::DoNotOptimize(parse_native_pinyin_dictionary(
            bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()), image));
        applying += middle - start;
        irreducible += Clock::now() - middle;
    }
    state.counters["changed"] = count;
    state.counters["ratio"] = static_cast<double>(applying.count()) /
                              static_cast<double>(std::max<Clock::rep>(irreducible.count(), 1));
    state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_StagedPinyinApply)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_SixTypeSnapshot(benchmark::State& state) {
    Workspace& w = workspace();
    std::vector<UserDictionaryFile> mapping;
    for (const auto& type : user_dictionary_types)
        mapping.push_back({type.type, w.root() / type.relative_path});
    int generation = 0;
    for (auto _ : state) {
        const fs::path stage = w.root() / "sync" / std::to_string(++generation);
        const StagingOutcome outcome =
            stage_request(TESSELINK_DICT_DIR, w.root(), stage, mapping, {}, w.keep_going, false);
        if (!outcome.ok) {
            state.SkipWithError(outcome.error.c_str());
            return;
        }
        state.PauseTiming();
        fs::remove_all(stage);
        state.ResumeTiming();
    }
    state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_SixTypeSnapshot)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
