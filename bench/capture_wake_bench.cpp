// The capture path of a round: a microphone period put into the source and its wake,
// to the moment the round's recognition session receives the converted 16 kHz block in
// `submit_audio`. Through a real OfflineSession (its control thread, the conversion
// worker, the owner loop and the scripted editor side of the round tests), for three
// capture formats, with the periods back to back and paced at the microphone's 10 ms.
// Median and 99th percentile in microseconds; goals under 2 ms and under 20 ms. Run it
// with BM_PlainEventfdPing (offline_control_bench.cpp) for the scale of one wake:
//   tesselink_bench --benchmark_filter='SourceWakeToSubmitAudio|PlainEventfdPing'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_statistics.h"
#include "speech/capture/speech_audio_source.h"
#include "speech/offline/tests/offline_round_support.h"
#include "speech/recognition_session.h"

namespace {

using namespace Tesselink::Linux::Asr;
using Tesselink::Speech::AudioFormat;
using Tesselink::Speech::SpeechAudioSource;
using Clock = std::chrono::steady_clock;

// How long one wait of the harness may take before the run is reported as broken.
constexpr std::chrono::seconds kHarnessDeadline{10};
// A capture backend's period.
constexpr std::chrono::milliseconds kPeriod{10};
// Periods fed before the measure, so the first blocks' start-up is not counted.
constexpr int kWarmUpPeriods = 50;

struct CaptureFormat {
    const char* name;
    AudioFormat format;
};
const CaptureFormat kFormats[] = {
    {"16 kHz mono s16", {16000, 1, 0, 0}},
    {"48 kHz stereo f32", {48000, 2, 1, 0}},
    {"44.1 kHz mono s16", {44100, 1, 0, 0}},
};

// One period of a 440 Hz tone in the capture format.
std::string one_period(const AudioFormat& format) {
    const std::size_t frames = format.sample_rate / 100;
    std::string period;
    for (std::size_t k = 0; k < frames; ++k) {
        const double x = 0.5 * std::sin(2 * 3.141592653589793 * 440 * static_cast<double>(k) /
                                        format.sample_rate);
        for (std::uint32_t c = 0; c < format.channels; ++c) {
            if (format.encoding == 0) {
                const auto v = static_cast<std::int16_t>(x * 32767);
                period.append(reinterpret_cast<const char*>(&v), 2);
            } else {
                const auto v = static_cast<float>(x);
                period.append(reinterpret_cast<const char*>(&v), 4);
            }
        }
    }
    return period;
}

// The microphone's side, shared by the source the round owns and the benchmark thread,
// which is the feeder: it puts one period in and calls the capture's wake, as a backend
// does after every period.
class Feed {
public:
    explicit Feed(AudioFormat format) : format_(format) {}

    // The round's control thread.
    void started(std::function<void()> wake) {
        {
            std::lock_guard lock(mutex_);
            wake_ = std::move(wake);
            running_ = true;
        }
        changed_.notify_all();
    }
    void stopped(bool discard) {
        std::lock_guard lock(mutex_);
        running_ = false;
        if (discard) buffer_.clear();
    }
    [[nodiscard]] AudioFormat format() const {
        std::lock_guard lock(mutex_);
        return running_ ? format_ : AudioFormat{};
    }
    [[nodiscard]] std::size_t available() const {
        std::lock_guard lock(mutex_);
        return buffer_.size() - taken_;
    }
    [[nodiscard]] std::size_t read(std::uint8_t* out, std::size_t size) {
        std::lock_guard lock(mutex_);
        const std::size_t count = std::min(size, buffer_.size() - taken_);
        std::memcpy(out, buffer_.data() + taken_, count);
        taken_ += count;
        if (taken_ == buffer_.size()) {
            buffer_.clear();
            taken_ = 0;
        }
        return count;
    }

    // The feeder.
    [[nodiscard]] bool wait_started() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHarnessDeadline, [&] { return running_; });
    }
    void put(const std::string& period) {
        std::function<void()> wake;
        {
            std::lock_guard lock(mutex_);
            if (!running_) return;
            buffer_.append(period);
            wake = wake_;
        }
        wake();
    }

private:
    const AudioFormat format_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Under mutex_.
    std::function<void()> wake_;
    bool running_ = false;
    std::string buffer_;
    std::size_t taken_ = 0;
};

