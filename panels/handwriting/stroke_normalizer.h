#pragma once

#include <optional>
#include <span>
#include <vector>

#include "panels/handwriting/handwriting_types.h"

namespace Tesselink::Linux::Handwriting {

inline constexpr float kMaxCanvasSide = 8192.0F;
inline constexpr std::size_t kMaxStrokes = 64;
inline constexpr std::size_t kMaxInkPoints = 8192;
inline constexpr std::size_t kMaxRecognizerPoints = 360;

// The strokes as the recogniser reads them: validated, thinned to points 16 ms
// apart when sampled faster than every 8 ms, and simplified to at most 360 points.
// Nothing when the drawing cannot be recognised. Pure; any thread.
[[nodiscard]] std::optional<std::vector<StrokePoint>> normalize_strokes(
    std::span<const std::vector<StrokePoint>> strokes, float width, float height);

}  // namespace Tesselink::Linux::Handwriting
