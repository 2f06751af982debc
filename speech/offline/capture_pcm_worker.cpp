/*
 * Converts captured PCM to 16-bit mono at 16 kHz on a thread of its own. submit copies a block
 * into one of two slots, the worker converts it and calls wake, and collect copies the result out
 * and frees the slot. Three counters pick the slots modulo 2, so blocks leave in the order they
 * came. Rates that are multiples of 16000 are thinned by decimate, while 44.1 kHz is interpolated
 * by resample, and both carry state from block to block. After drain the worker finishes what was
 * submitted and exits; drained turns true once the results are collected too.
 */
#include "speech/offline/capture_pcm_worker.h"

#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/thread_signal_stack.h"

namespace Tesselink::Speech {
namespace {

constexpr char kUnsupportedText[] =
    "PCM normalizer requires signed16/float32 mono/stereo at44.1k or a16k integer rate and "
    "nonzero generation";
constexpr std::uint32_t kResampledRate = 44100;
constexpr double kResampleStep = 44100.0 / 16000.0;  // 2.75625 input frames per output
// Enough for what resample keeps: a pass ends with the next position no lower than total - 1, so
// at most 4096 + 1 = 4097 samples remain.
constexpr std::size_t kHistoryCapacity = 4098;
constexpr std::uint64_t kHistoryReach = 4096;  // frames kept behind the next position
constexpr std::uint64_t kMaxIndex = 2147483647;

enum SlotState : std::uint32_t { kFree = 0, kSubmitted = 1, kConverting = 2, kConverted = 3 };

// The state names who may touch the buffers: submit when free, the worker while converting,
// collect when converted. This is what lets the worker convert without holding the mutex.
struct Slot {
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    std::uint64_t generation_stamp = 0;
    std::uint64_t sequence = 0;
    std::uint64_t input_length = 0;
    std::uint64_t output_length = 0;
    std::thread::id converter_thread;
    std::uint32_t state = kFree;
};

std::int16_t read_s16(const std::uint8_t* bytes) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
}

float read_f32(const std::uint8_t* bytes) {
    const std::uint32_t bits =
        static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
        (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The floor is -32767 for floats, so that a full-scale wave stays symmetric.
std::int16_t float_sample(float x) {
    // NaN has to be caught explicitly, as it is false in both comparisons and would reach an
    // integer conversion that is undefined for it.
    if (std::isnan(x) || x < -1.0F) return -32767;
    if (x > 1.0F) return 32767;
    // Rounds halves away from zero: 0.5 gives 16383.5 + 0.5 = 16384, and -0.5 gives -16384.
    const auto magnitude =
        static_cast<std::int32_t>(std::trunc(static_cast<double>(std::fabs(x)) * 32767.0 + 0.5));
    return static_cast<std::int16_t>(std::signbit(x) ? -magnitude : magnitude);
}

void write_s16(std::uint8_t* out, std::int16_t value) {
    const auto bits = static_cast<std::uint16_t>(value);
    out[0] = static_cast<std::uint8_t>(bits & 0xff);
    out[1] = static_cast<std::uint8_t>(bits >> 8);
}

}  // namespace

struct CapturePcmWorker::Impl {
    // Set at construction.
    std::uint64_t frame_bytes = 0;
    std::uint32_t encoding = 0;
    std::uint32_t channels = 0;
    std::int32_t decimation = 0;  // 0: the 44.1 kHz resampler
    std::uint64_t generation = 0;
    std::uint64_t input_capacity = 0;
    std::function<void()> wake;

    // Worker thread only, between construction and `exited`.
    std::int32_t phase = 0;
    // Bytes of a frame split across blocks; 8 fits the largest frame, two float channels.
    std::array<std::uint8_t, 8> partial_frame{};
    std::uint64_t partial_fill = 0;
    bool active = true;
    std::vector<std::int16_t> history = std::vector<std::int16_t>(kHistoryCapacity);
    std::uint64_t history_count = 0;
    // Place of the next output in input frames, counted from history[0]; it may lie past the
    // frames seen so far.
    double position = 0;

    // Under mutex, except a slot's buffers while its state says who holds them.
    std::array<Slot, 2> slots;
    mutable std::mutex mutex;
    std::condition_variable condition;
    std::uint64_t submitted = 0;
    std::uint64_t converted = 0;
    std::uint64_t collected = 0;
    std::uint64_t bytes_in_flight = 0;
    bool drain = false;
    bool stop = false;
    bool exited = false;
    bool failed = false;
    std::thread thread;

    [[nodiscard]] std::int16_t frame_sample(const std::uint8_t* frame) const {
        if (encoding == 0) {
            if (channels == 1) return read_s16(frame);
            // The sum is computed in int, so 32767 + 32767 does not overflow. The division
            // truncates toward zero: 1 and -4 give -1.
            return static_cast<std::int16_t>((read_s16(frame) + read_s16(frame + 2)) / 2);
        }
        if (channels == 1) return float_sample(read_f32(frame));
        return float_sample((read_f32(frame) + read_f32(frame + 4)) * 0.5F);
    }

    // The output length, or empty when the block hits a limit of its mode.
    std::optional<std::uint64_t> convert(Slot& slot) {
        if (decimation > 0) return decimate(slot.input.data(), slot.input_length, slot.output);
        return resample(slot.input.data(), slot.input_length, slot.output);
    }

    std::optional<std::uint64_t> decimate(const std::uint8_t* in, std::uint64_t length,
                                          std::vector<std::uint8_t>& out) {
        std::uint64_t written = 0;
        for (std::uint64_t at = 0; at < length;) {
            // Takes only what completes the current frame, so a block may end mid-frame and the
            // next one carries on from there.
            const std::uint64_t take = std::min(frame_bytes - partial_fill, length - at);
            std::memcpy(partial_frame.data() + partial_fill, in + at, take);
            partial_fill += take;
            at += take;
            if (partial_fill < frame_bytes) break;
            // Keeps the first frame of each group of decimation frames: at 48000 the factor is 3,
            // so frames 0, 3 and 6 are kept. phase lives on between blocks, so the spacing holds
            // across their borders.
            if (phase == 0) {
                if (out.size() - written < 2) return std::nullopt;
                write_s16(out.data() + written, frame_sample(partial_frame.data()));
                written += 2;
            }
            partial_fill = 0;
            phase = (phase + 1) % decimation;
        }
        return written;
    }

    [[nodiscard]] std::int16_t source_sample(const std::uint8_t* in, std::uint64_t index) const {
        if (index < history_count) return history[index];
        return frame_sample(in + (index - history_count) * frame_bytes);
    }

    std::optional<std::uint64_t> resample(const std::uint8_t* in, std::uint64_t length,
                                          std::vector<std::uint8_t>& out) {
        // Unlike decimate, this path does not carry part of a frame over, and a block that ends in
        // one makes the worker fail.
        if (length % frame_bytes != 0) return std::nullopt;
        const std::uint64_t frames = length / frame_bytes;
        if (frames > 0 && frames - 1 > kMaxIndex / frame_bytes) return std::nullopt;
        if (history_count > kMaxIndex || frames > kMaxIndex - history_count) return std::nullopt;
        const std::uint64_t total = history_count + frames;
        std::uint64_t outputs = 0;
        // Counting first means a block with too much output is refused before anything is written.
        // The condition guarantees that the right-hand neighbour exists: 441 frames from position
        // 0 with no history give 160 outputs, and p ends at about 441, the first frame of the next
        // block.
        for (double p = position; p + 1 < static_cast<double>(total); p += kResampleStep) {
            if (++outputs > out.size() / 2) return std::nullopt;
        }
        double p = position;
        for (std::uint64_t k = 0; k < outputs; ++k, p += kResampleStep) {
            const auto i = static_cast<std::uint64_t>(std::floor(p));
            // The fraction weights the two neighbours: p = 2.75625 mixes frame 2 at 0.24375 with
            // frame 3 at 0.75625.
            const double f = p - static_cast<double>(i);
            const double v =
                std::round((1 - f) * source_sample(in, i) + f * source_sample(in, i + 1));
            std::int16_t sample = -32768;
            if (v > 32767) {
                sample = 32767;
            } else if (v > -32768) {
                sample = static_cast<std::int16_t>(v);
            }
            write_s16(out.data() + 2 * k, sample);
        }
        const auto next = static_cast<std::uint64_t>(std::floor(p));
        // Drops what lies more than 4096 frames behind the next position: total 5000 and next 5000
        // give drop 904 and keep 4096.
        const std::uint64_t drop =
            next > kHistoryReach && next - kHistoryReach < total ? next - kHistoryReach : 0;
        const std::uint64_t keep = total - drop;
        if (keep > kHistoryCapacity) return std::nullopt;
        // Reading upward from `drop` never overwrites an entry not yet read.
        for (std::uint64_t k = 0; k < keep; ++k) history[k] = source_sample(in, drop + k);
        history_count = keep;
        position = p - static_cast<double>(drop);
        return outputs * 2;
    }

    void run() {
        std::unique_lock lock(mutex);
        while (!stop) {
            Slot& slot = slots[converted % 2];
            bool woken = false;
            while (slot.state != kSubmitted) {
                // Slots are filled in order, so if this one is not submitted nothing is waiting
                // and the drain is complete.
                if (drain && slot.state != kSubmitted) break;
                if (stop && woken) break;
                condition.wait(lock);
                woken = true;
            }
            if (slot.state != kSubmitted) break;
            slot.state = kConverting;
            lock.unlock();
            const std::optional<std::uint64_t> output = convert(slot);
            lock.lock();
            if (stop) break;
            if (!output) {
                // Failure is final: submit refuses from here on, while a block converted earlier
                // can still be collected.
                failed = true;
                break;
            }
            slot.output_length = *output;
            slot.converter_thread = std::this_thread::get_id();
            slot.state = kConverted;
            ++converted;
            lock.unlock();
            // Called without the mutex, so wake may call collect itself. It runs on this thread
            // and must not destroy the worker, whose destructor joins the thread.
            if (wake) wake();
            lock.lock();
        }
        active = false;
        partial_fill = 0;
        phase = 0;
        history_count = 0;
        position = 0;
        exited = true;
        const bool stopped = stop;
        lock.unlock();
        // The last wake lets the owner look at drained or failed; after a stop the destructor is
        // already waiting and needs none.
        if (!stopped && wake) wake();
    }
};

CapturePcmWorker::CapturePcmWorker(AudioFormat format, unsigned long generation,
                                   std::function<void()> wake)
    : impl_(std::make_unique<Impl>()) {
    const std::uint32_t rate = format.sample_rate;
    const bool rate_supported =
        rate == kResampledRate || (rate >= 16000 && rate <= 384000 && rate % 16000 == 0);
    if (!rate_supported || (format.channels != 1 && format.channels != 2) || format.encoding > 1 ||
        generation == 0) {
        throw std::invalid_argument(kUnsupportedText);
    }
    Impl& impl = *impl_;
    const std::uint64_t sample_bytes = format.encoding == 0 ? 2 : 4;
    impl.frame_bytes = format.channels * sample_bytes;
    impl.encoding = format.encoding;
    impl.channels = format.channels;
    // 0 selects the resampler; otherwise 16000 gives 1, 48000 gives 3 and 384000 gives 24.
    impl.decimation = rate == kResampledRate ? 0 : static_cast<std::int32_t>(rate / 16000);
    impl.generation = generation;
    // Two seconds of input: 44.1 kHz float stereo gives 2 * 44100 * 4 * 2 = 705600 bytes.
    impl.input_capacity = static_cast<std::uint64_t>(format.channels) * rate * sample_bytes * 2;
    impl.wake = std::move(wake);
    for (Slot& slot : impl.slots) {
        slot.input.assign(impl.input_capacity, 0);
        slot.output.assign(kOutputCapacity, 0);
    }
    impl.thread = Linux::start_thread("tl-asr-pcm", [&impl] { impl.run(); });
}

CapturePcmWorker::~CapturePcmWorker() {
    {
        std::lock_guard lock(impl_->mutex);
        // Both flags are set under the mutex, so the worker cannot miss them between its check and
        // its wait. Blocks not yet collected are lost.
        impl_->drain = true;
        impl_->stop = true;
    }
    impl_->condition.notify_all();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint64_t CapturePcmWorker::input_capacity() const {
    return impl_->input_capacity;
}

std::uint64_t CapturePcmWorker::generation() const {
    return impl_->generation;
}

bool CapturePcmWorker::submit(const std::uint8_t* bytes, std::uint64_t size, std::uint64_t stamp) {
    Impl& impl = *impl_;
    {
        std::lock_guard lock(impl.mutex);
        Slot& slot = impl.slots[impl.submitted % 2];
        // Both slots share one byte budget: a block of full capacity leaves room only for an empty
        // one until it is collected. bytes_in_flight stays within the capacity, so the subtraction
        // cannot wrap.
        if (impl.drain || impl.failed || size > impl.input_capacity - impl.bytes_in_flight ||
            slot.state != kFree || (size > 0 && bytes == nullptr)) {
            return false;
        }
        if (size > 0) std::memcpy(slot.input.data(), bytes, size);
        slot.generation_stamp = stamp;
        slot.sequence = impl.submitted + 1;
        slot.input_length = size;
        slot.output_length = 0;
        slot.state = kSubmitted;
        impl.bytes_in_flight += size;
        ++impl.submitted;
    }
    impl.condition.notify_all();
    return true;
}

std::optional<CapturePcmWorker::Block> CapturePcmWorker::collect(std::uint8_t* out,
                                                                 std::size_t capacity) {
    Impl& impl = *impl_;
    std::lock_guard lock(impl.mutex);
    Slot& slot = impl.slots[impl.collected % 2];
    // A block too large for out stays in its slot for a later call with more room; until then the
    // blocks behind it cannot be collected either.
    if (slot.state != kConverted || slot.output_length > capacity) return std::nullopt;
    if (slot.output_length > 0) std::memcpy(out, slot.output.data(), slot.output_length);
    const Block block{slot.generation_stamp, slot.input_length, slot.output_length};
    impl.bytes_in_flight -= slot.input_length;
    slot.state = kFree;
    ++impl.collected;
    return block;
}

void CapturePcmWorker::drain() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->drain = true;
    }
    impl_->condition.notify_all();
}

bool CapturePcmWorker::failed() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->failed;
}

bool CapturePcmWorker::drained() const {
    std::lock_guard lock(impl_->mutex);
    // All three conditions are needed: the thread may exit with converted blocks still to collect,
    // and a failed worker exits too.
    return impl_->exited && impl_->submitted == impl_->collected && !impl_->failed;
}

}  // namespace Tesselink::Speech
