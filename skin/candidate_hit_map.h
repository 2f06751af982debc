#pragma once

#include <cstdint>
#include <vector>

#include "skin/candidate_layout.h"

// What a click on the candidate window hit. Both records keep rectangles in the
// window image's device pixels (its top-left corner is (0, 0)); a rectangle
// holds (x, y) when left <= x < right and top <= y < bottom, so an all-zero one
// holds nothing. Pure values, read from any thread.
namespace Tesselink::UI {

// The hit part of a candidate layout.
struct CandidateHitMap {
    std::vector<PixelRect> candidate_rects;  // one per candidate of the page, in page order
    std::int32_t first_index = 0;            // of the page's first candidate
    PixelRect previous_page_rect;
    PixelRect next_page_rect;

    // The global index of the candidate under the point (the first rectangle
    // that holds it), or -1.
    [[nodiscard]] std::int32_t hit(std::int32_t x, std::int32_t y) const;
    // -1 on the previous-page button (tested first), +1 on the next-page
    // button, else 0.
    [[nodiscard]] std::int32_t page_button_hit(std::int32_t x, std::int32_t y) const;
};

[[nodiscard]] CandidateHitMap make_hit_map(const CandidateLayout& layout);

// Areas of a split skin's window (numbers below).
inline constexpr std::int32_t kSplitAreaNone = 0;
inline constexpr std::int32_t kSplitAreaPreviousPage = 1;
inline constexpr std::int32_t kSplitAreaNextPage = 2;
inline constexpr std::int32_t kSplitAreaCandidates = 3;

// The areas of a split candidate window that a click can land on besides a
// candidate: the page buttons and the candidate band, the box around every
// candidate cell of the page.
struct CandidateSplitLayout {
    PixelRect previous_page_rect;
    PixelRect next_page_rect;
    PixelRect candidate_band;

    // The area under the point, tested in the order previous page, next page,
    // candidate band; kSplitAreaNone for none.
    [[nodiscard]] std::int32_t hit(std::int32_t x, std::int32_t y) const;
};

[[nodiscard]] CandidateSplitLayout make_split_layout(const CandidateLayout& layout);

}  // namespace Tesselink::UI
