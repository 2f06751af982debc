// The capture conversion worker on arbitrary formats, block splits and audio: in
// decimation mode its output equals a plain model of the sample rule over the whole
// stream; at 44.1 kHz it yields the model's count of outputs within one and never
// leaves the range of its inputs; no block's output exceeds the output room.

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "speech/offline/capture_pcm_worker.h"

namespace {

using Tesselink::Speech::AudioFormat;
using Tesselink::Speech::CapturePcmWorker;

std::int16_t model_sample(const std::uint8_t* frame, const AudioFormat& format) {
    if (format.encoding == 0) {
        const auto at = [&](int k) {
            return static_cast<std::int16_t>(
                static_cast<std::uint16_t>(frame[2 * k] | (frame[2 * k + 1] << 8)));
        };
        return format.channels == 1 ? at(0) : static_cast<std::int16_t>((at(0) + at(1)) / 2);
    }
    float left;
    std::memcpy(&left, frame, 4);
    float x = left;
    if (format.channels == 2) {
        float right;
        std::memcpy(&right, frame + 4, 4);
        x = (left + right) * 0.5F;
    }
    if (std::isnan(x) || x < -1.0F) return -32767;
    if (x > 1.0F) return 32767;
    const auto magnitude =
        static_cast<std::int32_t>(std::trunc(static_cast<double>(std::fabs(x)) * 32767.0 + 0.5));
    return static_cast<std::int16_t>(std::signbit(x) ? -magnitude : magnitude);
}

struct Waker {
    std::mutex mutex;
    std::condition_variable condition;
    std::uint64_t wakes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    static constexpr std::uint32_t kRates[] = {16000, 32000, 48000, 44100, 96000, 44100};
    AudioFormat format;
    format.sample_rate = kRates[data[0] % 6];
    format.channels = 1 + ((data[0] >> 3) & 1);
    format.encoding = (data[0] >> 4) & 1;
    const std::size_t frame_bytes = format.channels * (format.encoding == 0 ? 2U : 4U);
    const bool resampling = format.sample_rate == 44100;
    // Block lengths come from one byte each, in frames when resampling; then the audio.
    const std::size_t splits = std::min<std::size_t>(data[1] % 8 + 1, size - 2);
    std::vector<std::size_t> lengths;
    for (std::size_t k = 0; k < splits; ++k) {
        const std::size_t unit = data[2 + k];
        lengths.push_back(resampling ? unit * frame_bytes : unit * 3 + 1);
    }
    // Empty blocks are fine, but some block must carry audio.
    if (std::all_of(lengths.begin(), lengths.end(), [](std::size_t n) { return n == 0; })) {
        lengths.back() = frame_bytes;
    }
    const std::uint8_t* audio = data + 2 + splits;
    const std::size_t audio_size = size - 2 - splits;

    Waker waker;
    CapturePcmWorker worker(format, 9, [&waker] {
        {
            std::lock_guard lock(waker.mutex);
            ++waker.wakes;
        }
        waker.condition.notify_all();
    });
    std::vector<std::uint8_t> out(CapturePcmWorker::kOutputCapacity);
    std::vector<std::int16_t> produced;
    std::size_t fed = 0;
    for (std::size_t k = 0; fed < audio_size; ++k) {
        const std::size_t take = std::min(lengths[k % lengths.size()], audio_size - fed);
        if (!worker.submit(audio + fed, take, 9)) std::abort();
        fed += take;
        std::unique_lock lock(waker.mutex);
        for (;;) {
            // Read before looking, so a wake between the look and the wait is not lost.
            const std::uint64_t seen = waker.wakes;
            lock.unlock();
            if (const auto block = worker.collect(out.data(), out.size())) {
                if (block->output_length > CapturePcmWorker::kOutputCapacity) std::abort();
                for (std::size_t at = 0; at + 1 < block->output_length; at += 2) {
                    produced.push_back(static_cast<std::int16_t>(
                        static_cast<std::uint16_t>(out[at] | (out[at + 1] << 8))));
                }
                break;
            }
            if (worker.failed()) return 0;
            lock.lock();
            waker.condition.wait(lock, [&] { return waker.wakes != seen; });
        }
    }
    const std::size_t frames = fed / frame_bytes;
    std::vector<std::int16_t> samples;
    for (std::size_t f = 0; f < frames; ++f) {
        samples.push_back(model_sample(audio + f * frame_bytes, format));
    }
    if (!resampling) {
        const std::size_t k = format.sample_rate / 16000;
        std::vector<std::int16_t> want;
        for (std::size_t f = 0; f < frames; f += k) want.push_back(samples[f]);
        if (produced != want) std::abort();
        return 0;
    }
    std::size_t due = 0;
    for (double p = 0; p + 1 < static_cast<double>(frames); p += 44100.0 / 16000.0) ++due;
    if (produced.size() + 1 < due || produced.size() > due + 1) std::abort();
    if (!samples.empty()) {
        const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
        for (const std::int16_t v : produced) {
            if (v < *low || v > *high) std::abort();
        }
    }
    return 0;
}
