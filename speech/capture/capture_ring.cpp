/*
 * Passes audio from one producer to one consumer through fifty slots, each owned by whoever last
 * moved its atomic state. The producer claims a slot, fills it and publishes it under a rising
 * sequence number; the consumer claims the lowest number, copies it out and frees it. When no slot
 * is free the producer takes the oldest unread one, so a slow reader loses old audio and the
 * backend thread isn't held up. Both sides claim by compare-and-exchange with a bounded number of
 * tries. Positions within a claimed slot are plain fields, each belonging to one side.
 */
#include "speech/capture/capture_ring.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Tesselink::Linux::Asr::Capture {
namespace {

constexpr std::uint32_t kMaxSampleRate = 384000;
// A slot holds rate / 100 frames; below this no whole frame fits and the producer
// could never fill a slot.
constexpr std::uint32_t kMinSampleRate = 100;
constexpr int kWriteScans = 51;
constexpr int kReadClaims = 3;

// Runs in the initializer list, where frame_size_ comes before slot_size_ and data_, so a bad
// format throws before anything is allocated.
std::size_t checked_frame_size(std::uint32_t sample_rate, std::uint32_t channels,
                               std::uint32_t encoding, std::uint64_t generation) {
    const bool rate_ok =
        sample_rate >= kMinSampleRate && sample_rate <= kMaxSampleRate && sample_rate % 25 == 0;
    if (!rate_ok || (channels != 1 && channels != 2) || encoding > 1 || generation == 0) {
        throw std::invalid_argument(kUnsupportedCaptureFormat);
    }
    return std::size_t{channels} * (encoding == 0 ? 2U : 4U);
}

}  // namespace

// For 48000 Hz, stereo, 32-bit float: 8 bytes a frame, 480 frames or 3840 bytes a slot, 192000
// bytes in all. The division truncates, so 11025 Hz gets 110 frames, slightly under 10 ms.
CaptureRing::CaptureRing(std::uint32_t sample_rate, std::uint32_t channels, std::uint32_t encoding,
                         std::uint64_t generation)
    : sample_rate_(sample_rate),
      channels_(channels),
      encoding_(encoding),
      generation_(generation),
      frame_size_(checked_frame_size(sample_rate, channels, encoding, generation)),
      slot_size_(std::size_t{sample_rate / 100} * frame_size_),
      data_(new std::uint8_t[slot_size_ * kSlotCount]()) {}

CaptureRing::~CaptureRing() = default;

// Prefers a free slot, else the oldest published one; a slot being read is passed over.
bool CaptureRing::claim_write_slot() {
    for (int scan = 0; scan < kWriteScans; ++scan) {
        std::size_t pick = kNone;
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < kSlotCount; ++i) {
            const std::uint64_t state = slots_[i].state.load(std::memory_order_acquire);
            if (state == kFree) {
                pick = i;
                seen = state;
                break;
            }
            if (state >= kFirstSequence && (pick == kNone || state < seen)) {
                pick = i;
                seen = state;
            }
        }
        if (pick == kNone) return false;
        std::uint64_t expected = seen;
        // Fails if the consumer took the slot since the scan; the next round then looks afresh.
        if (slots_[pick].state.compare_exchange_strong(expected, kWriting,
                                                       std::memory_order_acq_rel)) {
            writer_.slot = pick;
            writer_.offset = 0;
            writer_.overwrote = seen != kFree;
            slots_[pick].first_frame = writer_.total / frame_size_;
            return true;
        }
    }
    return false;
}

void CaptureRing::publish(std::size_t index, std::uint64_t length) {
    const std::uint64_t sequence = writer_.next_sequence++;
    // Length and audio are written before the release store of the state, so a consumer that
    // claims the slot sees both complete. last_published_ follows last, so it doesn't name a
    // sequence before its slot carries it.
    slots_[index].length.store(length, std::memory_order_relaxed);
    slots_[index].state.store(sequence, std::memory_order_release);
    last_published_.store(sequence, std::memory_order_release);
    writer_.slot = kNone;
}

