/*
 * Pure arithmetic behind the thread's sleep and its retry pause: wait_deadline() picks the
 * earliest time to wake, and poll_timeout_ms() turns such a time into a poll argument. No state is
 * kept.
 */
#include "display/x11/native_x11_loop_timing.h"

#include <algorithm>
#include <limits>

namespace Tesselink::X11 {

int poll_timeout_ms(std::optional<std::uint64_t> deadline_ns, std::uint64_t now_ns) {
    if (!deadline_ns) return -1;
    if (*deadline_ns <= now_ns) return 0;
    const std::uint64_t left = *deadline_ns - now_ns;
    // 1'000'001 ns left gives 2 ms; the remainder is tested apart because adding 999'999 first
    // could overflow.
    const std::uint64_t ms = left / 1'000'000 + (left % 1'000'000 != 0 ? 1 : 0);
    return static_cast<int>(std::min<std::uint64_t>(ms, std::numeric_limits<int>::max()));
}

std::optional<std::uint64_t> wait_deadline(std::optional<std::uint64_t> connect_at,
                                           std::optional<std::uint64_t> leave_at, bool preview_busy,
                                           std::uint64_t now_ns) {
    std::optional<std::uint64_t> earliest = connect_at;
    const auto take = [&earliest](std::uint64_t at) {
        earliest = earliest ? std::min(*earliest, at) : at;
    };
    if (leave_at) take(*leave_at);
    // Near the top of the range the tick saturates instead of wrapping round to a past time.
    if (preview_busy)
        take(now_ns > std::numeric_limits<std::uint64_t>::max() - kPreviewTickNs
                 ? std::numeric_limits<std::uint64_t>::max()
                 : now_ns + kPreviewTickNs);
    return earliest;
}

std::uint32_t reconnect_backoff_ms(std::uint32_t failures) {
    if (failures <= 1) return kFirstBackoffMs;
    // 50 << 7 already exceeds the cap; larger shifts would overflow.
    const std::uint32_t shift = std::min<std::uint32_t>(failures - 1, 7);
    // 3 failures give 50 << 2 = 200 ms; 8 give 6400, cut to 5000.
    return std::min(kFirstBackoffMs << shift, kLongestBackoffMs);
}

}  // namespace Tesselink::X11
