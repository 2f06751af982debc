#pragma once

// When the X thread tries to connect again after failed turns: at once at first,
// then after the backoff of reconnect_backoff_ms for the failures in a row. X thread
// only; times are steady nanoseconds.

#include <cstdint>
#include <optional>

namespace Tesselink::X11 {

class NativeX11Reconnect {
public:
    // A turn failed at `now_ns`: the next attempt waits one more step.
    void failed(std::uint64_t now_ns);
    // A connection got as far as its first display state: the next failure starts
    // the backoff afresh.
    void succeeded();
    // Whether an attempt may be made at `now_ns`.
    [[nodiscard]] bool due(std::uint64_t now_ns) const;
    // The time of the next attempt; none: at once.
    [[nodiscard]] std::optional<std::uint64_t> next_attempt_ns() const { return next_ns_; }

private:
    std::uint32_t failures_ = 0;  // consecutive failed turns
    std::optional<std::uint64_t> next_ns_;
};

}  // namespace Tesselink::X11
