/*
 * Walks the layout saved with a painted image and returns the first thing under a device pixel, so
 * the order of the tests settles overlaps.
 */
#include "skin/candidate_window_hit.h"

#include "skin/candidate_hit_map.h"

namespace Tesselink::Linux {
namespace {

bool holds(const UI::PixelRect& rect, std::int32_t x, std::int32_t y) {
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

}  // namespace

std::optional<CandidateWindowHit> hit_candidate_window(const NativeCandidateImage& image,
                                                       std::int32_t x, std::int32_t y) {
    const UI::CandidateLayout& layout = image.layout;
    for (const UI::CandidateRegion& region : layout.regions) {
        if (region.kind == kPageButtonRegionKind && holds(region.rect, x, y)) {
            if (region.value != 0)
                return CandidateWindowHit{CandidateHitKind::kPageButton, region.value};
            // Only the first region under the point is considered; an id of 0 ends the search and
            // leaves the point to the tests below.
            break;
        }
    }
    if (const std::int32_t index = UI::make_hit_map(layout).hit(x, y); index >= 0)
        return CandidateWindowHit{CandidateHitKind::kCandidate, index};
    if (const std::int32_t area = UI::make_split_layout(layout).hit(x, y);
        area != UI::kSplitAreaNone) {
        return CandidateWindowHit{CandidateHitKind::kSplitArea, area};
    }
    // Having a value makes the hint clickable, and that value only selects 1 or 0 for the result.
    if (image.name_mode_hint && holds(layout.hint_rect, x, y))
        return CandidateWindowHit{CandidateHitKind::kNameHint, *image.name_mode_hint ? 1 : 0};
    return std::nullopt;
}

}  // namespace Tesselink::Linux
