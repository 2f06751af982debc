// Symbol panel over the build's whole generated catalogue: one rebuild per
// keystroke while "arrow" and "xiao" are typed into the search box (each keystroke
// searches the catalogue anew), beside a plain substring scan of the same entries for
// the same prefixes in the same run; the counters give the median and the p99 of
// both. Goal: a p99 rebuild of at most 8 ms. Then the worker's first metrics pass,
// every tab, category and entry text measured in its four faces.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/dictionary_catalogue.h"
#include "panels/symbols/native_symbol_panel.h"
#include "panels/symbols/symbol_text_metrics.h"
#include "skin/tests/support/pinned_fonts.h"

namespace {

namespace fs = std::filesystem;
using namespace Tesselink;
using namespace Tesselink::Linux;
using Clock = std::chrono::steady_clock;

// Feeds text events to a real panel and times its answers. ReadyPanel opens the panel, sleeps
// until the wake callback fires and then polls the result in; the keystroke benchmark types
// growing prefixes into it and runs plain_scan over tabs loaded separately from the same paths.
// The metrics benchmark needs no panel and shares just load_tabs. The initialiser below pins the
// test fonts at program start, before text is measured.
const bool kFontsPinned = !Skin::Fixtures::pin_test_fonts().empty();

SymbolCatalogPaths built_paths() {
    const fs::path build(TESSELINK_BUILD_DIR);
    return {build / "dict" / Dictionaries::kSymbolFile, build / "data" / "symbol",
            fs::temp_directory_path() / "tesselink-bench-no-recent.ini"};
}

// Nearest-rank percentile: the rank is p times the count, rounded up and counted from 1. With 9
// values, p = 0.5 gives rank 5 (index 4) and p = 0.99 gives rank 9, the largest. The vector is
// taken by value so that sorting leaves the caller's order alone; it must not be empty.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    // Raising the rank to at least 1 keeps the subtraction from wrapping below zero when p is 0.
    return values[std::max<std::size_t>(rank, 1) - 1];
}

// A loaded panel: opened, its load and metrics applied.
struct ReadyPanel {
    ReadyPanel() {
        const SymbolCatalogPaths paths = built_paths();
        NativeSymbolPanel::Options options;
        options.dictionary_path = paths.dictionary_file;
        options.data_dir = paths.data_directory;
        options.recent_path = paths.recent_file;
        // The callback captures this, so a ReadyPanel has to stay at one address for as long as
        // its panel lives.
        options.on_wake = [this] {
            {
                // The count changes under the mutex, so a wake cannot slip in between the waiter's
                // test of the count and its sleep.
                std::lock_guard lock(mutex);
                ++wakes;
            }
            woken.notify_all();
        };
        panel = std::make_unique<NativeSymbolPanel>(std::move(options));
        panel->open(1, make_shared_flag(true), false, 0, 0, 1.0, 0);
        std::unique_lock lock(mutex);
        // The predicate also covers a wake that came before the wait began; after 60 seconds the
        // wait gives up.
        woken.wait_for(lock, std::chrono::seconds(60), [this] { return wakes > 0; });
        // Released before polling, so that a further wake callback can take the mutex meanwhile.
        lock.unlock();
        // The order matters: poll() applies what the worker finished, and the view is looked at
        // after that.
        ready = panel->poll() && !panel->is_busy() && panel->view().input_field;
    }

    NativePanelAction type(const std::string& text) {
        NativePanelEvent event;
        event.kind = NativePanelEvent::kTextChanged;
        // Generation and revision are read afresh for each event, so that it names the view the
        // panel shows at that moment.
        event.panel_generation = panel->view().panel_generation;
        event.panel_revision = panel->view().panel_revision;
        event.text = text;
        return panel->handle_event(event);
    }

    std::mutex mutex;
    std::condition_variable woken;
    int wakes = 0;
    // Declared after the mutex, condition variable and counter, so it is destroyed before them and
    // its callback never outlives what it uses.
    std::unique_ptr<NativeSymbolPanel> panel;
    bool ready = false;
};

