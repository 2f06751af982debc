#pragma once

#include <cstdint>
#include <optional>

#include "skin/candidate_appearance.h"
#include "skin/candidate_frame.h"
#include "skin/candidate_layout.h"
#include "skin/candidate_layout_style.h"
#include "skin/candidate_painter.h"
#include "skin/native_text_runs.h"

// The steps of paint_candidate_image, each on its own so that it can be checked
// on its own.
namespace Tesselink::Linux {

// Sizes, columns and a finite scale within their ranges.
[[nodiscard]] bool painter_inputs_valid(const UI::CandidateAppearance& appearance, double scale);

// The nine styles checked (sizes at most 96, families at most 1024 units) and
// completed from the text size; with `stroke_mode`, styles 6 and 8 become the
// smaller stroke-key sizes of style 2. Empty when a style is out of range.
[[nodiscard]] std::optional<NativeTextRuns::Styles> painter_text_styles(
    const UI::CandidateAppearance& appearance, bool stroke_mode);

[[nodiscard]] UI::CandidateLayoutStyle painter_layout_style(
    const UI::CandidateAppearance& appearance, const UI::CandidateFrame& frame,
    const UI::CandidateItemImages* block);

// The margin the window shadow needs at `scale`, in device pixels.
[[nodiscard]] std::int32_t shadow_margin(double scale);
// Grows the surface by `margin` on every side; non-empty rectangles move with it.
void apply_shadow_margin(UI::CandidateLayout& layout, std::int32_t margin);

// cairo's ARGB32 stride for `width`; empty when not positive or when the
// buffer would exceed 16 MiB.
[[nodiscard]] std::optional<std::int32_t> pixel_stride(std::int32_t width, std::int32_t height);

enum class OpOutcome {
    drawn,
    left_out,  // a skin image that cannot be drawn: the frame goes on without it
    failed,
};

// What drawing one display-list operation reads.
struct OpDrawing {
    const UI::CandidateAppearance& appearance;
    const NativeBitmaps* bitmaps = nullptr;  // may be null
    const CandidateImageHook& hook;          // may be empty
    const NativeTextRuns& runs;
};

// Draws `op` on `cr`, which is set up as for the display list.
[[nodiscard]] OpOutcome draw_candidate_op(cairo_t* cr, const UI::CandidateDrawOp& op,
                                          const OpDrawing& drawing);

}  // namespace Tesselink::Linux
