#pragma once

// The presented windows whose new pictures went out without a round trip (a frame
// of an animation must not wait for the server), and when their checks are settled
// by a round trip of their own if no other one comes first. X thread only.

#include <array>
#include <cstdint>
#include <optional>

namespace Tesselink::X11 {

class NativeXcbConnection;

class NativeX11DeferredChecks {
public:
    static constexpr std::uint64_t kSettleDelayNs = 100'000'000;

    // Sends what `on` holds with its checks set aside, for `window` in `role`.
    void defer(NativeXcbConnection& on, std::uint32_t role, std::uint32_t window,
               std::uint64_t now_ns);
    // Makes the settling round trip once its deadline has passed at `now_ns`; true
    // when a set-aside check found an error. Throws NativeXcbConnectionLost.
    [[nodiscard]] bool settle(NativeXcbConnection& on, std::uint64_t now_ns);
    // `window` in `role` drew pictures whose checks were set aside and is still the
    // window they were drawn in.
    [[nodiscard]] bool drew_in(std::uint32_t role, std::uint32_t window) const {
        return window != 0 && window == windows_[role];
    }
    // After the failed windows were destroyed: their round trips' errors are
    // dropped, and nothing is remembered once nothing is set aside.
    void finish(NativeXcbConnection& on, bool failed);
    // When the settling round trip is due, while anything is set aside.
    [[nodiscard]] std::optional<std::uint64_t> deadline(const NativeXcbConnection& on) const;

private:
    std::array<std::uint32_t, 2> windows_{};
    std::optional<std::uint64_t> deadline_ns_;
};

}  // namespace Tesselink::X11
