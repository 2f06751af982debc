/*
 * Times two steps of the capture audio path, each beside a memcpy of the same number of bytes that
 * serves as its floor. The first sends a synthetic two-second block through a CapturePcmWorker and
 * sleeps until the worker's wake before collecting the result. The second fills a router with
 * audio while its online round is not yet ready, then fires on_ready and checks that the round
 * received the whole backlog.
 */
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "speech/offline/automatic_recognition.h"
#include "speech/offline/capture_pcm_worker.h"

namespace {

using Tesselink::Speech::AudioFormat;
using Tesselink::Speech::CapturePcmWorker;

// The capture formats measured: 16 kHz mono s16, 48 kHz stereo f32, 44.1 kHz mono s16.
AudioFormat format_of(std::int64_t index) {
    // The third member selects the encoding: two_seconds writes 2-byte integers for 0 and 4-byte
    // floats otherwise. An index other than 0 or 1 falls to the last format.
    switch (index) {
        case 0:
            return {16000, 1, 0, 0};
        case 1:
            return {48000, 2, 1, 0};
        default:
            return {44100, 1, 0, 0};
    }
}

// Builds a ramp that repeats every 200 frames, rising from 0 to 0.4975, with the same value in
// every channel. Format 0 gives 16000 * 2 * 2 = 64,000 bytes and format 1 gives 48000 * 2 * 8 =
// 768,000.
std::vector<std::uint8_t> two_seconds(const AudioFormat& format) {
    const std::size_t frame = format.channels * (format.encoding == 0 ? 2U : 4U);
    std::vector<std::uint8_t> block(static_cast<std::size_t>(format.sample_rate) * 2 * frame);
    for (std::size_t at = 0; at + frame <= block.size(); at += frame) {
        const float x = static_cast<float>((at / frame) % 200) / 400.0F;
        for (std::size_t c = 0; c < format.channels; ++c) {
            if (format.encoding == 0) {
                const auto v = static_cast<std::int16_t>(x * 30000);
                std::memcpy(block.data() + at + 2 * c, &v, 2);
            } else {
                std::memcpy(block.data() + at + 4 * c, &x, 4);
            }
        }
    }
    return block;
}

// One 2-second block through the worker: submit, convert on its thread, collect.
// Goal: under 5 ms; BM_CapturePcmMemcpy copies the same bytes for the ratio.
void BM_CapturePcmConvertBlock(benchmark::State& state) {
    const AudioFormat format = format_of(state.range(0));
    const std::vector<std::uint8_t> block = two_seconds(format);
    // The worker's callback refers to the mutex, the condition and the counter, so they are
    // declared before the worker and destroyed after it.
    std::mutex mutex;
    std::condition_variable condition;
    std::uint64_t wakes = 0;
    CapturePcmWorker worker(format, 1, [&] {
        {
            std::lock_guard lock(mutex);
            ++wakes;
        }
        condition.notify_all();
    });
    std::vector<std::uint8_t> out(CapturePcmWorker::kOutputCapacity);
    for (auto _ : state) {
        if (!worker.submit(block.data(), block.size(), 1)) {
            state.SkipWithError("the worker refused a block");
            return;
        }
        for (;;) {
            // The lock is released before collect, as the callback takes the same mutex. If seen
            // is 4 and a wake makes the counter 5 while collect finds nothing, the wait below
            // returns at once instead of sleeping.
            std::unique_lock lock(mutex);
            const std::uint64_t seen = wakes;  // before looking, so no wake is lost
            lock.unlock();
            if (const auto taken = worker.collect(out.data(), out.size())) {
                benchmark::DoNotOptimize(taken->output_length);
                break;
            }
            // Asked before sleeping, because the wait has no timeout and a failed worker may not
            // wake this thread again.
            if (worker.failed()) {
                state.SkipWithError("the worker failed");
                return;
            }
            lock.lock();
            condition.wait(lock, [&] { return wakes != seen; });
        }
    }
    // Counts input bytes, not converted output, so the rate compares directly with the memcpy run.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_CapturePcmConvertBlock)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_CapturePcmMemcpy(benchmark::State& state) {
    const std::vector<std::uint8_t> block = two_seconds(format_of(state.range(0)));
    std::vector<std::uint8_t> copy(block.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), block.data(), block.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_CapturePcmMemcpy)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// An online round that keeps what it is handed, as the real one buffers it.
class KeepingRound final : public Tesselink::Linux::Asr::NativeRecognitionSession {
public:
    explicit KeepingRound(Tesselink::Linux::Asr::NativeRecognitionEvents events)
        : events(std::move(events)) {
        // Reserved up front so that a hand-over of up to this many bytes appends without
        // reallocating, like the presized target of the memcpy run.
        kept.reserve(Tesselink::Linux::Asr::kAutomaticPendingLimit);
    }
    void start() override {}
    bool append_audio(const char* data, std::size_t size) override {
        kept.append(data, size);
        return true;
    }
    int submit_audio(const char* data, std::size_t size) override {
        return append_audio(data, size) ? 0 : 4;
    }
    void finish() override {}
    void cancel() override {}
    void join() override {}

    Tesselink::Linux::Asr::NativeRecognitionEvents events;
    std::string kept;
};

// 30 s of buffered audio handed to the online round once it is ready. Goal: under
// 2 ms; BM_AutomaticHandOverMemcpy copies the same bytes for the ratio.
void BM_AutomaticHandOver(benchmark::State& state) {
    using namespace Tesselink::Linux::Asr;
    const std::string chunk(3200, '\x11');
    for (auto _ : state) {
        state.PauseTiming();
        // Filled in by the factory lambda, which must have run by the time on_ready is fired,
        // since online is then used without a check. Holding the round here also keeps its bytes
        // readable for the size check.
        std::shared_ptr<KeepingRound> online;
        const std::shared_ptr<NativeRecognitionSession> router = make_automatic_recognition(
            [&](NativeRecognitionEvents events) {
                online = std::make_shared<KeepingRound>(std::move(events));
                return std::shared_ptr<NativeRecognitionSession>(online);
            },
            {}, {});
        router->start();
        // on_ready has not fired yet, so the router has to hold these chunks. The size check below
        // demands that exactly kAutomaticPendingLimit bytes come out.
        for (std::uint64_t held = 0; held < kAutomaticPendingLimit; held += chunk.size()) {
            (void)router->submit_audio(chunk.data(), chunk.size());
        }
        state.ResumeTiming();
        online->events.on_ready();
        benchmark::DoNotOptimize(online->kept.size());
        state.PauseTiming();
        if (online->kept.size() != kAutomaticPendingLimit) state.SkipWithError("bytes lost");
        router->cancel();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AutomaticHandOver)->Unit(benchmark::kMicrosecond);

void BM_AutomaticHandOverMemcpy(benchmark::State& state) {
    const std::string pending(Tesselink::Linux::Asr::kAutomaticPendingLimit, '\x11');
    std::string kept(pending.size(), '\0');
    for (auto _ : state) {
        std::memcpy(kept.data(), pending.data(), pending.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AutomaticHandOverMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace
