// The real TesselinkHost from exec to its "READY=1" notification: on a fresh
// data root (nothing made yet) and started again on the same data root, each
// host stopped with SIGTERM before the next starts. Reported: the median and
// p99 of each over the rounds.
//
// TESSELINK_BENCH_HOST_EXECUTABLE, when set, is the host to start instead of
// this build's (for instance another build's, to compare in one sitting).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_statistics.h"
#include "tests/peers/front_end_peer_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string host_executable() {
    const char* chosen = std::getenv("TESSELINK_BENCH_HOST_EXECUTABLE");
    return chosen != nullptr && chosen[0] != '\0' ? chosen : TESSELINK_HOST_EXECUTABLE;
}

// Milliseconds from starting the host in `home` to its readiness; negative
// when it never said so. The host is stopped before returning.
double start_to_ready_ms(const Tesselink::Bench::PrivateHome& home, const std::string& name) {
    const Tesselink::Bench::NotifySocket notify(home.root() + "/" + name);
    const auto started = Clock::now();
    Tesselink::Peers::FrontEndPeerProcess host(host_executable(), {"--graphical-session"});
    const bool ready = notify.wait_ready(30s);
    const double elapsed =
        std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    // A host whose exec failed has no pid: kill(-1) would stop every process.
    if (host.pid() > 0) ::kill(host.pid(), SIGTERM);
    (void)host.wait_exit(10s);
    return ready ? elapsed : -1;
}

// Argument: the rounds, each a fresh data root and one restart on it.
void BM_HostStartToReady(benchmark::State& state) {
    const auto rounds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<double> fresh;
        std::vector<double> restart;
        for (int round = 0; round < rounds; ++round) {
            const Tesselink::Bench::PrivateHome home;
            const double first = start_to_ready_ms(home, "notify-fresh");
            const double again = start_to_ready_ms(home, "notify-restart");
            if (first < 0 || again < 0) {
                state.SkipWithError("the host never notified readiness");
                return;
            }
            fresh.push_back(first);
            restart.push_back(again);
        }
        state.counters["fresh_median_ms"] = Tesselink::Bench::percentile(fresh, 0.5);
        state.counters["fresh_p99_ms"] = Tesselink::Bench::p99(fresh);
        state.counters["restart_median_ms"] = Tesselink::Bench::percentile(restart, 0.5);
        state.counters["restart_p99_ms"] = Tesselink::Bench::p99(restart);
    }
}
BENCHMARK(BM_HostStartToReady)
    ->ArgName("rounds")
    ->Arg(20)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
