// A skin switch as the controller sees it, from submit to the result's wake on
// the preparation worker, for the default skin, the glass skin and a fresh
// 40-image package, and the reuse path when only the stamp changes; the decode of
// the same 40 images alone is prepared_skin_bench's BM_DecodeTheSameFortyImages,
// in the same run. Then the menu preview of a package with its own
// picture and of one that has to be prepared and rendered.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "common/ini_document.h"
#include "skin/native_bitmaps.h"
#include "skin/native_host_skin_source.h"
#include "skin/native_skin_preparation_worker.h"
#include "skin/native_skin_wake.h"
#include "skin/prepared_skin.h"
#include "skin/resource_admission.h"
#include "skin/tests/support/image_writer.h"
#include "skin/tests/support/skin_package.h"
#include "skin/tests/support/status_bar_writer.h"

namespace {

using namespace Tesselink;
namespace Fx = Skin::Fixtures;

// run_previews uses this both as the file stem and as the id it asks for, so the two cannot drift
// apart.
constexpr char kPackageGuid[] = "0123456789ABCDEF0123456789ABCDEF";

// Built once and kept. The switch benchmarks copy it into a shared string before their timed loop
// starts.
const std::string& forty_image_container() {
    static const std::string bytes = Fx::forty_image_skin_package().container();
    return bytes;
}

// Hands out captures of one skin from memory and signals each wake.
class MemoryPort final : public Linux::NativeSkinSourceCapture {
public:
    MemoryPort(std::string guid, std::shared_ptr<std::string> package)
        : preferences_(std::make_shared<Storage::IniDocument>("[Skin]\nSkinGUID=" + guid + "\n",
                                                              Storage::IniUtf8Mode::replace)),
          package_(std::move(package)) {}
    // Touches no files: every capture shares the same preferences and package bytes, and only the
    // request's own fields differ. Time spent reading a package is therefore not part of a switch
    // here.
    Linux::NativeSkinCapture capture(const Linux::NativeSkinCaptureRequest& request) override {
        Linux::NativeSkinCapture made;
        made.preferences = preferences_;
        made.package_bytes = package_;
        made.candidate = request.candidate;
        made.toolbar = request.toolbar;
        made.stamp = request.stamp;
        made.admission = admission_;
        return made;
    }
    // Called by the worker when a result is ready. Counting wakes, rather than setting a flag,
    // keeps one that comes before anybody waits.
    void wake_owner() override {
        std::lock_guard lock(mutex_);
        ++wakes_;
        changed_.notify_all();
    }
    // Returns at once if the count has already passed `seen`. With seen = 3, a fourth wake that
    // came before this call is enough.
    void wait_beyond(int seen) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return wakes_ > seen; });
    }
    int wakes() {
        std::lock_guard lock(mutex_);
        return wakes_;
    }

private:
    std::shared_ptr<Storage::PreferenceSnapshot> preferences_;
    std::shared_ptr<std::string> package_;
    std::shared_ptr<Skin::ResourceAdmission> admission_ =
        std::make_shared<Skin::ResourceAdmission>(1u << 30);
    std::mutex mutex_;
    std::condition_variable changed_;
    int wakes_ = 0;
};

// Needs at least one value. The index is 99 hundredths of the count, rounded down and held within
// the list: 200 values give index 198, while 12 give 11, the largest.
double p99(const std::vector<double>& values) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
}

// One switch per iteration: submit, wait for the result, close it. With
// `reuse` the first result is made active and every later switch shares it.
void run_switches(benchmark::State& state, const std::string& guid,
                  std::shared_ptr<std::string> package, bool reuse) {
    auto port = std::make_shared<MemoryPort>(guid, std::move(package));
    // Declared after the port, so the worker is destroyed first and this function's hold on the
    // port outlasts it.
    Linux::NativeSkinPreparationWorker worker(Linux::kHostSkinResourcePolicy, port);
    std::uint64_t token = 0;
    // Returns whether a usable result came back. `accept` decides whether that result becomes the
    // active one.
    const auto one_switch = [&](bool accept) {
        Linux::NativeSkinCaptureRequest request;
        request.candidate = {"output-1", 1.0, 1, 1, 32};
        request.toolbar = request.candidate;
        // The token doubles as the stamp, so each request has a new stamp even though the skin
        // behind it is unchanged.
        request.stamp = ++token;
        // Has to be read before submit. The worker may finish very quickly, and a wake already
        // included in `seen` would leave the wait below without an end.
        const int seen = port->wakes();
        // A refused request leaves before the wait, since no wake could be counted on for it.
        if (!worker.submit(token, std::move(request))) return false;
        port->wait_beyond(seen);
        auto result = worker.take_result();
        // A result without a generation counts as a failure, and the transition below then gets
        // false even if the caller wanted to accept it.
        const bool ok = result && result->generation;
        (void)worker.request_transition(token, accept && ok);
        return ok;
    };
    // Runs before the timed loop, so the full first preparation is not measured. The loop passes
    // false throughout, which leaves this first result active for every later switch to share.
    if (reuse && !one_switch(true)) state.SkipWithError("first preparation failed");
    for (auto _ : state) {
        if (!one_switch(false)) state.SkipWithError("preparation failed");
    }
}

