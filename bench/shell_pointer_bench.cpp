// A pointer report through the shell link, from the extension's "motion" report on
// the toolbar to the Present that redraws its hover: the report's checks, the hit
// test, the default skin's toolbar composed again, the pixel conversion and the
// Present call arriving at the extension double on a private bus. Beside it, in the
// same run, a plain Peer.Ping round trip to the double on the same bus. Each run
// reports the report-to-Present time; the counters give median and p95 of both.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/shell_link_bench_support.h"
#include "display/shell/native_shell_surfaces.h"
#include "display/shell/shell_composition.h"
#include "display/shell/tests/shell_test_bus.h"
#include "skin/native_host_presentation.h"
#include "skin/tests/support/pinned_fonts.h"
#include "skin/tests/support/presentation_skins.h"
#include "skin/toolbar_frame_composition.h"
#include "tests/peers/shell_extension_double.h"

namespace {

using namespace Tesselink::Linux;
using Tesselink::Peers::ShellExtensionDouble;
using Clock = std::chrono::steady_clock;
namespace Fx = Tesselink::Skin::Fixtures;
using Tesselink::Linux::ShellTest::nihao_frame;

// The newest Present of the toolbar among the double's calls.
ShellExtensionDouble::Call newest_toolbar_present(const ShellExtensionDouble& shell) {
    const auto calls = shell.calls();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (it->method != "Present") continue;
        const auto doc = nlohmann::json::parse(it->description, nullptr, false);
        if (doc.is_object() && doc.value("role", std::string{}) == "toolbar") return *it;
    }
    std::abort();
}

void BM_ShellPointerToHoverPresent(benchmark::State& state) {
    if (Fx::pin_test_fonts().empty()) std::abort();
    ShellTest::PrivateSessionBus bus;
    if (!bus.start("/tmp/tesselink-shell-pointer-bench-")) std::abort();
    const std::string& address = bus.address();

    const auto skin = Fx::prepare_presented_skin(Fx::PresentedSkin::builtin_light);
    if (!skin) std::abort();
    NativeHostPresentation presentation = Fx::presentation_of(skin, 1.0);
    presentation.serial = 7;
    const auto publication = Tesselink::Bench::bench_publication(presentation);
    // One toolbar button and a spot of the toolbar that is none: the pointer moves
    // between the two, so every report changes the hover.
    const auto toolbar = compose_toolbar_frame(presentation, nihao_frame(), -1, -1, true,
                                               toolbar_state_of(NativeModeStatus{}));
    if (!toolbar || toolbar->hits.empty()) std::abort();
    const ToolbarHit& button = toolbar->hits.back();
    const double item_x = (button.left + button.right) / 2.0;
    const double item_y = (button.top + button.bottom) / 2.0;
    double gap_x = -1;
    for (std::int32_t x = 0; x < toolbar->width && gap_x < 0; ++x) {
        const auto y = static_cast<std::int32_t>(item_y);
        if (std::none_of(toolbar->hits.begin(), toolbar->hits.end(), [&](const ToolbarHit& h) {
                return x >= h.left && x < h.right && y >= h.top && y < h.bottom;
            })) {
            gap_x = x + 0.5;
        }
    }
    if (gap_x < 0) std::abort();

    std::vector<double> redraws;
    std::vector<double> pings;
    {
        ShellExtensionDouble shell(address);
        if (!shell.ok()) std::abort();
        shell.set_hello(ShellExtensionDouble::Answer::reply,
                        R"({"v":1,"instance":"00112233445566778899aabbccddeeff","scale":1.0})");
        shell.set_auto_reports(true);
        HostSkinPublicationStore store;
        store.store(publication);
        NativeShellSurfaces::Options options;
        options.toolbar_switch = true;
        std::atomic<bool> linked{false};
        NativeShellSurfaces backend(
            store,
            [&linked](const NativeSkinBackendEvent& event) {
                if (event.kind == NativeSkinBackendEvent::kDisplay) linked = true;
                return true;
            },
            std::move(options));
        if (!backend.start()) std::abort();
        // Staged once the link announced its displays, as the controller stages; the
        // pair is on screen once both Presents came.
        while (!linked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!backend.stage(publication, nihao_frame(), true, {})) std::abort();
        if (!shell.wait_for_calls(4, std::chrono::seconds(10))) std::abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

        Tesselink::Bench::PeerPing ping(address, shell.unique_name());
        bool on_item = false;
        for (auto _ : state) {
            on_item = !on_item;
            const nlohmann::json report = {
                {"event", "motion"}, {"x", on_item ? item_x : gap_x}, {"y", item_y}};
            const ShellExtensionDouble::Call shown = newest_toolbar_present(shell);
            // The redraw presents the candidate window, then the toolbar.
            const std::size_t target = shell.calls().size() + 2;
            const auto start = Clock::now();
            shell.emit_report(shown, "pointer", report.dump());
            if (!shell.wait_for_calls(target, std::chrono::seconds(10))) std::abort();
            const double took = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(took);
            redraws.push_back(took);

            ping.ping();
        }
        pings = ping.samples();
        backend.stop();
    }
    Tesselink::Bench::report_link_times(state, redraws, pings);
}

BENCHMARK(BM_ShellPointerToHoverPresent)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

}  // namespace
