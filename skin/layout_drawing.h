#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "skin/candidate_frame.h"
#include "skin/candidate_layout.h"
#include "skin/candidate_layout_metrics.h"
#include "skin/candidate_layout_style.h"

// Drawing pieces that more than one candidate layout path places the same way:
// anchored skin images, skin decorations, the built-in cloud mark and the
// checked, scaled-down candidate icon.
namespace Tesselink::UI {

// Logical, as the display list holds it.
struct LogicalRect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A skin image placed by its anchor: the column (anchor mod 3) picks the left
// edge, the centre or the right edge of a W × H window, the row (anchor div 3)
// the top, middle or bottom.
[[nodiscard]] LogicalRect anchored(std::int32_t anchor, double x, double y, double width,
                                   double height, double W, double H);

// Shrinks `r` by `factor` about its anchor point (left edge, centre or right
// edge; top, middle or bottom).
[[nodiscard]] LogicalRect shrunk(const LogicalRect& r, std::int32_t anchor, double factor);

void set_rect(CandidateImageDraw& op, const LogicalRect& r);

// The divider band a skin's sliced record draws across the window at `r`.
[[nodiscard]] CandidateImageDraw sliced_band(const CandidateElementImages::Sliced& sliced,
                                             const LogicalRect& r);

struct PlacedImage {
    LogicalRect rect;
    CandidateImageDraw op;
};

// The block's decoration items that can be drawn (anchor 0 to 8, at least 1 × 1,
// image in the map), placed in a W × H window and, with `limit_decorations`,
// shrunk where the scale exceeds `decoration_limit`.
[[nodiscard]] std::vector<PlacedImage> place_decorations(const CandidateItemImages& block,
                                                         const CandidateLayoutStyle& style,
                                                         const std::map<int, int>& images, double W,
                                                         double H, double scale);

// Appends the built-in cloud mark drawn in `r`: a ring of 12 lines and a tick
// of 2.
void append_cloud_mark(std::vector<CandidateDrawOp>& ops, const LogicalRect& r,
                       std::uint32_t colour);

inline constexpr std::uint32_t kCloudMarkColour = 0xFF6698EF;

// The icon of candidate `index` (image 0: none), scaled down to at most
// ceil(0.75 × glyph) high keeping its aspect; empty when its size is outside
// (0, 512] or a skin image it names is not in the map.
[[nodiscard]] std::optional<CandidateIcon> checked_icon(const CandidateFrame& frame,
                                                        std::size_t index,
                                                        const std::map<int, int>& images,
                                                        double glyph);

}  // namespace Tesselink::UI
