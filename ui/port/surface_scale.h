#pragma once

#include <cmath>

namespace Tesselink::UI {

// Whether a menu or panel, or a display target, may be drawn at `scale` device
// pixels per logical pixel: finite and from 0.5 to 4.
[[nodiscard]] inline bool surface_scale_usable(double scale) {
    return std::isfinite(scale) && scale >= 0.5 && scale <= 4.0;
}

}  // namespace Tesselink::UI
