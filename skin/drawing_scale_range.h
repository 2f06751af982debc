#pragma once

#include <cmath>

namespace Tesselink::Linux {

// The device pixels per logical pixel anything is drawn at: from 0.5 to 4.
inline constexpr double kLeastDrawingScale = 0.5;
inline constexpr double kMostDrawingScale = 4.0;

// Whether `scale` may be drawn at: finite and within the range.
[[nodiscard]] inline bool drawing_scale_usable(double scale) {
    return std::isfinite(scale) && scale >= kLeastDrawingScale && scale <= kMostDrawingScale;
}

}  // namespace Tesselink::Linux