CaptureRing::WriteResult CaptureRing::write(std::uint64_t generation, const std::uint8_t* data,
                                            std::size_t count) {
    if (!open() || generation != generation_ || (data == nullptr && count != 0)) {
        return {count != 0};
    }
    bool overrun = false;
    while (count > 0) {
        if (writer_.slot == kNone) {
            // The rest of the delivery is dropped, but slots already filled by this call stay
            // published.
            if (!claim_write_slot()) return {true};
            overrun = overrun || writer_.overwrote;
        }
        // A delivery may span slots: with 3840-byte slots, offset 3000 and 2000 bytes, 840 finish
        // this slot and 1160 start the next. A part-filled slot stays claimed between calls,
        // unseen by the consumer.
        const std::size_t take = std::min(count, slot_size_ - writer_.offset);
        std::memcpy(data_.get() + writer_.slot * slot_size_ + writer_.offset, data, take);
        writer_.offset += take;
        writer_.total += take;
        data += take;
        count -= take;
        if (writer_.offset == slot_size_) publish(writer_.slot, slot_size_);
    }
    return {overrun};
}

std::size_t CaptureRing::read(std::uint8_t* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    std::size_t copied = 0;
    while (copied < size) {
        if (reader_.slot == kNone) {
            bool claimed = false;
            for (int attempt = 0; attempt < kReadClaims && !claimed; ++attempt) {
                // Read before the scan as an upper limit. Otherwise, if 10 and 11 were published
                // mid-scan and 10 landed in a slot already passed, 11 would be taken first.
                const std::uint64_t newest = last_published();
                std::size_t pick = kNone;
                std::uint64_t seen = 0;
                for (std::size_t i = 0; i < kSlotCount; ++i) {
                    const std::uint64_t state = slots_[i].state.load(std::memory_order_acquire);
                    if (state >= kFirstSequence && state <= newest &&
                        (pick == kNone || state < seen)) {
                        pick = i;
                        seen = state;
                    }
                }
                // Nothing is waited for: the caller gets what was copied so far, possibly 0.
                if (pick == kNone) return copied;
                if (slots_[pick].state.compare_exchange_strong(seen, kReading,
                                                               std::memory_order_acq_rel)) {
                    reader_.slot = pick;
                    reader_.length = slots_[pick].length.load(std::memory_order_relaxed);
                    reader_.offset = 0;
                    claimed = true;
                }
            }
            if (!claimed) return copied;
        }
        const std::size_t take = std::min(size - copied, reader_.length - reader_.offset);
        std::memcpy(buffer + copied, data_.get() + reader_.slot * slot_size_ + reader_.offset,
                    take);
        copied += take;
        reader_.offset += take;
        // A slot only partly read stays in kReading between calls, which keeps the producer off
        // it. The release store makes the copy finish before the producer can reuse the bytes.
        if (reader_.offset == reader_.length) {
            slots_[reader_.slot].state.store(kFree, std::memory_order_release);
            reader_.slot = kNone;
        }
    }
    return copied;
}

std::size_t CaptureRing::available() const {
    // Counts the rest of the claimed slot plus all published ones, but not the slot being written.
    // The producer may change slots meanwhile, so the sum is an estimate while it runs.
    std::size_t total = reader_.slot == kNone ? 0 : reader_.length - reader_.offset;
    for (const Slot& slot : slots_) {
        if (slot.state.load(std::memory_order_acquire) >= kFirstSequence) {
            total += slot.length.load(std::memory_order_relaxed);
        }
    }
    return total;
}

void CaptureRing::finish_write() {
    // The exchange lets only the first call through, so the last slot can't be published twice.
    if (!open_.exchange(false, std::memory_order_acq_rel)) return;
    if (writer_.slot == kNone) return;
    // Cuts a trailing partial frame: with 8-byte frames, offset 1003 publishes 1000 bytes.
    const std::size_t whole = writer_.offset - writer_.offset % frame_size_;
    if (whole == 0) {
        slots_[writer_.slot].state.store(kFree, std::memory_order_release);
        writer_.slot = kNone;
        return;
    }
    publish(writer_.slot, whole);
}

void CaptureRing::discard_all() {
    open_.store(false, std::memory_order_release);
    // Frees even a slot marked as being read, hence the need for an idle consumer. The ring stays
    // closed, so later writes are refused.
    for (Slot& slot : slots_) slot.state.store(kFree, std::memory_order_release);
    writer_.slot = kNone;
    reader_.slot = kNone;
}

}  // namespace Tesselink::Linux::Asr::Capture
