/*
 * Counts failed turns in a row and turns that count into the earliest time for the next attempt.
 */
#include "display/x11/native_x11_reconnect.h"

#include <limits>

#include "display/x11/native_x11_loop_timing.h"

namespace Tesselink::X11 {

void NativeX11Reconnect::failed(std::uint64_t now_ns) {
    if (failures_ < std::numeric_limits<std::uint32_t>::max()) ++failures_;
    const std::uint64_t pause = std::uint64_t{reconnect_backoff_ms(failures_)} * 1'000'000;
    // Saturates instead of wrapping: a wrapped sum would be a small time and make the next attempt
    // due at once.
    next_ns_ = now_ns > std::numeric_limits<std::uint64_t>::max() - pause
                   ? std::numeric_limits<std::uint64_t>::max()
                   : now_ns + pause;
}

void NativeX11Reconnect::succeeded() {
    failures_ = 0;
    next_ns_.reset();
}

bool NativeX11Reconnect::due(std::uint64_t now_ns) const {
    return !next_ns_ || now_ns >= *next_ns_;
}

}  // namespace Tesselink::X11
