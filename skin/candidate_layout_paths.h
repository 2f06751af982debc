#pragma once

#include <map>
#include <optional>

#include "skin/candidate_frame.h"
#include "skin/candidate_layout.h"
#include "skin/candidate_layout_style.h"
#include "skin/text_measurer.h"

// The four arrangements layout_candidates dispatches to, called with inputs it
// has checked already. Each returns an empty result on failure.
namespace Tesselink::UI {

// No metrics block, or one that neither splits nor fixes skin metrics.
[[nodiscard]] std::optional<CandidateLayout> layout_native(const CandidateFrame& frame,
                                                           const CandidateLayoutStyle& style,
                                                           double scale, TextMeasurer& measurer,
                                                           const std::map<int, int>& images);

// A metrics block with a split skin: two parts laid out and merged.
[[nodiscard]] std::optional<CandidateLayout> layout_split_skin(const CandidateFrame& frame,
                                                               const CandidateLayoutStyle& style,
                                                               double scale, TextMeasurer& measurer,
                                                               const std::map<int, int>& images);

// A metrics block with fixed skin pixel metrics.
[[nodiscard]] std::optional<CandidateLayout> layout_skin_image(const CandidateFrame& frame,
                                                               const CandidateLayoutStyle& style,
                                                               double scale, TextMeasurer& measurer,
                                                               const std::map<int, int>& images);

// The composition as its own panel above the candidates.
[[nodiscard]] std::optional<CandidateLayout> layout_detached_composition(
    const CandidateFrame& frame, const CandidateLayoutStyle& style, double scale,
    TextMeasurer& measurer, const std::map<int, int>& images);

}  // namespace Tesselink::UI
