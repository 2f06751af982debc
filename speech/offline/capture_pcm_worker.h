#pragma once

// Turns what a capture source delivers into 16 kHz mono signed 16-bit PCM on a thread
// of its own. The control thread hands it blocks through two fixed slots and takes
// the converted blocks back in the same order; nothing is allocated per block.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "speech/capture/speech_audio_source.h"

namespace Tesselink::Speech {

class CapturePcmWorker {
public:
    // The room for one converted block: two seconds at 16 kHz and a sample to spare.
    static constexpr std::size_t kOutputCapacity = 64004;

    // Signed16 or float32, mono or stereo, at 44.1 kHz or a multiple of 16 kHz up to
    // 384 kHz; `generation` is not 0. Throws std::invalid_argument otherwise. `wake`
    // is called from the worker thread after every converted block and when it ends
    // on its own.
    CapturePcmWorker(AudioFormat format, unsigned long generation, std::function<void()> wake);
    // Stops the thread at once, converted or not, and joins it.
    ~CapturePcmWorker();
    CapturePcmWorker(const CapturePcmWorker&) = delete;
    CapturePcmWorker& operator=(const CapturePcmWorker&) = delete;

    // Two seconds of input in the source's format.
    [[nodiscard]] std::uint64_t input_capacity() const;
    [[nodiscard]] std::uint64_t generation() const;

    // Producer side, one thread. Copies the block into the next slot, stamped with
    // `stamp`; false (nothing taken) when no slot is free, the bytes would exceed the
    // input room left beside the blocks in flight, or the worker drains or failed.
    [[nodiscard]] bool submit(const std::uint8_t* bytes, std::uint64_t size, std::uint64_t stamp);

    // Consumer side, one thread. A converted block, in submission order.
    struct Block {
        std::uint64_t stamp = 0;          // as given to submit
        std::uint64_t input_length = 0;   // bytes submitted
        std::uint64_t output_length = 0;  // bytes copied into the caller's buffer
    };
    // Copies the next converted block into `out` and frees its slot; empty when none is
    // ready or its output would not fit into `capacity` bytes.
    [[nodiscard]] std::optional<Block> collect(std::uint8_t* out, std::size_t capacity);

    // Converts what was submitted, then ends.
    void drain();
    // A block could not be converted; nothing more is taken.
    [[nodiscard]] bool failed() const;
    // The thread ended, every submitted block collected, and nothing failed.
    [[nodiscard]] bool drained() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Speech
