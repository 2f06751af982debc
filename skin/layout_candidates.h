#pragma once

#include <map>
#include <optional>

#include "skin/candidate_frame.h"
#include "skin/candidate_layout.h"
#include "skin/candidate_layout_style.h"
#include "skin/text_measurer.h"

namespace Tesselink::UI {

// Lays the candidate window out for `frame` in `style` at `scale` (device pixels
// per logical pixel, 0.5 to 4), measuring through `measurer`. `images` maps the
// available skin image keys to their pixel widths (-1 the window background, -2
// the composition part's background of a split skin). Only appends runs to
// `measurer`; keeps nothing. Empty when the inputs are out of range, a
// measurement is rejected, a needed image is missing or the surface would
// exceed 16 MiB. Reentrant; never throws.
[[nodiscard]] std::optional<CandidateLayout> layout_candidates(const CandidateFrame& frame,
                                                               const CandidateLayoutStyle& style,
                                                               double scale, TextMeasurer& measurer,
                                                               const std::map<int, int>& images);

}  // namespace Tesselink::UI
