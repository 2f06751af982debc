#pragma once

// What a point on the presented candidate window lands on, asked by both display
// backends of the image they show. Points are in the image's device pixels; a
// rectangle holds its left and top edges, not its right and bottom ones. Pure,
// any thread.

#include <cstdint>
#include <optional>

#include "skin/candidate_painter.h"

namespace Tesselink::Linux {

// Hit kinds of the candidate window, the action codes of the backends' hit records.
namespace CandidateHitKind {
inline constexpr std::int32_t kCandidate = 0;    // value: the candidate's global index
inline constexpr std::int32_t kSplitArea = 1;    // value: the split-layout area
inline constexpr std::int32_t kPageButton = 10;  // value: the page-button region's id
inline constexpr std::int32_t kNameHint = 11;    // value: 1 when name mode is shown, else 0
}  // namespace CandidateHitKind

// The layout region kind of the skin's page buttons.
inline constexpr std::int32_t kPageButtonRegionKind = 3;

struct CandidateWindowHit {
    std::int32_t kind = 0;
    std::int32_t value = 0;
    friend bool operator==(const CandidateWindowHit&, const CandidateWindowHit&) = default;
};

// The first of: the first page-button region holding the point, when its id is
// not 0 (one with id 0 lets the point through); a candidate; a split-layout
// area; the name-mode hint, when the image has a clickable one.
[[nodiscard]] std::optional<CandidateWindowHit> hit_candidate_window(
    const NativeCandidateImage& image, std::int32_t x, std::int32_t y);

}  // namespace Tesselink::Linux
