#pragma once

// Fifty 10 ms slots of PCM between one producer thread (a capture backend) and one
// consumer thread, without a lock and without allocating after construction.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Tesselink::Linux::Asr::Capture {

inline constexpr const char* kUnsupportedCaptureFormat = "unsupported capture format or generation";

class CaptureRing {
public:
    static constexpr std::size_t kSlotCount = 50;

    // Slot states: free, being written, being read; from kFirstSequence on, published
    // with that sequence number (lower is older).
    static constexpr std::uint64_t kFree = 0;
    static constexpr std::uint64_t kWriting = 1;
    static constexpr std::uint64_t kReading = 2;
    static constexpr std::uint64_t kFirstSequence = 4;

    // Throws std::invalid_argument (kUnsupportedCaptureFormat) unless the rate is a
    // multiple of 25 in 100..384000 (a slot holds at least one frame), the channel count
    // 1 or 2, the encoding 0 (s16) or 1 (f32) and the generation not 0.
    CaptureRing(std::uint32_t sample_rate, std::uint32_t channels, std::uint32_t encoding,
                std::uint64_t generation);
    ~CaptureRing();
    CaptureRing(const CaptureRing&) = delete;
    CaptureRing& operator=(const CaptureRing&) = delete;

    struct WriteResult {
        bool overrun = false;  // bytes were dropped or unread slots overwritten
    };

    // Producer thread. Drops the delivery (an overrun when count > 0) when the ring is
    // closed, `generation` is not the ring's, or data is null with a count.
    [[nodiscard]] WriteResult write(std::uint64_t generation, const std::uint8_t* data,
                                    std::size_t count);

    // Consumer thread.
    [[nodiscard]] std::size_t read(std::uint8_t* buffer, std::size_t size);
    [[nodiscard]] std::size_t available() const;

    // Owner, once the producer has stopped. finish_write closes the ring and publishes
    // the whole frames of the slot being written (an empty one is freed); it does
    // nothing on a closed ring. discard_all closes the ring and frees every slot; no
    // read may be in progress.
    void finish_write();
    void discard_all();

    [[nodiscard]] bool open() const { return open_.load(std::memory_order_acquire); }
    [[nodiscard]] std::uint32_t sample_rate() const { return sample_rate_; }
    [[nodiscard]] std::uint32_t channels() const { return channels_; }
    [[nodiscard]] std::uint32_t encoding() const { return encoding_; }
    [[nodiscard]] std::uint64_t generation() const { return generation_; }
    [[nodiscard]] std::size_t frame_size() const { return frame_size_; }
    [[nodiscard]] std::size_t slot_size() const { return slot_size_; }
    [[nodiscard]] std::size_t area_size() const { return slot_size_ * kSlotCount; }
    [[nodiscard]] std::uint64_t last_published() const {
        return last_published_.load(std::memory_order_acquire);
    }
    // A slot's state as the consumer would see it (tests and diagnostics).
    [[nodiscard]] std::uint64_t slot_state(std::size_t index) const {
        return slots_[index].state.load(std::memory_order_acquire);
    }

private:
    struct Slot {
        std::atomic<std::uint64_t> state{kFree};
        // Set by the producer before it publishes; read by the consumer after its claim
        // and, as a hint, by `available`.
        std::atomic<std::uint64_t> length{0};
        std::uint64_t first_frame = 0;  // producer only
    };
    static constexpr std::size_t kNone = kSlotCount;

    bool claim_write_slot();
    void publish(std::size_t index, std::uint64_t length);

    const std::uint32_t sample_rate_;
    const std::uint32_t channels_;
    const std::uint32_t encoding_;
    const std::uint64_t generation_;
    std::atomic<bool> open_{true};
    std::atomic<std::uint64_t> last_published_{kFirstSequence - 1};
    const std::size_t frame_size_;
    const std::size_t slot_size_;
    std::unique_ptr<std::uint8_t[]> data_;
    std::array<Slot, kSlotCount> slots_;

    // Producer only (and the owner once the producer has stopped).
    struct Writer {
        std::size_t slot = kNone;
        std::size_t offset = 0;
        std::uint64_t total = 0;
        std::uint64_t next_sequence = kFirstSequence;
        bool overwrote = false;  // the claim just made took unread audio
    } writer_;

    // Consumer only (and the owner in discard_all).
    struct Reader {
        std::size_t slot = kNone;
        std::size_t length = 0;
        std::size_t offset = 0;
    } reader_;
};

}  // namespace Tesselink::Linux::Asr::Capture