class FeedSource final : public SpeechAudioSource {
public:
    explicit FeedSource(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {}
    [[nodiscard]] AudioFormat format() const override { return feed_->format(); }
    [[nodiscard]] bool start(const std::string&, std::function<void()> wake) override {
        feed_->started(std::move(wake));
        return true;
    }
    void stop(bool discard) override { feed_->stopped(discard); }
    [[nodiscard]] std::size_t available() const override { return feed_->available(); }
    [[nodiscard]] std::size_t read(std::uint8_t* buffer, std::size_t size) override {
        return buffer == nullptr ? 0 : feed_->read(buffer, size);
    }
    [[nodiscard]] std::int32_t take_overflow() override { return 0; }

private:
    const std::shared_ptr<Feed> feed_;
};

// The blocks the recognition session received: when the last came, how many, how many
// bytes, and whether one was empty.
class Arrivals {
public:
    // The control thread, inside submit_audio.
    void arrived(std::size_t size) {
        const Clock::time_point now = Clock::now();
        {
            std::lock_guard lock(mutex_);
            last_ = now;
            ++blocks_;
            bytes_ += size;
            if (size == 0) empty_seen_ = true;
        }
        changed_.notify_all();
    }
    // The feeder.
    [[nodiscard]] std::uint64_t blocks() const {
        std::lock_guard lock(mutex_);
        return blocks_;
    }
    [[nodiscard]] std::uint64_t bytes() const {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    [[nodiscard]] bool empty_seen() const {
        std::lock_guard lock(mutex_);
        return empty_seen_;
    }
    // When block `seen` + 1 arrived; empty when none came in time or several did.
    [[nodiscard]] std::optional<Clock::time_point> wait_next(std::uint64_t seen) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, kHarnessDeadline, [&] { return blocks_ > seen; })) {
            return std::nullopt;
        }
        if (blocks_ != seen + 1) return std::nullopt;
        return last_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Under mutex_.
    Clock::time_point last_{};
    std::uint64_t blocks_ = 0;
    std::uint64_t bytes_ = 0;
    bool empty_seen_ = false;
};

// A recognition session that only notes what it is handed, so the measure ends where
// the recogniser's own work would begin.
class StampingSession final : public NativeRecognitionSession {
public:
    explicit StampingSession(std::shared_ptr<Arrivals> arrivals) : arrivals_(std::move(arrivals)) {}
    void start() override {}
    bool append_audio(const char*, std::size_t size) override {
        arrivals_->arrived(size);
        return true;
    }
    int submit_audio(const char*, std::size_t size) override {
        arrivals_->arrived(size);
        return kSubmitAccepted;
    }
    void finish() override {}
    void cancel() override {}
    void join() override {}

private:
    const std::shared_ptr<Arrivals> arrivals_;
};

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// range(0): the row of kFormats; range(1): 1 paces the periods at 10 ms, 0 feeds the
// next one as soon as the previous block arrived.
void BM_SourceWakeToSubmitAudio(benchmark::State& state) {
    const CaptureFormat& capture = kFormats[state.range(0)];
    const bool paced = state.range(1) != 0;
    state.SetLabel(std::string(capture.name) + (paced ? ", paced" : ", back to back"));
    const std::string period = one_period(capture.format);
    const auto feed = std::make_shared<Feed>(capture.format);
    const auto arrivals = std::make_shared<Arrivals>();

    OfflineTesting::RoundFixture fixture(
        [&](OfflineSessionPorts& ports) {
            ports.audio_source = [feed] {
                return std::unique_ptr<SpeechAudioSource>(std::make_unique<FeedSource>(feed));
            };
            // The role's presentation is not part of the measure.
            ports.publish = [](OfflineSnapshot) {};
        },
        OfflineSessionSeams{});
    OfflineSettings settings;  // no model folder: the online session takes the audio
    settings.online_factory = [arrivals](NativeRecognitionEvents) {
        return std::shared_ptr<NativeRecognitionSession>(
            std::make_shared<StampingSession>(arrivals));
    };
    const auto round = fixture.begin_round(std::move(settings));
    if (!round || !feed->wait_started()) {
        state.SkipWithError("the round's capture did not start");
        return;
    }

    Clock::time_point next = Clock::now();
    std::vector<double> latencies;
    const auto one = [&](bool measured) {
        if (paced) {
            next += kPeriod;
            std::this_thread::sleep_until(next);
        }
        const std::uint64_t seen = arrivals->blocks();
        const Clock::time_point began = Clock::now();
        feed->put(period);
        const std::optional<Clock::time_point> came = arrivals->wait_next(seen);
        if (!came) return false;
        if (measured) latencies.push_back(micros(*came - began));
        return true;
    };
    bool broken = false;
    for (int k = 0; k < kWarmUpPeriods && !broken; ++k) broken = !one(false);
    const std::uint64_t bytes_before = arrivals->bytes();
    if (!broken) {
        for (auto _ : state) {
            if (!one(true)) {
                broken = true;
                break;
            }
        }
    }
    if (broken) {
        state.SkipWithError("a period did not arrive as one block in time");
    } else if (arrivals->empty_seen()) {
        state.SkipWithError("an empty block reached the session");
    }

    fixture.loop.run([&] { fixture.session().cancel(round->id()); });
    if (!fixture.wait_removed(round->id())) state.SkipWithError("the round was not removed");
    fixture.loop.settle();

    state.counters["median_us"] = Tesselink::Bench::percentile(latencies, 0.5);
    state.counters["p99_us"] = Tesselink::Bench::p99(latencies);
    state.counters["bytes_per_block"] =
        latencies.empty() ? 0
                          : static_cast<double>(arrivals->bytes() - bytes_before) /
                                static_cast<double>(latencies.size());
}
BENCHMARK(BM_SourceWakeToSubmitAudio)
    ->ArgsProduct({{0, 1, 2}, {0}})
    ->Iterations(5000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_SourceWakeToSubmitAudio)
    ->ArgsProduct({{0, 1, 2}, {1}})
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
