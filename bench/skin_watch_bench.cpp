// The skin source's watch: from the rename of a watched file into place to
// the owner wake, beside a bare inotify watch of the same directory seeing
// the same rename, in the same run (median and p99 of each, in microseconds).
// Samples are a change spacing apart: sooner changes wait for it by design.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "skin/native_host_skin_source.h"
#include "skin/native_skin_wake.h"
#include "skin/resource_admission.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace Tesselink;
using Clock = std::chrono::steady_clock;

// With 60 samples, percentile picks index 29 for the median and 58 for p99, the second slowest.
constexpr int kSamples = 60;

// Counts wakes under the mutex, so that the benchmark can wait for a given total and misses none
// that came early.
struct SignalledWake : Linux::NativeSkinWake {
    bool wake() noexcept override {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        changed.notify_all();
        return true;
    }
    int seen() {
        std::lock_guard lock(mutex);
        return count;
    }
    // Takes a total since the start, not a number of further wakes, and returns at once if it has
    // been reached.
    void wait_for(int wanted) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return count >= wanted; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

// The file is written in one directory and renamed into another, so a watch on the target's
// directory sees a complete file arrive and none of the writing. The mode runs through 0, 1 and 2,
// which makes each round's content differ from the last.
void place(const fs::path& scratch, const fs::path& target, int round) {
    const fs::path next = scratch / "next";
    (void)Testing::write_file(next, "[Appearance]\nThemeMode=" + std::to_string(round % 3) + "\n");
    fs::rename(next, target);
}

// Takes its own copy to sort and rounds the position down. It needs at least one value.
double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[at];
}

double micros(Clock::duration elapsed) {
    return std::chrono::duration<double, std::micro>(elapsed).count();
}

void BM_SkinWatchWriteToWake(benchmark::State& state) {
    Testing::TempDir temp("skin-watch-bench");
    const fs::path data = temp.path() / "data";
    const fs::path scratch = temp.path() / "scratch";
    fs::create_directories(data);
    fs::create_directories(scratch);
    const fs::path appearance = data / Linux::kAppearanceFileName;

    auto wake = std::make_shared<SignalledWake>();
    Linux::NativeHostSkinSource::Options options;
    options.preferences_path = (data / "config.ini").string();
    options.locations.directories = {temp.path() / "skin"};
    options.admission = std::make_shared<Skin::ResourceAdmission>(1u << 30);
    Linux::NativeHostSkinSource source(std::move(options), wake);
    if (!source.start_watching()) {
        state.SkipWithError("no watch");
        return;
    }
    wake->wait_for(1);  // the first menu scan

    // Non-blocking so that the draining loop below ends once the queue is empty; the waiting is
    // left to poll.
    const int bare = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const fs::path bare_dir = temp.path() / "bare";
    fs::create_directories(bare_dir);
    (void)::inotify_add_watch(bare, bare_dir.c_str(), 0xFCC);

    std::vector<double> watched;
    std::vector<double> plain;
    int round = 0;
    for (auto _ : state) {
        watched.clear();
        plain.clear();
        for (int i = 0; i < kSamples; ++i) {
            // Has to be read before the file is placed, or a fast wake would be counted as an old
            // one.
            const int wakes = wake->seen();
            // Starts before the write, as the bare sample's clock does, so both include the same
            // cost of writing and renaming.
            const auto began = Clock::now();
            place(scratch, appearance, ++round);
            wake->wait_for(wakes + 1);
            watched.push_back(micros(Clock::now() - began));
            // Waits for this round's second wake outside the measured span. Left pending, it could
            // end the next sample before that sample's own change was noticed.
            wake->wait_for(wakes + 2);  // the publication after the rebuild

            const auto bare_began = Clock::now();
            // Uses the round number unchanged, so the bare watch gets the same content as the
            // watched file just did.
            place(scratch, bare_dir / "file.ini", round);
            pollfd fd{bare, POLLIN, 0};
            (void)::poll(&fd, 1, -1);
            alignas(inotify_event) char buffer[8192];
            // Empties the queue, since a leftover event would make the next poll return before its
            // own rename.
            while (::read(bare, buffer, sizeof buffer) > 0) {
            }
            plain.push_back(micros(Clock::now() - bare_began));
            std::this_thread::sleep_for(std::chrono::milliseconds(Linux::kSkinChangeSpacingMs));
        }
    }
    ::close(bare);
    // These counters are the result. The time the library itself reports covers the whole pass,
    // including the sleeps between samples.
    state.counters["wake_median_us"] = percentile(watched, 0.5);
    state.counters["wake_p99_us"] = percentile(watched, 0.99);
    state.counters["bare_median_us"] = percentile(plain, 0.5);
    state.counters["bare_p99_us"] = percentile(plain, 0.99);
}
// A single iteration is enough, because it takes all the samples itself.
BENCHMARK(BM_SkinWatchWriteToWake)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
