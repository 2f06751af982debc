#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/anchor_body.h"
#include "common/native_input_frame.h"
#include "skin/candidate_frame.h"
#include "skin/candidate_painter.h"
#include "skin/candidate_window_drawing.h"

namespace Tesselink::Linux {

// A caret whose candidates the front end shows itself (coordinate space 5, front
// end 1, display 2): the candidate window stays hidden.
[[nodiscard]] bool is_screen_caret(const AnchorBody& caret);

struct NativeHostPresentation;
struct NativeHighlightGlide;

// What the drawing of one input frame is given besides the skin.
struct CandidateFrameRequest {
    UI::CandidateFrame frame;  // the current page only
    CandidateWindowSettings settings;
    double scale = 1.0;
};

// The page, settings and scale compose_candidate_frame draws `frame` with
// (the arguments as there); empty when the frame is not shown or its paging
// values are unusable. A page past the loaded candidates is empty.
[[nodiscard]] std::optional<CandidateFrameRequest> candidate_frame_request(
    const NativeHostPresentation& presentation, const NativeInputFrame& frame,
    std::int32_t hovered_key, std::int32_t pressed_key);

// The candidate window of `frame` in `presentation`: the current page cut out
// of the loaded candidates, laid out and painted, with the scene hits of the
// motion painter and whether the name-mode caption is clickable.
// `hovered_key` and `pressed_key` are the stroke filter keys under the pointer
// and being pressed (0 when none); `glide` is the window's highlight glide
// (may be null). Empty when the frame is not shown, its paging values are
// unusable or the drawing refuses; nothing is written to stderr. The thread
// that renders frames.
[[nodiscard]] std::optional<NativeCandidateImage> compose_candidate_frame(
    const NativeHostPresentation& presentation, const NativeInputFrame& frame,
    std::int32_t hovered_key, std::int32_t pressed_key, NativeHighlightGlide* glide);

// The name-mode line of `frame`: empty when name mode is off, else how to
// show more names or leave the mode, naming the trigger key when it applies.
[[nodiscard]] std::u16string name_mode_caption(const NativeInputFrame& frame);

}  // namespace Tesselink::Linux
