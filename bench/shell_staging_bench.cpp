// A present through the shell link, from the port call to the candidate's "applied"
// report: the default skin's composition of the "nihao" frame, the pixel conversion,
// the Present call to the extension double on a private bus and its report back.
// Beside it, in the same run, a plain Peer.Ping round trip to the double on the same
// bus. Each run reports the present time; the counters give median and p95 of both.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/shell_link_bench_support.h"
#include "display/shell/native_shell_surfaces.h"
#include "display/shell/tests/shell_test_bus.h"
#include "skin/native_host_presentation.h"
#include "skin/tests/support/pinned_fonts.h"
#include "skin/tests/support/presentation_skins.h"
#include "tests/peers/shell_extension_double.h"

namespace {

using namespace Tesselink::Linux;
using Tesselink::Peers::ShellExtensionDouble;
using Clock = std::chrono::steady_clock;
using Tesselink::Linux::ShellTest::nihao_frame;

// Counts the candidate's presented events.
class Presented {
public:
    NativeShellSurfaces::Sink sink() {
        return [this](NativeSkinBackendEvent event) {
            if (event.kind == NativeSkinBackendEvent::kApplied && event.role == 0) {
                std::lock_guard lock(mutex_);
                ++count_;
                changed_.notify_all();
            }
            return true;
        };
    }
    [[nodiscard]] std::uint64_t count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    [[nodiscard]] bool wait_for(std::uint64_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t count_ = 0;
};

void BM_ShellPresentToApplied(benchmark::State& state) {
    if (Tesselink::Skin::Fixtures::pin_test_fonts().empty()) std::abort();
    ShellTest::PrivateSessionBus bus;
    if (!bus.start("/tmp/tesselink-shell-bench-")) std::abort();
    const std::string& address = bus.address();

    const auto skin = Tesselink::Skin::Fixtures::prepare_presented_skin(
        Tesselink::Skin::Fixtures::PresentedSkin::builtin_light);
    if (!skin) std::abort();
    const auto publication =
        Tesselink::Bench::bench_publication(Tesselink::Skin::Fixtures::presentation_of(skin, 1.0));

    std::vector<double> presents;
    std::vector<double> pings;
    {
        ShellExtensionDouble shell(address);
        if (!shell.ok()) std::abort();
        shell.set_hello(ShellExtensionDouble::Answer::reply,
                        R"({"v":1,"instance":"00112233445566778899aabbccddeeff","scale":1.0})");
        shell.set_auto_reports(true);
        HostSkinPublicationStore store;
        store.store(publication);
        Presented presented;
        NativeShellSurfaces backend(store, presented.sink(), {});
        if (!backend.start()) std::abort();
        while (shell.hello_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Staged until the link is up: the first accepted stage is shown.
        while (presented.count() == 0) {
            if (backend.stage(publication, nihao_frame(), true, {})) {
                (void)presented.wait_for(1);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }

        Tesselink::Bench::PeerPing ping(address, shell.unique_name());
        std::uint64_t revision = 1;
        for (auto _ : state) {
            const std::uint64_t target = presented.count() + 1;
            NativeInputFrame frame = nihao_frame();
            frame.highlight = static_cast<std::int32_t>(revision % 2);
            const auto start = Clock::now();
            backend.present(std::move(frame), true, {}, ++revision);
            if (!presented.wait_for(target)) std::abort();
            const double took = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(took);
            presents.push_back(took);

            ping.ping();
        }
        pings = ping.samples();
        backend.stop();
    }
    Tesselink::Bench::report_link_times(state, presents, pings);
}

BENCHMARK(BM_ShellPresentToApplied)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

}  // namespace
