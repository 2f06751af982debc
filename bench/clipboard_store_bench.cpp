// One page of a 10,000-entry clipboard history searched for a text that about
// 1% of the entries hold, paged in SQL (no pinned rows) and ordered in memory
// (three pinned rows), beside the bare COUNT and SELECT of the same search on
// an open connection. Each run reports the page time and, as counters, the
// bare time and the ratio; repetitions give the median and the p99.
//
// Then a page whose newest record is one megabyte of distinct words (every one a
// link to extract), with the link count as a counter (goal: 50 ms), and the same
// page told to stop 2 ms in, reporting how long after that it returned (goal:
// 50 ms).
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_statistics.h"
#include "panels/clipboard/clipboard_schema.h"
#include "panels/clipboard/clipboard_store.h"
#include "panels/clipboard/clipboard_view.h"
#include "panels/clipboard/sqlite_statement.h"

namespace {

using namespace Tesselink::Linux;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 10000;
// The stored rows hold the word in lower case, so a match depends on case being ignored.
constexpr const char* kQuery = "NEEDLE";

// Owns a temporary directory with two databases that hold the same 10,000 texts and differ only in
// the pinned rows. The directory is deleted with the object; a failed step while building ends the
// process.
class BenchHistory {
public:
    BenchHistory() {
        std::string pattern = (fs::temp_directory_path() / "tl-clipboard-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir_ = pattern;
        plain_ = build("plain.db", false);
        pinned_ = build("pinned.db", true);
    }
    ~BenchHistory() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    const fs::path& file(bool pinned) const { return pinned ? pinned_ : plain_; }

private:
    // open_or_upgrade comes first because the inserts need its tables. All rows go in within one
    // transaction, since without BEGIN SQLite would commit each of the 10,000 inserts on its own.
    fs::path build(const char* name, bool pinned) {
        const fs::path db = dir_ / name;
        std::string error;
        SqliteConnection connection;
        // Declared after the connection, so the statement is destroyed before the connection it
        // was prepared on.
        SqliteStatement insert;
        if (!ClipboardStore::open_or_upgrade(db, &error) ||
            !connection.open_existing(db.string(), 5000) ||
            !connection.exec(
                "INSERT OR REPLACE INTO clipboard_preferences VALUES('recording',1)") ||
            !connection.exec("BEGIN") ||
            !insert.prepare(connection,
                            "INSERT INTO clipboard(client_type,content,md5,time,fixed_position) "
                            "VALUES('pc',?,?,?,?)")) {
            std::abort();
        }
        // Rows with i = 7, 107, ... 9907 get the needle, 100 in all, or five pages of 20. In the
        // pinned file i = 1, 3334 and 6667 give positions 0 * 4 + 1 = 1, 5 and 9, and the other
        // rows get -1. None of those three holds the needle, so both files have the same matches.
        for (int i = 0; i < kRows; ++i) {
            std::string text = "clipboard entry " + std::to_string(i) + " 剪贴板里的一段文字";
            if (i % 100 == 7) text += " needle";
            // Three pinned rows, at places 1, 5 and 9.
            const std::int64_t position = pinned && i % 3333 == 1 ? i / 3333 * 4 + 1 : -1;
            // The time grows with i, so later rows are newer. A step that returns 101
            // (SQLITE_DONE) has finished the insert.
            if (!insert.bind_text(1, text) || !insert.bind_text(2, md5_hex(text)) ||
                !insert.bind_int64(3, 1700000000000 + i) || !insert.bind_int64(4, position) ||
                insert.step() != 101) {
                std::abort();
            }
            // SQLite rejects new bindings on a stepped statement until it is reset.
            insert.reset();
        }
        if (!connection.exec("COMMIT")) std::abort();
        return db;
    }

    fs::path dir_;
    fs::path plain_;
    fs::path pinned_;
};

// A history of three records, the newest one megabyte of distinct words.
class MegabyteHistory {
public:
    MegabyteHistory() {
        std::string pattern = (fs::temp_directory_path() / "tl-clipboard-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir_ = pattern;
        db_ = dir_ / "megabyte.db";
        std::string error;
        SqliteConnection connection;
        SqliteStatement insert;
        if (!ClipboardStore::open_or_upgrade(db_, &error) ||
            !connection.open_existing(db_.string(), 5000) ||
            !connection.exec(
                "INSERT OR REPLACE INTO clipboard_preferences VALUES('recording',1)") ||
            !insert.prepare(connection,
                            "INSERT INTO clipboard(client_type,content,md5,time) "
                            "VALUES('pc',?,?,?)")) {
            std::abort();
        }
        std::string big;
        // The words run from word0 to word105425. Those up to word99999 fill 988,890 bytes, and
        // 5,426 more of 11 bytes each, with the space, bring the total to exactly 1 << 20 =
        // 1,048,576.
        for (int i = 0; big.size() < (1u << 20); ++i) big += "word" + std::to_string(i) + " ";
        const std::string texts[] = {"first record", "second record", big};
        // The big text goes in last and gets the highest time, which is why the page benchmark
        // reads its link count from the front item.
        for (int i = 0; i < 3; ++i) {
            if (!insert.bind_text(1, texts[i]) || !insert.bind_text(2, md5_hex(texts[i])) ||
                !insert.bind_int64(3, 1700000000000 + i) || insert.step() != 101) {
                std::abort();
            }
            insert.reset();
        }
    }
    ~MegabyteHistory() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    const fs::path& file() const { return db_; }

private:
    fs::path dir_;
    fs::path db_;
};

// Built on the first call and shared by both megabyte benchmarks, before their loops start, so the
// build falls outside the measured times.
const MegabyteHistory& megabyte_history() {
    static const MegabyteHistory instance;
    return instance;
}

void BM_ClipboardMegabyteRecordPage(benchmark::State& state) {
    const ClipboardStore store(megabyte_history().file(), [] {
        return ClipboardAccountScope{"", "guest"};
    });
    std::size_t links = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const ClipboardPage page = store.load_page({"", 1, 0}, {});
        const auto end = Clock::now();
        // Checked after the second clock reading, so it costs no measured time. A page without all
        // three records would make the figure meaningless, so the process ends.
        if (page.status != ClipboardStatus::ok || page.items.size() != 3) std::abort();
        links = page.items.front().links.size();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["links"] = static_cast<double>(links);
}

void BM_ClipboardMegabyteRecordStop(benchmark::State& state) {
    const ClipboardStore store(megabyte_history().file(), [] {
        return ClipboardAccountScope{"", "guest"};
    });
    for (auto _ : state) {
        // The callback returns true until this deadline, which is set before load_page is entered.
        // A return 2.3 ms after the start counts as 0.3 ms.
        const auto stop_at = Clock::now() + std::chrono::milliseconds(2);
        const ClipboardPage page =
            store.load_page({"", 1, 0}, [&] { return Clock::now() < stop_at; });
        const auto end = Clock::now();
        // A page that completes within the 2 ms is not cancelled and ends the process, so the
        // record must stay large enough to be still loading by then.
        if (page.status != ClipboardStatus::cancelled) std::abort();
        state.SetIterationTime(
            std::chrono::duration<double>(std::max(end - stop_at, Clock::duration::zero()))
                .count());
    }
}

// The first call builds both databases, whichever variant asks for one.
const BenchHistory& history() {
    static const BenchHistory instance;
    return instance;
}

// The same search, counted and then read as one page, on an open connection.
void bare_search(SqliteConnection& connection) {
    // Count and page share one condition so that they see the same rows. Lowering both sides lets
    // NEEDLE match needle.
    const std::string condition =
        "(cloud_scope='' OR cloud_scope=?) AND instr(lower(content),lower(?))>0";
    SqliteStatement count;
    // A step returns 100 (SQLITE_ROW) when it has a row, which a COUNT query must deliver.
    if (!count.prepare(connection, ("SELECT COUNT(*) FROM clipboard WHERE " + condition).c_str()) ||
        !count.bind_text(1, "") || !count.bind_text(2, kQuery) || count.step() != 100) {
        std::abort();
    }
    benchmark::DoNotOptimize(count.column_int64(0));
    SqliteStatement select;
    const std::string sql = std::string("SELECT ") + kClipboardItemColumns +
                            " FROM clipboard WHERE " + condition +
                            " ORDER BY top_order DESC,time DESC,id DESC LIMIT 20 OFFSET 0";
    if (!select.prepare(connection, sql.c_str()) || !select.bind_text(1, "") ||
        !select.bind_text(2, kQuery)) {
        std::abort();
    }
    // Stepping to the end makes SQLite find and order the rows; their column values are not
    // fetched here.
    int rows = 0;
    while (select.step() == 100) ++rows;
    if (rows == 0) std::abort();
}

void BM_ClipboardSearchPage(benchmark::State& state) {
    const bool pinned = state.range(0) != 0;
    const fs::path& db = history().file(pinned);
    const ClipboardStore store(db, [] { return ClipboardAccountScope{"", "guest"}; });
    SqliteConnection connection;
    // Opened once before the loop, so opening it is not part of the bare time.
    if (!connection.open(db.string(), true, 0)) std::abort();
    double page_seconds = 0;
    double bare_seconds = 0;
    for (auto _ : state) {
        // Each iteration runs both searches back to back, so a slow phase of the machine tends to
        // touch both. Only the page time goes to SetIterationTime; with 6 ms for the page and 4 ms
        // for the bare search, the ratio is 1.5.
        const auto start = Clock::now();
        const ClipboardPage page = store.load_page({kQuery, 1, 0}, {});
        const auto paged = Clock::now();
        bare_search(connection);
        const auto bare = Clock::now();
        if (page.status != ClipboardStatus::ok || page.items.size() != 20) std::abort();
        const double page_time = std::chrono::duration<double>(paged - start).count();
        page_seconds += page_time;
        bare_seconds += std::chrono::duration<double>(bare - paged).count();
        state.SetIterationTime(page_time);
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["bare_us"] = bare_seconds / iterations * 1e6;
    state.counters["ratio"] = page_seconds / bare_seconds;
}

using Tesselink::Bench::p99;

// Each repetition contributes one mean, so p99 here is taken over ten values.
BENCHMARK(BM_ClipboardMegabyteRecordPage)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

BENCHMARK(BM_ClipboardMegabyteRecordStop)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

BENCHMARK(BM_ClipboardSearchPage)
    ->ArgName("pinned")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(20)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

}  // namespace
