// Offline rounds: the punctuation mode over 4,096 and 131,072 units beside a copy of
// the same text (goals: under 0.1 ms and under 5 ms); and begin until the capture job
// is queued, with the editor side answering at once, beside an empty owner-loop task
// in the same run. Latencies as the median and the 99th percentile in microseconds.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_statistics.h"
#include "speech/offline/offline_session_state.h"
#include "speech/offline/result_text.h"
#include "speech/offline/tests/offline_test_support.h"

namespace {

using namespace Tesselink::Linux::Asr;
using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void report(benchmark::State& state, const std::vector<double>& latencies) {
    state.counters["median_us"] = Tesselink::Bench::percentile(latencies, 0.5);
    state.counters["p99_us"] = Tesselink::Bench::p99(latencies);
}

// Recognised text as it comes: han, latin words, digits and punctuation mixed.
std::u16string recognised_text(std::size_t units) {
    const std::u16string piece = u"今天下午三点开会，version 2.5 的 don't 测试。";
    std::u16string text;
    while (text.size() < units) text += piece;
    text.resize(units);
    return text;
}

void BM_FormatResultText(benchmark::State& state) {
    const std::u16string text = recognised_text(static_cast<std::size_t>(state.range(0)));
    const SpeechUnicode unicode;
    for (auto _ : state) {
        ShapedText shaped = format_result_text(unicode, text, text.size() / 2, 3, false);
        benchmark::DoNotOptimize(shaped);
    }
}
BENCHMARK(BM_FormatResultText)->Arg(4096)->Arg(131072)->Unit(benchmark::kMicrosecond);

void BM_CopyResultText(benchmark::State& state) {
    const std::u16string text = recognised_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::u16string copy = text;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyResultText)->Arg(4096)->Arg(131072)->Unit(benchmark::kMicrosecond);

void BM_OfflineBeginToCaptureQueued(benchmark::State& state) {
    using namespace Tesselink::Asr;
    OfflineTesting::OwnerLoop loop;
    std::shared_ptr<OfflineSession::State> shared;
    std::atomic<std::int64_t> queued_at{0};
    OfflineSessionSeams seams;
    // The capture path is not part of the measure: a queued round stays queued (else
    // the capture pump takes it before the hook could see it), is noted and let go.
    seams.open_captures = false;
    seams.after_batch = [&shared, &queued_at] {
        if (!shared || shared->queued_captures.empty()) return;
        shared->queued_captures.clear();
        queued_at.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    };
    auto session = loop.run([&] {
        OfflineSessionPorts ports = loop.ports();
        ports.publish = nullptr;
        // The editor side answers on the owner loop, as the real exchange does.
        ports.interaction.exchange = [post = ports.post](
                                         const InteractionRequest&,
                                         std::function<void(const InteractionResult&)> reply) {
            (void)post([reply = std::move(reply)] {
                InteractionResult result;
                result.ok = true;
                reply(result);
            });
        };
        return std::make_unique<OfflineSession>(std::move(ports), seams);
    });
    shared = session->state();
    std::vector<double> latencies;
    for (auto _ : state) {
        queued_at.store(0);
        const Clock::time_point began = Clock::now();
        const std::uint64_t id = loop.run([&] {
            OfflineSettings settings;
            settings.model_directory = "/bench-model";
            return session->begin(std::move(settings));
        });
        if (id == 0) {
            state.SkipWithError("begin refused");
            break;
        }
        std::int64_t at = 0;
        const Clock::time_point deadline = began + std::chrono::seconds(10);
        while ((at = queued_at.load(std::memory_order_acquire)) == 0 && Clock::now() < deadline) {
        }
        if (at == 0) {
            state.SkipWithError("the round's capture was never queued");
            break;
        }
        latencies.push_back(micros(Clock::time_point(Clock::duration(at)) - began));
        loop.run([&] {
            const auto round = shared->find_round(id);
            session->cancel(id);
            if (round) shared->mark_ended(round, true, true);
        });
        loop.settle();
    }
    loop.run([&] { session.reset(); });
    report(state, latencies);
}
BENCHMARK(BM_OfflineBeginToCaptureQueued)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_EmptyOwnerLoopTask(benchmark::State& state) {
    OfflineTesting::OwnerLoop loop;
    std::vector<double> latencies;
    for (auto _ : state) {
        const Clock::time_point began = Clock::now();
        loop.run([] {});
        latencies.push_back(micros(Clock::now() - began));
    }
    report(state, latencies);
}
BENCHMARK(BM_EmptyOwnerLoopTask)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
