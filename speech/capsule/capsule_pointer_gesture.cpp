/*
 * Pairs a button press with its release and reports the click through the callback. The press
 * decides what the click would do from the regions of the frame shown at that time; the release
 * only confirms or drops it. Regions must have been set before presses count, and disarming stops
 * both until the next frame. One press is remembered at a time.
 */
#include "speech/capsule/capsule_pointer_gesture.h"

#include <utility>

namespace Tesselink::Linux::Asr {

// The right and lower edges are outside: x = 10 with width 5 holds 10 to 14, so touching
// rectangles share no point.
bool CapsuleRect::contains(std::int32_t px, std::int32_t py) const {
    if (width <= 0 || height <= 0) return false;
    // 64-bit edges: a rectangle near the int32 limits must not wrap.
    return px >= x && std::int64_t{px} < std::int64_t{x} + width && py >= y &&
           std::int64_t{py} < std::int64_t{y} + height;
}

CapsulePointerGesture::CapsulePointerGesture(
    std::function<void(const CapsuleGestureAction&)> callback)
    : callback_(std::move(callback)) {}

// A waiting press is left alone on purpose; its own stamp is compared at release, so redrawing the
// same state does not lose a click.
void CapsulePointerGesture::set_regions(std::uint32_t window, CapsuleStamp stamp,
                                        const Regions& regions, bool outside_cancel,
                                        bool outside_press) {
    window_ = window;
    stamp_ = stamp;
    regions_ = regions;
    outside_cancel_ = outside_cancel;
    outside_press_ = outside_press;
    armed_ = true;
}

void CapsulePointerGesture::disarm() {
    armed_ = false;
    pending_.reset();
}

// Where regions overlap, the lower number wins.
std::int32_t CapsulePointerGesture::region_at(std::int32_t x, std::int32_t y) const {
    for (std::size_t i = 0; i < regions_.size(); ++i) {
        if (regions_[i].contains(x, y)) return static_cast<std::int32_t>(i + 1);
    }
    return 0;
}

// Other buttons, such as the wheel, are ignored and leave a waiting press untouched.
bool CapsulePointerGesture::accepts(std::uint32_t event_window, std::uint8_t button) const {
    return (button == kLeft || button == kRight) && armed_ && event_window == window_;
}

void CapsulePointerGesture::press(std::uint32_t event_window, std::uint8_t button, std::int32_t x,
                                  std::int32_t y) {
    if (!accepts(event_window, button)) return;
    Press press{event_window, button, stamp_, false, false, 0};
    if (button == kLeft) {
        press.region = region_at(x, y);
        switch (press.region) {
            case 1:
                press.cancel = true;
                break;
            case 2:
                press.copy = true;
                break;
            // Neither flag is set: restart is reported as an action with both cancel and copy
            // false.
            case 3:
                break;
            default:
                if (!outside_press_) {
                    // A press that may not count also drops an earlier one, so its release cannot
                    // complete that.
                    pending_.reset();
                    return;
                }
                press.cancel = outside_cancel_;
                break;
        }
    } else {
        // The right button cancels wherever it is pressed; its region stays 0.
        press.cancel = true;
    }
    pending_ = press;
}

void CapsulePointerGesture::release(std::uint32_t event_window, std::uint8_t button, std::int32_t x,
                                    std::int32_t y) {
    if (!accepts(event_window, button) || !pending_) return;
    const Press press = *pending_;
    // Cleared before any check and before the callback, so a press is used up by its first
    // accepted release, even a mismatched one.
    pending_.reset();
    if (press.window != event_window || press.button != button) return;
    if (button == kLeft) {
        const std::int32_t region = region_at(x, y);
        if (press.region != 0) {
            // A frame with a new stamp may show something else at the same place, so the click is
            // dropped.
            if (stamp_ != press.stamp || region != press.region) return;
        } else if (region != 0) {
            // A left press outside that slides onto a region does nothing. Outside clicks skip the
            // stamp check.
            return;
        }
    }
    // Carries the stamp from the press, so the receiver learns which state the user clicked on.
    if (callback_) callback_({press.stamp, press.cancel, press.copy});
}

}  // namespace Tesselink::Linux::Asr