void BM_SkinSwitchDefault(benchmark::State& state) {
    run_switches(state, "", nullptr, false);
}
void BM_SkinSwitchGlass(benchmark::State& state) {
    run_switches(state, "builtin.glass.portable", nullptr, false);
}
void BM_SkinSwitchFortyImagePackage(benchmark::State& state) {
    run_switches(state, kPackageGuid, std::make_shared<std::string>(forty_image_container()),
                 false);
}
void BM_SkinSwitchReusingTheActivePackage(benchmark::State& state) {
    run_switches(state, kPackageGuid, std::make_shared<std::string>(forty_image_container()), true);
}

// Real time is used because the work happens on the worker's thread, which the CPU time of the
// waiting benchmark thread would miss. Each of the 12 repetitions averages 5 switches, and p99
// gets those 12 averages, so it reports the slowest repetition rather than the slowest single
// switch.
#define TESSELINK_SWITCH_BENCHMARK(name) \
    BENCHMARK(name)                      \
        ->Unit(benchmark::kMillisecond)  \
        ->UseRealTime()                  \
        ->Iterations(5)                  \
        ->Repetitions(12)                \
        ->ComputeStatistics("p99", p99)  \
        ->ReportAggregatesOnly(true)
TESSELINK_SWITCH_BENCHMARK(BM_SkinSwitchDefault);
TESSELINK_SWITCH_BENCHMARK(BM_SkinSwitchGlass);
TESSELINK_SWITCH_BENCHMARK(BM_SkinSwitchFortyImagePackage);
TESSELINK_SWITCH_BENCHMARK(BM_SkinSwitchReusingTheActivePackage);

// Previews come back as return values in run_previews, so nothing there waits for a wake.
struct QuietWake : Linux::NativeSkinWake {
    bool wake() noexcept override { return true; }
};

// A package whose backgrounds sit outside the preview ids, so that its preview
// has to be prepared and rendered.
std::string package_without_picture() {
    Fx::SkinPackage package;
    package.data(0, Fx::candidate_layout(20)).data(1, Fx::candidate_layout(21));
    std::vector<Fx::StatusBarWidgetSpec> widgets;
    // Eleven widgets in a row, 27 pixels apart. The last, i = 10, has code 48, x = 276 and image
    // 72; its 20 pixel icon ends at 296, inside the 302 pixel background.
    for (std::uint16_t i = 0; i < 11; ++i) {
        Fx::StatusBarWidgetSpec widget;
        widget.code = static_cast<std::uint16_t>(38 + i);
        widget.x = static_cast<std::int16_t>(6 + 27 * i);
        widget.y = 6;
        widget.images = {62u + i, 0, 0};
        widgets.push_back(widget);
    }
    Fx::StatusBarHeader header;
    // Refers to the 302 × 32 image added under id 22 below.
    header.background = 22;
    package.data(6, Fx::status_bar_record(header, widgets));
    package.image(20, Fx::solid_png(60, 40, 0xFFFFFFFF));
    package.image(21, Fx::solid_png(40, 60, 0xFFFFFFFF));
    package.image(22, Fx::solid_png(302, 32, 0xFFF0F0F0));
    // Covers the same eleven ids, 62 to 72, that the widgets refer to; a change to the widget
    // count has to be made here too.
    for (std::uint16_t icon = 62; icon <= 72; ++icon)
        package.image(icon, Fx::solid_png(20, 20, Fx::kPackageIconColour));
    return package.container();
}

void run_previews(benchmark::State& state, const std::string& bytes) {
    // mkdtemp replaces the X characters in place, so this has to be a writable string, and it
    // holds the real directory name only after the call succeeds.
    std::string pattern = (std::filesystem::temp_directory_path() / "skin-preview-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::filesystem::path root = pattern;
    // The stream is a temporary that closes at the end of this statement, so the whole package is
    // on disk before the source is created.
    std::ofstream(root / (std::string(kPackageGuid) + ".velskin"), std::ios::binary) << bytes;
    {
        // The inner scope ends the source before its directory is removed below.
        Linux::NativeHostSkinSource::Options options;
        options.preferences_path = (root / "config.ini").string();
        options.locations = {{}, {root}};
        options.package_byte_bound = 16u << 20;
        options.admission = std::make_shared<Skin::ResourceAdmission>(1u << 30);
        Linux::NativeHostSkinSource source(std::move(options), std::make_shared<QuietWake>());
        for (auto _ : state) {
            // The same source serves every pass, so anything it keeps between calls shows in the
            // result.
            auto picture = source.build_menu_preview(kPackageGuid, false);
            if (!picture) state.SkipWithError("no preview");
            benchmark::DoNotOptimize(picture);
        }
    }
    // With an error code, remove_all reports a failed cleanup there instead of throwing.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

void BM_MenuPreviewOfAPackagePicture(benchmark::State& state) {
    run_previews(state, forty_image_container());
}
void BM_MenuPreviewRenderedFromAPackage(benchmark::State& state) {
    run_previews(state, package_without_picture());
}
BENCHMARK(BM_MenuPreviewOfAPackagePicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MenuPreviewRenderedFromAPackage)->Unit(benchmark::kMillisecond);

}  // namespace
