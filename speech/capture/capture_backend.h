#pragma once

// What a capture backend offers the native capture source. The backend calls the
// event and data functions from its own thread while it streams.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Tesselink::Linux::Asr::Capture {

struct BackendFormat {
    std::uint32_t sample_rate = 0;  // Hz
    std::uint32_t channels = 0;
    std::uint32_t encoding = 0;  // 0 signed 16-bit, 1 32-bit float
};

// kind 0..7 (others are reported as a lost event), value a negated errno or 0
using CaptureEventFunction = std::function<void(std::int32_t kind, std::uint32_t value)>;
using CaptureDataFunction = std::function<void(const std::uint8_t* data, std::size_t count)>;

class Backend {
public:
    virtual ~Backend() = default;

    // `device` is the decoded device name, empty for the default device. Empty when the
    // device cannot be opened; last_error then says why.
    [[nodiscard]] virtual std::optional<BackendFormat> open(const std::string& device,
                                                            CaptureEventFunction events) = 0;
    // Whether streaming began; deliveries go to `data` from the backend's thread.
    [[nodiscard]] virtual bool start_stream(CaptureDataFunction data) = 0;
    // Kept so that backends keep the layout the source was written against; never called.
    virtual void reserved_slot_4() {}
    // Ends streaming; no event or data function runs once it has returned.
    virtual void stop_stream(bool discard) = 0;
    // The negated errno of the last failure, 0 when none.
    [[nodiscard]] virtual std::int32_t last_error() const = 0;
    // Kept for the same reason as reserved_slot_4; never called.
    virtual void reserved_slot_7() {}
};

}  // namespace Tesselink::Linux::Asr::Capture
