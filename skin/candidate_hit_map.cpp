/*
 * Answers which candidate, page button or area lies under a point, using rectangles copied out of
 * a finished CandidateLayout. The two make functions take that copy, so later changes to the
 * layout do not reach the answers. Each test runs through one containment check, and the first
 * match wins.
 */
#include "skin/candidate_hit_map.h"

#include <algorithm>
#include <limits>

namespace Tesselink::UI {

namespace {

// Half-open, so cells sharing an edge never both claim a point: with x ranges 0..10 and 10..20, x
// = 10 belongs to the second only.
bool contains(const PixelRect& r, std::int32_t x, std::int32_t y) {
    return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

}  // namespace

std::int32_t CandidateHitMap::hit(std::int32_t x, std::int32_t y) const {
    for (std::size_t i = 0; i < candidate_rects.size(); ++i) {
        if (contains(candidate_rects[i], x, y)) {
            // An index past int32 names no candidate; wrapping would name another.
            const std::int64_t index =
                static_cast<std::int64_t>(first_index) + static_cast<std::int64_t>(i);
            return index > std::numeric_limits<std::int32_t>::max()
                       ? -1
                       : static_cast<std::int32_t>(index);
        }
    }
    return -1;
}

std::int32_t CandidateHitMap::page_button_hit(std::int32_t x, std::int32_t y) const {
    if (contains(previous_page_rect, x, y)) return -1;
    if (contains(next_page_rect, x, y)) return 1;
    return 0;
}

CandidateHitMap make_hit_map(const CandidateLayout& layout) {
    return {layout.candidate_rects, layout.first_index, layout.previous_page_rect,
            layout.next_page_rect};
}

std::int32_t CandidateSplitLayout::hit(std::int32_t x, std::int32_t y) const {
    if (contains(previous_page_rect, x, y)) return kSplitAreaPreviousPage;
    if (contains(next_page_rect, x, y)) return kSplitAreaNextPage;
    if (contains(candidate_band, x, y)) return kSplitAreaCandidates;
    return kSplitAreaNone;
}

CandidateSplitLayout make_split_layout(const CandidateLayout& layout) {
    CandidateSplitLayout split{layout.previous_page_rect, layout.next_page_rect, {}};
    bool any = false;
    for (const auto& r : layout.candidate_rects) {
        // An all-zero cell would drag the band to the origin: {40, 10, 80, 30} merged with it
        // gives {0, 0, 80, 30}. For the same reason the first non-empty cell replaces the zero
        // band instead of being merged with it.
        if (r.empty()) continue;
        if (!any) {
            split.candidate_band = r;
            any = true;
            continue;
        }
        PixelRect& band = split.candidate_band;
        band = {std::min(band.left, r.left), std::min(band.top, r.top),
                std::max(band.right, r.right), std::max(band.bottom, r.bottom)};
    }
    return split;
}

}  // namespace Tesselink::UI
