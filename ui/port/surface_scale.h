#pragma once

#include "skin/drawing_scale_range.h"

namespace Tesselink::UI {

// Whether a menu or panel, or a display target, may be drawn at `scale` device
// pixels per logical pixel: finite and from 0.5 to 4.
[[nodiscard]] inline bool surface_scale_usable(double scale) {
    return Linux::drawing_scale_usable(scale);
}

}  // namespace Tesselink::UI
