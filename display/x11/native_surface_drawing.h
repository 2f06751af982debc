#pragma once

// What the X thread last composed for the two windows of one publication: the
// candidate image with its layout cache, the toolbar image with the inputs it was
// drawn from, so that a frame that changes nothing the toolbar shows reuses its
// pixels. X thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "common/anchor_body.h"
#include "common/native_input_frame.h"
#include "common/native_mode_status.h"
#include "common/native_pixel_image.h"
#include "skin/candidate_painter.h"
#include "skin/native_highlight_glide.h"
#include "skin/toolbar_drawing.h"
#include "skin/toolbar_layout.h"

namespace Tesselink::Linux {
struct NativeHostPresentation;
}

namespace Tesselink::X11 {

// Everything compose_toolbar_frame reads besides the frame's anchor: equal keys
// draw equal pixels.
struct ToolbarDrawKey {
    const Linux::NativeHostPresentation* presentation = nullptr;
    std::int32_t hovered = -1;
    std::int32_t pressed = -1;
    bool panels_available = false;
    Linux::ToolbarState state;
    double caret_scale = 0;  // read only when the presentation has no surface scales
    friend bool operator==(const ToolbarDrawKey&, const ToolbarDrawKey&) = default;
};

// What compose_candidate_frame draws from: equal keys draw equal pixels unless
// the highlight glides.
struct CandidateDrawKey {
    const Linux::NativeHostPresentation* presentation = nullptr;
    Linux::NativeInputFrame frame;
    std::int32_t hovered = 0;
    std::int32_t pressed = 0;
    friend bool operator==(const CandidateDrawKey&, const CandidateDrawKey&) = default;
};

// Where the toolbar goes without a drag: the bottom right corner of the last
// monitor, inset by its size and 16 pixels; a dragged position when there is one.
// Then clamped into `work`, the work area at that point (looked up by the caller
// through `work_at`).
[[nodiscard]] std::pair<std::int32_t, std::int32_t> toolbar_origin(
    std::optional<std::pair<std::int32_t, std::int32_t>> dragged, std::int32_t last_x,
    std::int32_t last_y, std::int32_t last_width, std::int32_t last_height, std::int32_t width,
    std::int32_t height,
    const std::function<std::array<std::int32_t, 4>(std::int32_t, std::int32_t)>& work_at);

// The candidate window's origin kept clear of the soft keyboard: unchanged unless
// the width × height window at `origin` overlaps `keyboard`; then the nearest of
// the positions above, below, left and right of it (clamped into `work` along
// the other axis) that lies wholly inside `work`, above first on a tie; unchanged
// when none does or the window is larger than `work`. Rectangles are x, y, width,
// height.
[[nodiscard]] std::pair<std::int32_t, std::int32_t> keyboard_clear_origin(
    std::pair<std::int32_t, std::int32_t> origin, std::int32_t width, std::int32_t height,
    const std::array<std::int32_t, 4>& keyboard, const std::array<std::int32_t, 4>& work);

// The picture a window presents, sharing the image's pixels.
[[nodiscard]] NativePixelImage pixel_image_of(const Linux::NativeCandidateImage& image);
[[nodiscard]] NativePixelImage pixel_image_of(const Linux::NativeToolbarImage& image);

struct NativeSurfaceDrawing {
    std::optional<Linux::NativeCandidateImage> candidate;
    std::optional<CandidateDrawKey> candidate_key;  // of `candidate`
    // The layout cache of the candidate window; "empty" when it holds no state.
    Linux::NativeHighlightGlide glide;
    std::optional<Linux::NativeToolbarImage> toolbar;
    std::optional<ToolbarDrawKey> toolbar_key;  // of `toolbar`

    // Forgets the layout cache.
    void empty_cache() { glide.clear(); }
    [[nodiscard]] bool cache_holds_layout() const { return glide.has_state; }
};

}  // namespace Tesselink::X11
