#pragma once

#include <vector>

#include "panels/handwriting/handwriting_types.h"

namespace Tesselink::Linux::Handwriting::Testing {

// A straight stroke of `count` points from (x, y), each step moving by (dx, dy)
// and dt milliseconds; pen_up on the last point.
inline std::vector<StrokePoint> line_stroke(int count, float x, float y, float dx, float dy,
                                            float t0, float dt) {
    std::vector<StrokePoint> stroke;
    for (int i = 0; i < count; ++i) {
        const auto f = static_cast<float>(i);
        stroke.push_back({x + dx * f, y + dy * f, t0 + dt * f, i + 1 == count});
    }
    return stroke;
}

inline std::vector<StrokePoint> flatten(const std::vector<std::vector<StrokePoint>>& strokes) {
    std::vector<StrokePoint> all;
    for (const auto& stroke : strokes) all.insert(all.end(), stroke.begin(), stroke.end());
    return all;
}

}  // namespace Tesselink::Linux::Handwriting::Testing
