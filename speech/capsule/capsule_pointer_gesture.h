#pragma once

// Turns raw button presses and releases on the capsule window into at most one
// action per click. A click counts only when press and release have the same
// button and window and, for a press on a region, when the release lands in the
// same region of a frame with the same stamp. Display thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace Tesselink::Linux::Asr {

struct CapsuleRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    // A rectangle of zero width or height contains no point.
    [[nodiscard]] bool contains(std::int32_t px, std::int32_t py) const;
    friend bool operator==(const CapsuleRect&, const CapsuleRect&) = default;
};

// The two words of the presentation stamp: generation, then round.
using CapsuleStamp = std::array<std::uint64_t, 2>;

struct CapsuleGestureAction {
    CapsuleStamp stamp{};
    bool cancel = false;
    bool copy = false;
    friend bool operator==(const CapsuleGestureAction&, const CapsuleGestureAction&) = default;
};

class CapsulePointerGesture {
public:
    static constexpr std::uint8_t kLeft = 1;
    static constexpr std::uint8_t kRight = 3;
    // Region numbers: 1 the error panel's close mark, 2 copy, 3 restart; 0 none.
    using Regions = std::array<CapsuleRect, 3>;

    explicit CapsulePointerGesture(std::function<void(const CapsuleGestureAction&)> callback);

    // After every shown frame: arms the tracker; a pending press survives.
    void set_regions(std::uint32_t window, CapsuleStamp stamp, const Regions& regions,
                     bool outside_cancel, bool outside_press);
    // The regions no longer match the screen: disarms and drops a pending press.
    void disarm();
    [[nodiscard]] std::int32_t region_at(std::int32_t x, std::int32_t y) const;
    void press(std::uint32_t event_window, std::uint8_t button, std::int32_t x, std::int32_t y);
    void release(std::uint32_t event_window, std::uint8_t button, std::int32_t x, std::int32_t y);

    [[nodiscard]] bool armed() const { return armed_; }

private:
    struct Press {
        std::uint32_t window = 0;
        std::uint8_t button = 0;
        CapsuleStamp stamp{};
        bool cancel = false;
        bool copy = false;
        std::int32_t region = 0;
    };

    [[nodiscard]] bool accepts(std::uint32_t event_window, std::uint8_t button) const;

    std::function<void(const CapsuleGestureAction&)> callback_;
    std::uint32_t window_ = 0;
    CapsuleStamp stamp_{};
    Regions regions_{};
    bool outside_cancel_ = false;
    bool outside_press_ = true;
    bool armed_ = false;
    std::optional<Press> pending_;
};

}  // namespace Tesselink::Linux::Asr
