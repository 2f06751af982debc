#pragma once

#include <cstdint>

namespace Tesselink::X11 {

// The times the X server gives its events (milliseconds of its own clock, 32 bits,
// wrapping every 49.7 days) as steady-clock milliseconds, for one connection. The
// first event fixes the offset as if it came without delay; each later one moves on
// from the newest mapped so far by its signed distance, so the wrap does no harm and
// events handled in one batch keep the spacing the server gave them. A mapped time
// never runs backwards and never lies after the steady `now` it is mapped at: an
// event that shows less delay than the offset assumed lowers the offset. An event
// older than the newest maps onto the newest. Owned by the connection whose events it
// maps, and used on that connection's thread.
class XcbEventClock {
public:
    // `server_ms` mapped at steady time `now_ms`, which never decreases from call to
    // call.
    [[nodiscard]] std::uint64_t steady_ms(std::uint32_t server_ms, std::uint64_t now_ms);
    // Mapped at the steady clock's now.
    [[nodiscard]] std::uint64_t steady_ms(std::uint32_t server_ms);

    // The steady clock's now, in the milliseconds steady_ms returns.
    [[nodiscard]] static std::uint64_t now_ms();

private:
    bool calibrated_ = false;
    std::uint32_t newest_server_ = 0;  // the newest event mapped so far
    std::uint64_t newest_steady_ = 0;  // and where it was mapped
};

}  // namespace Tesselink::X11
