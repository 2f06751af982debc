#include "display/x11/xcb_event_clock.h"

#include <algorithm>

#include "common/monotonic_clock.h"

namespace Tesselink::X11 {
namespace {

// Past this much steady time since the newest event, the signed 32-bit distance to
// the next one no longer tells how far apart they are.
constexpr std::uint64_t kHalfWrapMs = std::uint64_t{1} << 31;

}  // namespace

std::uint64_t XcbEventClock::steady_ms(std::uint32_t server_ms, std::uint64_t now_ms) {
    now_ms = std::max(now_ms, newest_steady_);
    if (!calibrated_ || now_ms - newest_steady_ >= kHalfWrapMs) {
        calibrated_ = true;
        newest_server_ = server_ms;
        newest_steady_ = now_ms;
        return now_ms;
    }
    const auto distance = static_cast<std::int32_t>(server_ms - newest_server_);
    if (distance <= 0) return newest_steady_;
    newest_server_ = server_ms;
    // Past `now` the offset assumed more delay than this event had: it is lowered to
    // what this event shows.
    newest_steady_ = std::min(newest_steady_ + static_cast<std::uint64_t>(distance), now_ms);
    return newest_steady_;
}

std::uint64_t XcbEventClock::steady_ms(std::uint32_t server_ms) {
    return steady_ms(server_ms, now_ms());
}

std::uint64_t XcbEventClock::now_ms() {
    return Linux::monotonic_ms();
}

}  // namespace Tesselink::X11
