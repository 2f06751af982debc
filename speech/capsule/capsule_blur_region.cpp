/*
 * Builds the blur rows of a pill from the circle equation, one pixel row at a time.
 */
#include "speech/capsule/capsule_blur_region.h"

#include <cmath>

namespace Tesselink::Linux::Asr {

std::vector<CapsuleRect> capsule_blur_rows(const CapsuleRect& body) {
    std::vector<CapsuleRect> rows;
    if (body.width <= 0 || body.height <= 0) return rows;
    const double radius = body.height / 2.0;
    rows.reserve(static_cast<std::size_t>(body.height));
    for (std::int32_t i = 0; i < body.height; ++i) {
        const double offset = i + 0.5 - radius;
        const double d = radius * radius - offset * offset;
        // Measured at the row's middle and rounded up to stay within the curve: for 88 by 36, row
        // 0 has inset 14 and width 60.
        const auto inset =
            static_cast<std::int64_t>(std::ceil(d > 0 ? radius - std::sqrt(d) : radius));
        if (2 * inset >= body.width) continue;
        rows.push_back({static_cast<std::int32_t>(body.x + inset), body.y + i,
                        static_cast<std::int32_t>(body.width - 2 * inset), 1});
    }
    return rows;
}

}  // namespace Tesselink::Linux::Asr