// The same entries as the panel searches, held as they are (no lowering).
std::vector<UI::SymbolTab> load_tabs() {
    auto catalog = make_symbol_catalog(built_paths());
    // A failed load becomes an empty list, which both benchmarks test for before they run.
    if (!catalog->load()) return {};
    return catalog->contents();
}

std::size_t plain_scan(const std::vector<UI::SymbolTab>& tabs, const std::string& needle) {
    std::size_t matches = 0;
    // Covers the first three tabs at most; the minimum guards a catalogue with fewer.
    for (std::size_t t = 0; t < std::min<std::size_t>(tabs.size(), 3); ++t) {
        for (const UI::SymbolCategory& category : tabs[t].categories) {
            for (const UI::SymbolEntry& entry : category.entries) {
                // The alternatives are joined, so an entry that matches in several fields is
                // counted once.
                if (entry.text.find(needle) != std::string::npos ||
                    entry.name.find(needle) != std::string::npos ||
                    entry.keywords.find(needle) != std::string::npos) {
                    ++matches;
                }
            }
        }
    }
    return matches;
}

void BM_SymbolPanelRebuildPerKeystroke(benchmark::State& state) {
    // Static because the library may call this function several times while it settles the
    // iteration count; the panel and tabs are then loaded once.
    static ReadyPanel ready;
    static const std::vector<UI::SymbolTab> tabs = load_tabs();
    if (!ready.ready || tabs.empty()) {
        state.SkipWithError("symbol data missing: build the symbol_data target");
        return;
    }
    std::vector<double> rebuild_us;
    std::vector<double> scan_us;
    for (auto _ : state) {
        // The box is cleared before each word, outside the clock readings. "arrow" then gives five
        // samples and "xiao" four, so one iteration adds nine to each vector.
        for (const std::string word : {"arrow", "xiao"}) {
            (void)ready.type("");
            for (std::size_t n = 1; n <= word.size(); ++n) {
                const std::string prefix = word.substr(0, n);
                const auto start = Clock::now();
                benchmark::DoNotOptimize(ready.type(prefix));
                const auto typed = Clock::now();
                benchmark::DoNotOptimize(plain_scan(tabs, prefix));
                const auto scanned = Clock::now();
                rebuild_us.push_back(
                    std::chrono::duration<double, std::micro>(typed - start).count());
                scan_us.push_back(
                    std::chrono::duration<double, std::micro>(scanned - typed).count());
            }
        }
    }
    state.counters["rebuild_median_us"] = percentile(rebuild_us, 0.5);
    state.counters["rebuild_p99_us"] = percentile(rebuild_us, 0.99);
    state.counters["scan_median_us"] = percentile(scan_us, 0.5);
    state.counters["scan_p99_us"] = percentile(scan_us, 0.99);
    // A ratio of medians, so a few slow outliers on either side hardly move it.
    state.counters["rebuild_per_scan"] = percentile(rebuild_us, 0.5) / percentile(scan_us, 0.5);
}
BENCHMARK(BM_SymbolPanelRebuildPerKeystroke)->Unit(benchmark::kMillisecond);

void BM_SymbolMetricsFirstPass(benchmark::State& state) {
    static const std::vector<UI::SymbolTab> tabs = load_tabs();
    if (tabs.empty()) {
        state.SkipWithError("symbol data missing: build the symbol_data target");
        return;
    }
    std::size_t texts = 0;
    for (auto _ : state) {
        const auto metrics = measure_symbol_texts(tabs, nullptr);
        // Kept outside the loop so that the number of measured widths can be reported after it.
        texts = metrics->widths.size();
        benchmark::DoNotOptimize(metrics.get());
    }
    state.counters["texts"] = static_cast<double>(texts);
}
BENCHMARK(BM_SymbolMetricsFirstPass)->Unit(benchmark::kMillisecond);

}  // namespace
