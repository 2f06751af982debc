#pragma once

// The two time rules of the X thread's wait, apart so that they can be read and
// tested on their own.

#include <cstdint>
#include <optional>

namespace Tesselink::X11 {

// The poll time-out for the earliest deadline (steady nanoseconds) seen at `now_ns`:
// whole milliseconds rounded up, so the thread never wakes just before its deadline
// and spins; 0 once the deadline has passed; -1 without a deadline.
[[nodiscard]] int poll_timeout_ms(std::optional<std::uint64_t> deadline_ns, std::uint64_t now_ns);

// The pause before the next connection attempt after `failures` consecutive failed
// turns (at least 1): 50 ms, doubling, at most 5 s. A display that comes back is
// found within 5 s, and one that stays away costs a wake-up every 5 s.
[[nodiscard]] std::uint32_t reconnect_backoff_ms(std::uint32_t failures);

// When the wait must end at the latest (steady nanoseconds): at the next connection
// attempt, at an attached menu's leave deadline, and, while a menu preview is being
// made, one preview tick after `now_ns` so that the finished picture is picked up.
// None: the thread sleeps until woken.
[[nodiscard]] std::optional<std::uint64_t> wait_deadline(std::optional<std::uint64_t> connect_at,
                                                         std::optional<std::uint64_t> leave_at,
                                                         bool preview_busy, std::uint64_t now_ns);

inline constexpr std::uint64_t kPreviewTickNs = 30'000'000;
inline constexpr std::uint32_t kFirstBackoffMs = 50;
inline constexpr std::uint32_t kLongestBackoffMs = 5000;

}  // namespace Tesselink::X11
