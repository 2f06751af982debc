/*
 * Reduces a caret box and a focused window to the single rectangle, with its margin, that a
 * clipboard panel keeps clear of. The caret is widened to whole pixels and clipped to the work
 * area first, and then weighed against the window. Sums run in 64 bits and are narrowed last, so
 * edges near the int32 limits do not wrap. With neither a usable caret nor a window the result is
 * empty with margin 0.
 */
#include "display/x11/native_x11_panel_placement.h"

#include <algorithm>
#include <cmath>

namespace Tesselink::X11 {
namespace {

constexpr double kLimit = 1 << 24;  // far beyond any screen, far inside int32
constexpr double kAvoidMargin = 6;

// To the nearest integer, halves away from zero; non-finite as 0.
std::int64_t round_px(double value) {
    if (!std::isfinite(value)) return 0;
    // The clamp comes before the cast because converting a double outside the integer's range is
    // undefined.
    return static_cast<std::int64_t>(std::round(std::clamp(value, -kLimit, kLimit)));
}

std::int32_t narrow(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

bool holds(const FocusRect& outer, const UI::MenuRect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           std::int64_t{inner.x} + inner.width <= std::int64_t{outer.x} + outer.width &&
           std::int64_t{inner.y} + inner.height <= std::int64_t{outer.y} + outer.height;
}

// At scale 1.5 this gives 9 pixels; a negative or non-finite scale gives 0.
std::int32_t margin_at(double scale) {
    return narrow(std::clamp<std::int64_t>(round_px(kAvoidMargin * scale), 0, 1024));
}

}  // namespace

PanelAvoid panel_avoid(const ScreenCaret& caret, double caret_scale, const UI::MenuRect& work,
                       const FocusRect& focused, double panel_scale) {
    std::optional<UI::MenuRect> box;
    if (caret.valid) {
        const std::int64_t left = static_cast<std::int64_t>(std::floor(caret.left));
        // A caret with equal edges still gets one pixel of width: 100.0 to 100.0 becomes 100 to
        // 101. Height has no such minimum, so a caret of no height yields no box.
        const std::int64_t right =
            std::max(left + 1, static_cast<std::int64_t>(std::ceil(caret.right)));
        const std::int64_t top = static_cast<std::int64_t>(std::floor(caret.top));
        const std::int64_t bottom = static_cast<std::int64_t>(std::ceil(caret.bottom));
        const std::int64_t l = std::max<std::int64_t>(left, work.x);
        const std::int64_t r = std::min<std::int64_t>(right, std::int64_t{work.x} + work.width);
        const std::int64_t t = std::max<std::int64_t>(top, work.y);
        const std::int64_t b = std::min<std::int64_t>(bottom, std::int64_t{work.y} + work.height);
        if (l < r && t < b) box = UI::MenuRect{narrow(l), narrow(t), narrow(r - l), narrow(b - t)};
    }
    const std::optional<UI::MenuRect> window =
        focused.valid ? std::optional<UI::MenuRect>(
                            UI::MenuRect{focused.x, focused.y, focused.width, focused.height})
                      : std::nullopt;
    // The caret wins when there is no window to contradict it or when the window holds the whole
    // clipped box.
    if (box && !(window && !holds(focused, *box))) return {box, margin_at(caret_scale)};
    if (window) return {window, margin_at(panel_scale)};
    return {};
}

}  // namespace Tesselink::X11
