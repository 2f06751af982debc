// A present through the shell link, from the port call to the candidate's "applied"
// report: the default skin's composition of the "nihao" frame, the pixel conversion,
// the Present call to the extension double on a private bus and its report back.
// Beside it, in the same run, a plain Peer.Ping round trip to the double on the same
// bus. Each run reports the present time; the counters give median and p95 of both.

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "display/shell/native_shell_surfaces.h"
#include "skin/native_host_presentation.h"
#include "skin/tests/support/pinned_fonts.h"
#include "skin/tests/support/presentation_skins.h"
#include "tests/peers/child_process.h"
#include "tests/peers/shell_extension_double.h"

namespace {

using namespace Tesselink::Linux;
using Tesselink::Peers::ShellExtensionDouble;
using Clock = std::chrono::steady_clock;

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

NativeInputFrame nihao_frame() {
    NativeInputFrame frame;
    frame.preedit = u"nihao";
    frame.caret = 5;
    frame.candidate_texts = {u"你好", u"拟好", u"你", u"尼", u"泥"};
    frame.shown = true;
    frame.session_counter = 3;
    frame.revision = NativeRevision::from_value(1);
    frame.caret_anchor.valid = 1;
    frame.caret_anchor.left = 100;
    frame.caret_anchor.top = 200;
    frame.caret_anchor.right = 101;
    frame.caret_anchor.bottom = 220;
    frame.caret_anchor.scale = 1.0;
    return frame;
}

double percentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[at];
}

void BM_ShellPresentToApplied(benchmark::State& state) {
    if (Tesselink::Skin::Fixtures::pin_test_fonts().empty()) std::abort();
    char pattern[] = "/tmp/tesselink-shell-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    const std::filesystem::path dir = pattern;
    Tesselink::Peers::ChildProcess bus;
    const auto address = Tesselink::Peers::start_and_read(
        bus, {"dbus-daemon", "--session", "--nofork", "--print-address={fd}",
              "--address=unix:path=" + (dir / "bus").string()});
    if (!address) std::abort();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);

    const auto skin = Tesselink::Skin::Fixtures::prepare_presented_skin(
        Tesselink::Skin::Fixtures::PresentedSkin::builtin_light);
    if (!skin) std::abort();
    auto publication = std::make_shared<HostSkinPublication>();
    publication->generation = 7;
    publication->token = 1007;
    publication->presentation = std::make_shared<const NativeHostPresentation>(
        Tesselink::Skin::Fixtures::presentation_of(skin, 1.0));
    for (NativeSurfaceTarget* target :
         {&publication->surfaces.candidate, &publication->surfaces.toolbar}) {
        target->epoch = 1;
        target->revision = 1;
        target->scale = 1.0;
    }

    double ping_median = 0;
    double ping_p95 = 0;
    std::vector<double> presents;
    {
        ShellExtensionDouble shell(*address);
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

        sd_bus* client = nullptr;
        if (sd_bus_new(&client) < 0 || sd_bus_set_address(client, address->c_str()) < 0 ||
            sd_bus_set_bus_client(client, 1) < 0 || sd_bus_start(client) < 0) {
            std::abort();
        }
        const std::string peer = shell.unique_name();
        std::vector<double> pings;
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

            const auto ping_start = Clock::now();
            sd_bus_error error = SD_BUS_ERROR_NULL;
            const int r = sd_bus_call_method(client, peer.c_str(), "/", "org.freedesktop.DBus.Peer",
                                             "Ping", &error, nullptr, "");
            sd_bus_error_free(&error);
            if (r < 0) std::abort();
            pings.push_back(std::chrono::duration<double>(Clock::now() - ping_start).count());
        }
        ping_median = percentile(pings, 0.5);
        ping_p95 = percentile(pings, 0.95);
        sd_bus_flush_close_unref(client);
        backend.stop();
    }
    state.counters["median_ms"] = percentile(presents, 0.5) * 1e3;
    state.counters["p95_ms"] = percentile(presents, 0.95) * 1e3;
    state.counters["ping_median_ms"] = ping_median * 1e3;
    state.counters["ping_p95_ms"] = ping_p95 * 1e3;
    bus.stop();
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_ShellPresentToApplied)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

}  // namespace
