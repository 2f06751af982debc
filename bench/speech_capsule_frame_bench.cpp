// The speech capsule's frame on one Xvfb: a presentation handed to the display
// thread until its frame is on screen (composition, PutImage and the flush), in
// the default and the glass look, beside a bare PutImage of the same 280 × 112
// pixels with a round trip on the same server in the same run. Counters give the
// median and p99 of single frames; "static_repaints" counts the frames a glass
// capsule in its still finishing phase painted by itself afterwards (goal 0).
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_statistics.h"
#include "bench/bench_xvfb.h"
#include "speech/capsule/native_speech_desktop.h"

namespace {

using namespace Tesselink;
using Clock = std::chrono::steady_clock;
using Linux::Asr::NativeSpeechDesktop;

void report(benchmark::State& state, const std::vector<double>& micros) {
    state.counters["median_us"] = Bench::percentile(micros, 0.5);
    state.counters["p99_us"] = Bench::p99(micros);
}

// The host's preferences choosing the glass skin, or none.
std::filesystem::path config(bool glass) {
    const auto dir = std::filesystem::temp_directory_path() / "tesselink-capsule-bench" / "config";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "settings.ini")
        << (glass ? "[Skin]\nSkinGUID=builtin.glass.portable\n" : "[Skin]\nSkinGUID=\n");
    return dir / "settings.ini";
}

bool wait_for_frame(NativeSpeechDesktop& desktop, std::uint64_t frames) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (desktop.diagnostics().frames <= frames) {
        if (Clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

void BM_CapsuleRenderFrame(benchmark::State& state) {
    if (!Bench::use_xvfb()) return state.SkipWithError("Xvfb did not start");
    const bool glass = state.range(0) != 0;
    NativeSpeechDesktop desktop(config(glass), "/nonexistent", {});
    Asr::SpeechPresentation shown;
    // Finishing: the glass body is whole at once and does not animate.
    shown.snapshot.phase = Linux::Asr::OfflinePhase::completed;
    std::uint64_t round = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        shown.stamp = {1, ++round};
        shown.snapshot.id = round;
        const std::uint64_t frames = desktop.diagnostics().frames;
        const auto start = Clock::now();
        if (!desktop.present(shown) || !wait_for_frame(desktop, frames)) {
            return state.SkipWithError("no frame");
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report(state, micros);
    if (glass) {
        const std::uint64_t frames = desktop.diagnostics().frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        state.counters["static_repaints"] = double(desktop.diagnostics().frames - frames);
    }
}

void BM_RawPutImage(benchmark::State& state) {
    if (!Bench::use_xvfb()) return state.SkipWithError("Xvfb did not start");
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) {
        xcb_disconnect(c);
        return state.SkipWithError("no connection");
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 280, 112, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(c, window);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    const std::vector<std::uint8_t> pixels(280 * 112 * 4, 0x80);
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now();
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, 280, 112, 0, 0, 0,
                      screen->root_depth, std::uint32_t(pixels.size()), pixels.data());
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report(state, micros);
    xcb_disconnect(c);
}

}  // namespace

BENCHMARK(BM_CapsuleRenderFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_RawPutImage)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
