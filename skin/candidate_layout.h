#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <variant>
#include <vector>

#include "skin/bitmap_placement.h"

// The result of the candidate window layout: the surface to render, a display
// list and the hit areas. It holds no pixels and no text: texts are run numbers
// of the measurer the layout was made with.
namespace Tesselink::UI {

// Surface pixels. Empty when left >= right or top >= bottom, and then stored as
// all zeros.
struct PixelRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    [[nodiscard]] bool empty() const { return left >= right || top >= bottom; }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// A further clickable region; kinds 3 and 4 are tags (value: the tag's code).
struct CandidateRegion {
    PixelRect rect;
    std::int32_t kind = 0;
    std::int32_t value = 0;
};

// A background, logical, with the display-list index of the op that paints it.
struct CandidateBox {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::uint64_t op = 0;
};

struct CandidateRoundRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float radius = 0;
    std::uint32_t fill = 0;    // ARGB
    std::uint32_t border = 0;  // ARGB
    bool has_border = false;
    bool shadow = false;
};

// The whole run drawn with its top-left corner at (x, y).
struct CandidateTextDraw {
    std::uint64_t run = 0;
    float x = 0, y = 0;
    std::uint32_t colour = 0;
};

// A vertical caret at UTF-16 `offset` inside `run`, whose origin is at x.
struct CandidateCaretDraw {
    std::uint64_t run = 0;
    std::int32_t offset = 0;
    float x = 0;
    float y0 = 0, y1 = 0;
    std::uint32_t colour = 0;
    float width = 0;
};

// A straight line one device pixel wide.
struct CandidateLineDraw {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::uint32_t colour = 0;
};

// The painter dispatches on the index: the order of the alternatives is fixed.
using CandidateDrawOp = std::variant<CandidateRoundRect, CandidateImageDraw, CandidateTextDraw,
                                     CandidateCaretDraw, CandidateLineDraw>;

// Logical coordinates in the display list and boxes; surface pixels in every
// PixelRect. Logical (x, y) lies at pixel (x × scale − left, y × scale − top).
struct CandidateLayout {
    std::int32_t width = 0;  // surface, device pixels; width × height × 4 <= 16 MiB
    std::int32_t height = 0;
    std::int32_t left = 0;  // floor of the smallest logical x × scale; 0 or negative
    std::int32_t top = 0;
    double scale = 1.0;
    std::vector<PixelRect> candidate_rects;  // one per candidate of the page
    std::int32_t first_index = 0;
    PixelRect previous_page_rect;
    PixelRect next_page_rect;
    PixelRect hint_rect;  // only when the hint is clickable
    std::vector<CandidateRegion> regions;
    std::vector<CandidateDrawOp> draw_ops;
    std::int32_t window_width = 0;  // the window box itself, device pixels
    std::int32_t window_height = 0;
    std::vector<CandidateBox> boxes;
    std::uint64_t highlight_op = 0;  // meaningful only with has_highlight
    bool has_highlight = false;
};

// Indices of the alternatives, as the painter dispatches on them.
inline constexpr std::size_t kRoundRectOp = 0;
inline constexpr std::size_t kImageOp = 1;
inline constexpr std::size_t kTextOp = 2;
inline constexpr std::size_t kCaretOp = 3;
inline constexpr std::size_t kLineOp = 4;
static_assert(
    std::is_same_v<std::variant_alternative_t<kImageOp, CandidateDrawOp>, CandidateImageDraw>);
static_assert(
    std::is_same_v<std::variant_alternative_t<kLineOp, CandidateDrawOp>, CandidateLineDraw>);

}  // namespace Tesselink::UI
