// A history copy on the shell link thread: connect a new clipboard client to the
// stand-in compositor and copy 4 KiB with copy_history, beside a bare
// libwayland-client connect plus one wl_display_roundtrip in the same run. The
// link thread blocks for the whole copy, so each run reports the copy time and,
// as counters, the bare time and the ratio; repetitions give the median.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <wayland-client.h>

#include "display/shell/native_wayland_clipboard.h"
#include "tests/peers/wayland_compositor_double.h"

namespace {

using Tesselink::Linux::NativeWaylandClipboard;
using Tesselink::Peers::WaylandCompositorDouble;
using Clock = std::chrono::steady_clock;

void bare_connect_and_roundtrip(const std::string& socket) {
    wl_display* display = wl_display_connect(socket.c_str());
    if (display == nullptr || wl_display_roundtrip(display) < 0) std::abort();
    wl_display_disconnect(display);
}

void BM_WaylandHistoryCopy(benchmark::State& state) {
    WaylandCompositorDouble compositor({});
    if (!compositor.ok()) std::abort();
    ::setenv("WAYLAND_DISPLAY", compositor.socket_path().c_str(), 1);
    ::unsetenv("WAYLAND_SOCKET");
    std::string text;
    while (text.size() < 4096) text += "剪贴板 history ";
    text.resize(4096);
    double copy_seconds = 0;
    double bare_seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        {
            NativeWaylandClipboard client;
            if (!client.connect() || !client.copy_history(text)) std::abort();
        }
        const auto copied = Clock::now();
        bare_connect_and_roundtrip(compositor.socket_path());
        const auto bare = Clock::now();
        const double copy_time = std::chrono::duration<double>(copied - start).count();
        copy_seconds += copy_time;
        bare_seconds += std::chrono::duration<double>(bare - copied).count();
        state.SetIterationTime(copy_time);
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["bare_us"] = bare_seconds / iterations * 1e6;
    state.counters["ratio"] = copy_seconds / bare_seconds;
}

BENCHMARK(BM_WaylandHistoryCopy)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace
