// The offline session's control thread: Control::post to the start of the job, beside
// a plain eventfd ping between two threads in the same run. Both report the median and
// the 99th percentile in microseconds.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_statistics.h"
#include "speech/offline/offline_threads.h"

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// The figures come from the collected samples and not from the library's time per iteration, which
// also includes resetting the atomics and storing the sample.
void report(benchmark::State& state, const std::vector<double>& latencies) {
    state.counters["median_us"] = Tesselink::Bench::percentile(latencies, 0.5);
    state.counters["p99_us"] = Tesselink::Bench::p99(latencies);
}

// The job stamps its own start time, so a sample ends when the job begins and not when the
// spinning thread notices it.
void BM_OfflineControlPostToJobStart(benchmark::State& state) {
    using namespace Tesselink::Linux::Asr::OfflineThreads;
    Control control(std::make_shared<Signal>());
    control.start([] {});
    std::vector<double> latencies;
    for (auto _ : state) {
        // The job holds references to these locals, so a pass may not end before the job has set
        // started, which is its last access to them.
        std::atomic<bool> started{false};
        Clock::time_point began{};
        std::atomic<std::int64_t> start_ticks{0};
        began = Clock::now();
        if (!control.post([&] {
                start_ticks.store(Clock::now().time_since_epoch().count());
                started.store(true, std::memory_order_release);
            })) {
            // Leaves before the wait below, which would spin forever on a job that was not
            // accepted.
            state.SkipWithError("post refused");
            break;
        }
        // The acquire pairs with the job's release store, which makes start_ticks visible once
        // started reads true.
        while (!started.load(std::memory_order_acquire)) {
        }
        latencies.push_back(micros(Clock::time_point(Clock::duration(start_ticks.load())) - began));
    }
    control.stop();
    report(state, latencies);
}
// With 20,000 samples, about 200 lie above the 99th percentile.
BENCHMARK(BM_OfflineControlPostToJobStart)->Iterations(20000);

void BM_PlainEventfdPing(benchmark::State& state) {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::atomic<std::int64_t> woke_ticks{0};
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        pollfd wait{fd, POLLIN, 0};
        // poll has no timeout, so the thread looks at stop only after a write to the eventfd or a
        // failed poll such as an interrupted one.
        while (!stop.load()) {
            if (::poll(&wait, 1, -1) <= 0) continue;
            std::uint64_t value = 0;
            // Reading resets the eventfd counter to zero, so the next poll sleeps until the next
            // write.
            if (::read(fd, &value, sizeof value) == sizeof value) {
                woke_ticks.store(Clock::now().time_since_epoch().count(),
                                 std::memory_order_release);
            }
        }
    });
    std::vector<double> latencies;
    for (auto _ : state) {
        // Zero means not woken yet. It is stored before the write, or it could wipe out the
        // waiter's new stamp.
        woke_ticks.store(0);
        const Clock::time_point began = Clock::now();
        const std::uint64_t one = 1;
        if (::write(fd, &one, sizeof one) != sizeof one) {
            state.SkipWithError("eventfd write failed");
            // A break and not a return: the waiter must still be joined, since destroying a
            // joinable std::thread ends the process.
            break;
        }
        std::int64_t ticks = 0;
        while ((ticks = woke_ticks.load(std::memory_order_acquire)) == 0) {
        }
        latencies.push_back(micros(Clock::time_point(Clock::duration(ticks)) - began));
    }
    // stop is set before the last write. The other way round, the waiter could consume the write,
    // still see false and sleep in poll for good, and join would hang.
    stop.store(true);
    const std::uint64_t one = 1;
    (void)::write(fd, &one, sizeof one);
    waiter.join();
    ::close(fd);
    report(state, latencies);
}
BENCHMARK(BM_PlainEventfdPing)->Iterations(20000);

}  // namespace
