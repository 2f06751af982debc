#pragma once

#include <cstdint>

#include "skin/candidate_layout.h"

// Moving the pieces of one sub-layout into a layout that joins several: the
// detached composition and the split skin lay out parts on one measurer and
// merge them.
namespace Tesselink::UI {

// Moves a display-list operation by (dx, dy) logical units (both corners, the
// text's point, the caret's x and its two ends) and adds `run_offset` to the run
// of a text or caret.
void shift_op(CandidateDrawOp& op, double dx, double dy, std::uint64_t run_offset);

// A rectangle moved by (dx, dy) pixels and kept inside a surface of `width` ×
// `height`; all zeros when it was empty before the move or is empty after it.
[[nodiscard]] PixelRect shift_pixel_rect(const PixelRect& rect, std::int64_t dx, std::int64_t dy,
                                         std::int32_t width, std::int32_t height);

// Whether a joined surface of `width` × `height` pixels has an area and fits
// 16 MiB of ARGB. In 64 bits: parts that each fit can join to sides whose
// product passes 2^31.
[[nodiscard]] bool joined_surface_fits(std::int64_t width, std::int64_t height);

}  // namespace Tesselink::UI
