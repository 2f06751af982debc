#include <benchmark/benchmark.h>

#include <deque>
#include <functional>
#include <mutex>

#include "speech/native_role_action_handoff.h"

namespace {

using namespace Tesselink::Linux::Asr;

// One submit from the display thread's side. Argument 1: the owner queue takes the
// direct task; 0: it refuses, and the action merges into its waiting slot. The posted
// tasks are dropped unrun every 64 submits, as a busy owner would leave them.
void BM_HandoffSubmit(benchmark::State& state) {
    const bool accepting = state.range(0) != 0;
    std::deque<std::function<void()>> queue;
    NativeRoleActionHandoff handoff(
        {[&](std::function<void()> task) {
             if (!accepting) return false;
             queue.push_back(std::move(task));
             return true;
         },
         [](const NativeRoleActionHandoff::Action&) {},
         [&](std::function<void()> task) { queue.push_back(std::move(task)); }, [] {}});
    std::size_t submits = 0;
    for (auto _ : state) {
        handoff.submit({1, 7, false, (submits & 1) != 0});
        if (++submits % 64 == 0) {
            state.PauseTiming();
            queue.clear();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_HandoffSubmit)->Arg(1)->Arg(0);

// The floor: one uncontended lock and unlock of a mutex.
void BM_BareMutexLockUnlock(benchmark::State& state) {
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareMutexLockUnlock);

}  // namespace
