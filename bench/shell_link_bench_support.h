#pragma once

// What the shell link's benchmarks share: the default skin's publication they
// present, the plain Peer.Ping round trip measured beside each run, and the
// counters both report.

#include <benchmark/benchmark.h>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "display/shell/native_shell_surfaces.h"
#include "skin/native_host_presentation.h"

namespace Tesselink::Bench {

inline double percentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[at];
}

// Generation 7 of `presentation`, both surfaces at epoch 1, scale 1.
inline std::shared_ptr<Linux::HostSkinPublication> bench_publication(
    Linux::NativeHostPresentation presentation) {
    auto publication = std::make_shared<Linux::HostSkinPublication>();
    publication->generation = 7;
    publication->token = 1007;
    publication->presentation =
        std::make_shared<const Linux::NativeHostPresentation>(std::move(presentation));
    for (Linux::NativeSurfaceTarget* target :
         {&publication->surfaces.candidate, &publication->surfaces.toolbar}) {
        target->epoch = 1;
        target->revision = 1;
        target->scale = 1.0;
    }
    return publication;
}

// Peer.Ping round trips to `peer` on the bus at `address`, from a client of their
// own; aborts when the bus or a call fails.
class PeerPing {
public:
    PeerPing(const std::string& address, std::string peer) : peer_(std::move(peer)) {
        if (sd_bus_new(&client_) < 0 || sd_bus_set_address(client_, address.c_str()) < 0 ||
            sd_bus_set_bus_client(client_, 1) < 0 || sd_bus_start(client_) < 0) {
            std::abort();
        }
    }
    PeerPing(const PeerPing&) = delete;
    PeerPing& operator=(const PeerPing&) = delete;
    ~PeerPing() { sd_bus_flush_close_unref(client_); }

    // One round trip, its time kept among the samples.
    void ping() {
        const auto start = std::chrono::steady_clock::now();
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_call_method(client_, peer_.c_str(), "/", "org.freedesktop.DBus.Peer",
                                         "Ping", &error, nullptr, "");
        sd_bus_error_free(&error);
        if (r < 0) std::abort();
        samples_.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    [[nodiscard]] const std::vector<double>& samples() const { return samples_; }

private:
    sd_bus* client_ = nullptr;
    std::string peer_;
    std::vector<double> samples_;
};

// Median and p95 of the measured runs and of the pings beside them, in ms.
inline void report_link_times(benchmark::State& state, const std::vector<double>& runs,
                              const std::vector<double>& pings) {
    state.counters["median_ms"] = percentile(runs, 0.5) * 1e3;
    state.counters["p95_ms"] = percentile(runs, 0.95) * 1e3;
    state.counters["ping_median_ms"] = percentile(pings, 0.5) * 1e3;
    state.counters["ping_p95_ms"] = percentile(pings, 0.95) * 1e3;
}

}  // namespace Tesselink::Bench
