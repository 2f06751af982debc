// Memory taken by single huge inputs of the same user, measured in this process:
// a native skin whose 255 MiB of zeros follow a 3,685-byte declared payload, an
// owner request document padded with millions of zeros, a clipboard record of
// 192 MiB on the page, and a daily-phrase service answering 10,000 phrases of
// 160 KB. Each reports, as counters, the resident memory the step added at its
// peak (peak_mb, goal: the host stays below 200 MB) and what it still held
// afterwards (kept_mb, goal: the host returns below 80 MB).
#include <malloc.h>
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "dictionary/daily_phrase_snapshot.h"
#include "dictionary/owner_json.h"
#include "dictionary/request_intake.h"
#include "panels/clipboard/clipboard_store.h"
#include "panels/clipboard/sqlite_connection.h"
#include "panels/clipboard/sqlite_statement.h"
#include "skin/skin_file.h"
#include "skin/tests/support/container_writer.h"

namespace {

using namespace Tesselink;
namespace fs = std::filesystem;

// A field of /proc/self/status in kB, 0 when missing.
std::uint64_t status_kb(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(name + ":")) return std::stoull(line.substr(name.size() + 1));
    }
    return 0;
}

// Resets the peak to the present resident size.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs `step` once per iteration and reports the memory it added at its peak and
// what it kept once its results were dropped.
template <typename Step>
void measure(benchmark::State& state, Step step) {
    double peak = 0;
    double kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ::malloc_trim(0);
        const std::uint64_t before = status_kb("VmRSS");
        reset_peak();
        state.ResumeTiming();
        step();
        state.PauseTiming();
        peak = static_cast<double>(status_kb("VmHWM") - before) / 1024.0;
        // No trim here: what the allocator keeps counts as kept.
        const std::uint64_t after = status_kb("VmRSS");
        kept = after > before ? static_cast<double>(after - before) / 1024.0 : 0.0;
        state.ResumeTiming();
    }
    state.counters["peak_mb"] = peak;
    state.counters["kept_mb"] = kept;
}

void BM_SkinZerosPastTheDeclaredSize(benchmark::State& state) {
    Skin::Fixtures::ContainerSpec spec;
    spec.compressed = Skin::Fixtures::zlib_of_zeros(std::size_t{255} << 20);
    spec.declared_size = 3685;
    auto file = std::make_shared<std::string>(Skin::Fixtures::write_container(spec));
    measure(state, [&] {
        auto admission = std::make_shared<Skin::ResourceAdmission>(0xC0000000u);
        std::string error;
        benchmark::DoNotOptimize(Skin::admit_skin_file(file, 0, &error, admission));
    });
}
BENCHMARK(BM_SkinZerosPastTheDeclaredSize)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OwnerRequestPaddedWithZeros(benchmark::State& state) {
    // What fits under the request's text budget: a valid-looking head and a
    // padding array of zeros.
    std::string text =
        R"({"schema_version":1,"kind":"native_user_dictionary_request","padding":[0)";
    text.reserve(Linux::UserDictionary::kMaxRequestTextBytes);
    while (text.size() + 4 < Linux::UserDictionary::kMaxRequestTextBytes) text += ",0";
    text += "]}";
    measure(state, [&] {
        benchmark::DoNotOptimize(Linux::UserDictionary::parse_json_within(
            text,
            {Linux::UserDictionary::kMaxRequestValues, Linux::UserDictionary::kMaxRequestDepth}));
    });
}
BENCHMARK(BM_OwnerRequestPaddedWithZeros)->Iterations(1)->Unit(benchmark::kMillisecond);

class HugeRecordHistory {
public:
    HugeRecordHistory() {
        std::string pattern = (fs::temp_directory_path() / "tl-bounded-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir_ = pattern;
        db_ = dir_ / "history.db";
        std::string error;
        Linux::SqliteConnection connection;
        Linux::SqliteStatement insert;
        if (!Linux::ClipboardStore::open_or_upgrade(db_, &error) ||
            !connection.open_existing(db_.string(), 5000) ||
            !connection.exec(
                "INSERT OR REPLACE INTO clipboard_preferences VALUES('recording',1)") ||
            !insert.prepare(connection,
                            "INSERT INTO clipboard(client_type,content,md5,time) "
                            "VALUES('pc',?,'',?)")) {
            std::abort();
        }
        const std::string texts[] = {"first record", std::string(std::size_t{192} << 20, 'a')};
        for (int i = 0; i < 2; ++i) {
            if (!insert.bind_text(1, texts[i]) || !insert.bind_int64(2, 1700000000000 + i) ||
                insert.step() != 101) {
                std::abort();
            }
            insert.reset();
        }
    }
    ~HugeRecordHistory() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    const fs::path& file() const { return db_; }

private:
    fs::path dir_;
    fs::path db_;
};

void BM_ClipboardPageWithA192MiBRecord(benchmark::State& state) {
    const HugeRecordHistory history;
    const Linux::ClipboardStore store(history.file(), [] {
        return Linux::ClipboardAccountScope{"", "guest"};
    });
    ::malloc_trim(0);
    measure(state, [&] {
        const Linux::ClipboardPage page = store.load_page({"", 1, 0}, {});
        if (page.status != Linux::ClipboardStatus::ok || page.items.size() != 2) std::abort();
        benchmark::DoNotOptimize(page);
    });
}
BENCHMARK(BM_ClipboardPageWithA192MiBRecord)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DailyPhrasesTooLongToCommit(benchmark::State& state) {
    namespace Ipc = Linux::DailyPhraseIpc;
    const std::string content(160 * 1024, 'x');
    const auto service = [&](const nlohmann::json& request) -> nlohmann::json {
        if (request.at("operation") == "context") {
            return {{"ok", true}, {"epoch", "e1"}, {"scope", "guest"}};
        }
        const auto offset = request.at("offset").get<std::int64_t>();
        nlohmann::json rows = nlohmann::json::array();
        for (std::int64_t i = offset; i < offset + Ipc::kPageRows && i < Ipc::kMaxRows; ++i) {
            rows.push_back({{"id", "p" + std::to_string(i)},
                            {"content", content},
                            {"input_code", ""},
                            {"pinyin", ""},
                            {"revision", 1}});
        }
        return {{"ok", true},
                {"total", Ipc::kMaxRows},
                {"revision", 1},
                {"hints_enabled", true},
                {"phrases", std::move(rows)}};
    };
    std::shared_ptr<const DailyPhrase::CandidateIndex> kept;
    measure(state, [&] {
        auto loaded = Ipc::load_snapshot(service, nullptr, "");
        if (!loaded) std::abort();
        kept = loaded->index;
    });
    state.counters["phrases_kept"] = static_cast<double>(kept ? kept->phrases.size() : 0);
}
BENCHMARK(BM_DailyPhrasesTooLongToCommit)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
