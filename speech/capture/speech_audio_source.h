#pragma once

// The capture source a recognition round opens, reads and stops.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Tesselink::Speech {

struct AudioFormat {
    std::uint32_t sample_rate = 16000;  // Hz
    std::uint32_t channels = 1;
    std::uint32_t encoding = 0;  // 0 signed 16-bit little-endian, 1 IEEE float32 little-endian
    std::uint32_t reserved = 0;  // always 0
};

// One capture event, taken once by `next_marker`.
struct CaptureMarker {
    std::uint64_t source_word = 0;  // the generation of the start that recorded it
    std::uint64_t sequence = 0;     // the event's number within that start
    std::uint32_t kind = 0;         // 0..7
    std::int32_t code = 0;          // a negated errno value, or 0
};

// start, stop and destruction run on the owner's thread, one at a time; available,
// read, take_overflow and next_marker on one consumer thread.
class SpeechAudioSource {
public:
    virtual ~SpeechAudioSource() = default;

    // Without a running capture: 16000 Hz, 1 channel, encoding 0.
    [[nodiscard]] virtual AudioFormat format() const = 0;
    // `device_id` is empty for the default device. `wake` is called from any thread
    // whenever audio or an event becomes available. On false the reason is a marker.
    [[nodiscard]] virtual bool start(const std::string& device_id, std::function<void()> wake) = 0;
    // With `discard` the buffered audio is dropped; without, it stays readable.
    virtual void stop(bool discard) = 0;
    [[nodiscard]] virtual std::size_t available() const = 0;
    // Copies at most `size` bytes; 0 when nothing is buffered or `buffer` is null.
    [[nodiscard]] virtual std::size_t read(std::uint8_t* buffer, std::size_t size) = 0;
    // The last non-zero status code, cleared by the call; 0 when none.
    [[nodiscard]] virtual std::int32_t take_overflow() = 0;
    // The oldest pending event; false when none.
    [[nodiscard]] virtual bool next_marker(CaptureMarker* marker) {
        (void)marker;
        return false;
    }
};

}  // namespace Tesselink::Speech
