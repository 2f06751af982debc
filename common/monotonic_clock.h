#pragma once

#include <chrono>
#include <cstdint>

namespace Tesselink::Linux {

// Whole milliseconds of the monotonic clock (steady_clock is CLOCK_MONOTONIC), the
// time base of deadlines that threads, timers and peers compare.
[[nodiscard]] inline std::uint64_t monotonic_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace Tesselink::Linux
