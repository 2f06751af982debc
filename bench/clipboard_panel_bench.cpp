// One rebuild of the clipboard panel's frame for a full page (20 records, each with
// links, the first selected), beside copying the finished frame, which every host
// refresh does anyway. Each run reports the rebuild time and, as counters, the copy time
// and the ratio; repetitions give the median and the p99.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_statistics.h"
#include "panels/clipboard/native_clipboard_panel_impl.h"

namespace {

using Clock = std::chrono::steady_clock;
using Impl = Tesselink::Linux::NativeClipboardPanel::Impl;
namespace fs = std::filesystem;

// Sets the page fields directly, so no database query is involved. Ids run from 1 to 20, and every
// third record from the first is topped: i = 0, 3, ... 18, seven in all. The first two links of a
// record also occur in its text; the other two exist only in the list.
Tesselink::Linux::ClipboardPage full_page() {
    Tesselink::Linux::ClipboardPage page;
    page.status = Tesselink::Linux::ClipboardStatus::ok;
    page.history_enabled = true;
    page.page_count = 4;
    for (int i = 0; i < 20; ++i) {
        Tesselink::Linux::ClipboardItem item;
        item.id = i + 1;
        item.content = "第" + std::to_string(i) +
                       "条剪贴板记录，里面有链接 https://example.com/page/" + std::to_string(i) +
                       " 和 www.example.org/" + std::to_string(i) +
                       " 以及一段较长的说明文字，让预览折成两行显示。";
        item.links = {"https://example.com/page/" + std::to_string(i),
                      "www.example.org/" + std::to_string(i), "example.net", "mail@example.com"};
        item.topped = i % 3 == 0;
        page.items.push_back(std::move(item));
    }
    return page;
}

void BM_ClipboardPanelRebuildBesideFrameCopy(benchmark::State& state) {
    // mkdtemp replaces the XXXXXX in place, so the path needs a writable string and names the
    // directory only after the call.
    std::string pattern = (fs::temp_directory_path() / "tl-panel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const fs::path dir = pattern;
    {
        // This inner scope destroys the Impl before the directory that holds its database path is
        // removed.
        Tesselink::Linux::NativeClipboardPanel::Options options;
        options.database_path = dir / "history.db";
        options.account_source = [] {
            return Tesselink::Linux::ClipboardAccountScope{"", "guest"};
        };
        Impl impl(std::move(options));
        // The state is set by hand, so rebuild_view finds a tab, a listing and a selection to work
        // from.
        impl.frame.kind = Tesselink::Linux::PanelKind::kClipboard;
        impl.frame.panel_generation = 1;
        impl.frame.alive = Tesselink::Linux::make_shared_flag(true);
        impl.tab = 0;
        impl.listing = full_page();
        impl.selection = 0;

        double copy_seconds = 0;
        double rebuild_seconds = 0;
        for (auto _ : state) {
            // The middle reading ends the rebuild and starts the copy. With readings at 0, 300 and
            // 320 µs, the iteration counts as 300 µs, the copy as 20 µs, and the ratio comes to
            // 15. The copy is destroyed after the last reading, so its release is in neither
            // figure.
            const auto start = Clock::now();
            impl.rebuild_view();
            const auto middle = Clock::now();
            Tesselink::Linux::NativePanelFrame copy = impl.frame;
            benchmark::DoNotOptimize(copy);
            const auto end = Clock::now();
            state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
            rebuild_seconds += std::chrono::duration<double>(middle - start).count();
            copy_seconds += std::chrono::duration<double>(end - middle).count();
        }
        if (impl.frame.items.size() < 20) state.SkipWithError("the page was not built");
        const auto n = static_cast<double>(state.iterations());
        // Guards the divisions below against a run without iterations, where both sums are zero.
        if (n > 0 && copy_seconds > 0) {
            state.counters["copy_us"] = copy_seconds / n * 1e6;
            state.counters["ratio"] = rebuild_seconds / copy_seconds;
            state.counters["items"] = static_cast<double>(impl.frame.items.size());
        }
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

using Tesselink::Bench::p99;

// Each of the 20 repetitions yields one mean, and p99 is taken over those 20 means, not over
// single rebuilds.
BENCHMARK(BM_ClipboardPanelRebuildBesideFrameCopy)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(20)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

}  // namespace
