// The speech capsule's copy on one Xvfb: the whole hand-over to the display
// thread, SetSelectionOwner, the owner read back and the error-collecting round
// trip, beside a bare libxcb SetSelectionOwner + GetSelectionOwner on the same
// server in the same run. Counters give the median and p99 of single calls.
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_statistics.h"
#include "bench/bench_xvfb.h"
#include "speech/capsule/native_speech_desktop.h"

namespace {

using namespace Tesselink;
using Clock = std::chrono::steady_clock;

// Stores percentiles of the separately timed calls as counters, because the benchmark's own time
// is an average over all iterations, in which a few slow calls would disappear.
void report(benchmark::State& state, const std::vector<double>& micros) {
    state.counters["median_us"] = Bench::percentile(micros, 0.5);
    state.counters["p99_us"] = Bench::p99(micros);
}

void BM_CapsuleCopy(benchmark::State& state) {
    if (!Bench::use_xvfb()) return state.SkipWithError("Xvfb did not start");
    // Neither path exists, so no settings of the machine running the benchmark can be read from
    // them and change the result.
    Linux::Asr::NativeSpeechDesktop desktop("/nonexistent/settings.ini", "/nonexistent", {});
    const std::u16string text = u"语音输入的一段文本，复制到剪贴板";
    // One untimed copy comes first, so that work done just once does not land in the samples.
    if (!desktop.copy(text)) return state.SkipWithError("the first copy failed");
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!desktop.copy(text)) return state.SkipWithError("copy failed");
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report(state, micros);
}

void BM_RawSelectionOwnerRoundTrip(benchmark::State& state) {
    if (!Bench::use_xvfb()) return state.SkipWithError("Xvfb did not start");
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) {
        // xcb_connect returns a connection object even when it fails, and that object still has to
        // be released.
        xcb_disconnect(c);
        return state.SkipWithError("no connection");
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    // The window is never mapped; it exists to be the selection's owner.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    // 9 is the length of "CLIPBOARD", and the 0 before it lets the server create the atom if it
    // does not exist yet.
    auto* atom_reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
    // Without a reply the atom stays NONE; the server then rejects the requests, and the owner
    // check in the loop ends the benchmark.
    const xcb_atom_t clipboard =
        atom_reply != nullptr ? atom_reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(atom_reply);
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now();
        // This call merely queues a request. Waiting for the next reply sends both, and since the
        // server handles one connection's requests in order, the owner read back proves that the
        // change took effect.
        xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
        auto* owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
        if (owner == nullptr || owner->owner != window) {
            std::free(owner);
            xcb_disconnect(c);
            return state.SkipWithError("not the owner");
        }
        std::free(owner);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report(state, micros);
    xcb_disconnect(c);
}

BENCHMARK(BM_CapsuleCopy)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_RawSelectionOwnerRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
