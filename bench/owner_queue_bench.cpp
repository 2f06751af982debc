#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <thread>

#include "speech/role/owner_queue.h"

namespace {

using namespace Tesselink::Linux::Asr;
namespace asio = boost::asio;

// A role loop running on its own thread for the whole run.
struct RunningLoop {
    RunningLoop() : guard(asio::make_work_guard(io)), queue(io), thread([this] { io.run(); }) {}
    ~RunningLoop() {
        guard.reset();
        thread.join();
    }
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard;
    OwnerQueue queue;
    std::atomic<long> ran{0};
    std::thread thread;
};

RunningLoop& running_loop() {
    static RunningLoop loop;
    return loop;
}

// One post from each of four threads while the loop runs the tasks; refusals at
// the 128-task bound are counted. Budget: under 2 µs per post.
void BM_OwnerQueuePostFromFourThreads(benchmark::State& state) {
    RunningLoop& loop = running_loop();
    long refused = 0;
    for (auto _ : state) {
        if (!loop.queue.post([&loop] { loop.ran.fetch_add(1, std::memory_order_relaxed); })) {
            ++refused;
        }
    }
    state.counters["refused"] =
        benchmark::Counter(static_cast<double>(refused), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_OwnerQueuePostFromFourThreads)->Threads(4)->UseRealTime();

// The floor: a bare post to the same loop, without the bound or the flag.
void BM_BareAsioPostFromFourThreads(benchmark::State& state) {
    RunningLoop& loop = running_loop();
    for (auto _ : state) {
        asio::post(loop.io, [&loop] { loop.ran.fetch_add(1, std::memory_order_relaxed); });
    }
}
BENCHMARK(BM_BareAsioPostFromFourThreads)->Threads(4)->UseRealTime();

}  // namespace
