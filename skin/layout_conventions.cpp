/*
 * Gives the layout paths one set of rules for accepting measurements, rounding and turning logical
 * units into surface pixels. LayoutRuns measures text and pairs each accepted result with its run
 * number. Once a path knows its window size and the bounds of what it draws, size_surface fixes
 * the surface's size, origin and scale in the layout. to_pixel_rect reads those fields back, so it
 * must come after a successful size_surface.
 */
#include "skin/layout_conventions.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tesselink::UI {

namespace {

bool finite(float value) {
    return std::isfinite(value);
}

}  // namespace

std::optional<MeasuredText> LayoutRuns::checked(std::u16string_view text, std::int32_t style) {
    // The number is taken before the outcome is known. A rejected measurement still uses one up,
    // which keeps later numbers in step with the measurer's own runs.
    const std::uint64_t run = next_++;
    const auto metrics = measurer_.measure(text, style);
    if (!metrics) return std::nullopt;
    const TextMetrics& m = *metrics;
    if (!finite(m.width) || !finite(m.advance) || !finite(m.height) || !finite(m.baseline)) {
        return std::nullopt;
    }
    if (m.width < 0 || m.advance < 0 || m.height < 0) return std::nullopt;
    return MeasuredText{m, run};
}

// Unlike checked, this sets upper limits and does not look at advance, so a caller must not count
// on advance being finite or non-negative.
std::optional<MeasuredText> LayoutRuns::bounded(std::u16string_view text, std::int32_t style) {
    const std::uint64_t run = next_++;
    const auto metrics = measurer_.measure(text, style);
    if (!metrics) return std::nullopt;
    const TextMetrics& m = *metrics;
    if (!finite(m.width) || !finite(m.height) || !finite(m.baseline)) return std::nullopt;
    if (m.width < 0 || m.width > 8192 || m.height < 0 || m.height > 512) return std::nullopt;
    return MeasuredText{m, run};
}

float text_ascent(const TextMetrics& metrics) {
    // A zero, negative or NaN baseline fails the comparison and gives the height.
    return metrics.baseline > 0 ? metrics.baseline : metrics.height;
}

float visual_centre(const TextMetrics& m) {
    const bool all_finite = finite(m.width) && finite(m.advance) && finite(m.height) &&
                            finite(m.baseline) && finite(m.glyph_top) && finite(m.glyph_height) &&
                            finite(m.bottom_inset);
    // A glyph top of 3 and glyph height of 10 give 8. Without a glyph box, a height of 20 with a
    // bottom inset of 4 also gives 8.
    if (all_finite && m.glyph_height > 0) return m.glyph_top + m.glyph_height / 2;
    return (m.height - m.bottom_inset) / 2;
}

std::int32_t round_to_pixel(double value) {
    // NaN would fail both range tests below and reach the cast, where the conversion is undefined.
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);  // halves away from zero
    // Saturation comes before the cast because converting an out-of-range double to an integer is
    // undefined.
    if (rounded <= std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (rounded >= std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(rounded);
}

std::uint32_t scale_alpha(std::uint32_t colour, double factor) {
    // Only the top byte changes: alpha 0x80 with factor 0.5 becomes 0x40. Factors above 1 stop at
    // 255.
    const double alpha = std::round(static_cast<double>(colour >> 24) * factor);
    const auto byte = static_cast<std::uint32_t>(std::clamp(alpha, 0.0, 255.0));
    return (byte << 24) | (colour & 0x00FFFFFFu);
}

void LogicalBounds::unite(double left, double top, double right, double bottom) {
    // Default bounds are the point (0, 0), so uniting from there keeps the origin inside. A NaN
    // edge changes nothing, because min and max return their first argument when the comparison
    // fails.
    x0 = std::min(x0, left);
    y0 = std::min(y0, top);
    x1 = std::max(x1, right);
    y1 = std::max(y1, bottom);
}

bool size_surface(CandidateLayout& layout, double window_width, double window_height,
                  const LogicalBounds& extent, double scale) {
    // Sides are bounded before any conversion to an integer, and the area is taken
    // in 64 bits: two sides of a few hundred thousand pixels wrap an int32 product.
    constexpr double kMaxSide = kMaxSurfaceBytes / 4;
    // The origin rounds down and the size up. At scale 1.25 an extent from -1.5 to 100 starts at
    // -1.875, so left is -2, and spans 126.875, so the width is 127.
    const double left = std::floor(extent.x0 * scale);
    const double top = std::floor(extent.y0 * scale);
    const double width = std::ceil((extent.x1 - extent.x0) * scale);
    const double height = std::ceil((extent.y1 - extent.y0) * scale);
    const double box_width = std::ceil(window_width * scale);
    const double box_height = std::ceil(window_height * scale);
    for (const double value : {left, top, width, height, box_width, box_height}) {
        // NaN must be caught here, since it would slip through the comparisons below.
        if (!std::isfinite(value)) return false;
    }
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
    if (left < -kMaxSide || top < -kMaxSide || box_width > kMaxSide || box_height > kMaxSide) {
        return false;
    }
    const auto w = static_cast<std::int64_t>(width);
    const auto h = static_cast<std::int64_t>(height);
    // The limit itself is allowed: 4096 × 1024 pixels take exactly 16,777,216 bytes.
    if (w * h * 4 > kMaxSurfaceBytes) return false;
    // The layout is written only after every test has passed, so a false return leaves it as it
    // was.
    layout.width = static_cast<std::int32_t>(w);
    layout.height = static_cast<std::int32_t>(h);
    layout.left = static_cast<std::int32_t>(left);
    layout.top = static_cast<std::int32_t>(top);
    layout.window_width = static_cast<std::int32_t>(std::max(box_width, 0.0));
    layout.window_height = static_cast<std::int32_t>(std::max(box_height, 0.0));
    layout.scale = scale;
    return true;
}

PixelRect to_pixel_rect(const CandidateLayout& layout, double x0, double y0, double x1, double y1) {
    const double s = layout.scale;
    // Rounding an edge that sits on a fraction of a pixel past the floor-aligned
    // origin may reach one pixel beyond the surface; hit areas stay on it.
    auto place = [](std::int32_t edge, std::int32_t origin, std::int32_t size) {
        // Widened first, because a saturated edge minus a negative origin can leave the int32
        // range.
        const std::int64_t shifted = static_cast<std::int64_t>(edge) - origin;
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(shifted, 0, size));
    };
    PixelRect rect{place(round_to_pixel(x0 * s), layout.left, layout.width),
                   place(round_to_pixel(y0 * s), layout.top, layout.height),
                   place(round_to_pixel(x1 * s), layout.left, layout.width),
                   place(round_to_pixel(y1 * s), layout.top, layout.height)};
    if (rect.empty()) return {};
    return rect;
}

}  // namespace Tesselink::UI
