#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "skin/candidate_layout.h"
#include "skin/text_measurer.h"

// What every candidate layout path shares: measuring with run numbers, the
// ascent and visual centre of a measurement, logical-to-device conversion and
// the surface size limit.
namespace Tesselink::UI {

// One accepted measurement and the run it made.
struct MeasuredText {
    TextMetrics metrics;
    std::uint64_t run = 0;
};

// Numbers the runs of one layout from 0, one per measure call, whatever its
// outcome. Borrows the measurer for the call.
class LayoutRuns {
public:
    explicit LayoutRuns(TextMeasurer& measurer) : measurer_(measurer) {}

    // Slot 3; accepted when width, advance, height and baseline are finite and
    // width, advance and height are not negative.
    [[nodiscard]] std::optional<MeasuredText> checked(std::u16string_view text, std::int32_t style);
    // Slot 3; accepted when width, height and baseline are finite, width is 0 to
    // 8192 and height 0 to 512.
    [[nodiscard]] std::optional<MeasuredText> bounded(std::u16string_view text, std::int32_t style);

    [[nodiscard]] std::uint64_t count() const { return next_; }

private:
    TextMeasurer& measurer_;
    std::uint64_t next_ = 0;
};

// `baseline` when above 0, else `height`.
[[nodiscard]] float text_ascent(const TextMetrics& metrics);
// The middle of the glyph box when one is reported, else of the line box above
// its bottom inset; relative to the line box's top.
[[nodiscard]] float visual_centre(const TextMetrics& metrics);

// Half away from zero, saturated to int32.
[[nodiscard]] std::int32_t round_to_pixel(double value);
// The colour with its alpha replaced by round(alpha × factor).
[[nodiscard]] std::uint32_t scale_alpha(std::uint32_t colour, double factor);

struct LogicalBounds {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    void unite(double left, double top, double right, double bottom);
};

// Fills width, height, left, top, window_width and window_height of `layout`
// from the logical window size and the extent of everything drawn (the window
// box united with decorations outside it). False when a side is below 1 or the
// ARGB surface would exceed 16 MiB; the product is taken in 64 bits.
[[nodiscard]] bool size_surface(CandidateLayout& layout, double window_width, double window_height,
                                const LogicalBounds& extent, double scale);

// A logical rectangle in surface pixels of `layout` (sized already): each edge
// scaled and rounded, shifted by the surface origin, kept inside the surface;
// all zeros when empty.
[[nodiscard]] PixelRect to_pixel_rect(const CandidateLayout& layout, double x0, double y0,
                                      double x1, double y1);

inline constexpr std::int64_t kMaxSurfaceBytes = 16'777'216;

}  // namespace Tesselink::UI
