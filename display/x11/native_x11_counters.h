#pragma once

// What the X thread counts and says of its connection, for any thread to read
// without the mutex. Written by the X thread only.

#include <atomic>
#include <cstdint>

#include "display/x11/native_x11_surfaces.h"

namespace Tesselink::X11 {

struct NativeX11Counters {
    std::atomic<std::uint64_t> connect_attempts{0};
    std::atomic<std::uint64_t> setups{0};
    std::atomic<std::uint64_t> settings_reads{0};
    std::atomic<std::uint64_t> monitor_reads{0};
    std::atomic<std::uint64_t> connection_number{0};
    std::atomic<bool> connected{false};
    std::atomic<std::uint64_t> server_grabs{0};
    std::atomic<std::uint64_t> swap_round_trips{0};
    std::atomic<std::uint64_t> swap_requests{0};
    std::atomic<std::uint64_t> round_trips{0};  // of the current connection
    std::atomic<std::uint64_t> requests{0};
    std::atomic<bool> animating{false};
    std::atomic<std::uint64_t> animation_steps{0};

    // Each value as it is now (one by one, not as one snapshot).
    [[nodiscard]] NativeX11Surfaces::Counters load() const;
};

}  // namespace Tesselink::X11
