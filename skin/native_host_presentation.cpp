/*
 * Builds the immutable bundle that the display backends draw with, places the toolbar beside the
 * caret, and derives the anchor that ties a composed frame to its input target. A staged
 * generation and its serial become a presentation, and `rebind` makes a successor for each new
 * motion frame. The serial then passes through `compose_frame_anchor` into the seven anchor words.
 */
#include "skin/native_host_presentation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "skin/drawing_scale_range.h"
#include "skin/native_skin_motion_frame.h"
#include "skin/prepared_native_skin_generation.h"

namespace Tesselink::Linux {
namespace {

// Saturates instead of wrapping, so a far-off position keeps its sign when packed.
std::int32_t to_int32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

double drawing_scale(double scale) {
    // std::clamp would hand NaN back unchanged, so it is caught first.
    return std::isnan(scale) ? kLeastDrawingScale
                             : std::clamp(scale, kLeastDrawingScale, kMostDrawingScale);
}

std::shared_ptr<const NativeHostPresentation> make_native_host_presentation(
    const PreparedNativeSkinGeneration& generation, std::uint64_t serial) {
    if (!generation.skin || serial == 0) return nullptr;
    auto presentation = std::make_shared<NativeHostPresentation>();
    presentation->skin = generation.skin;
    presentation->configuration = generation.configuration;
    presentation->serial = serial;
    presentation->surfaces.emplace(generation.candidate, generation.toolbar);
    return presentation;
}

std::shared_ptr<const NativeHostPresentation> NativeHostPresentation::rebind(
    const NativeHostPresentation& from, std::shared_ptr<const NativeSkinMotionFrame>&& frame) {
    // The copy shares the skin through its pointer, and `from` stays untouched for threads still
    // reading it.
    auto presentation = std::make_shared<NativeHostPresentation>(from);
    presentation->motion_frame = std::move(frame);
    return presentation;
}

std::uint64_t NativeHostPresentation::place_toolbar(const ToolbarSurface& surface, int caret_x,
                                                    int caret_bottom, int caret_top, double scale,
                                                    WorkArea area) const {
    // NaN is treated as the smallest scale rather than reaching lround.
    const double s = drawing_scale(scale);
    const std::int64_t dx = std::lround(configuration.layout_override.first * s);
    const std::int64_t dy = std::lround(configuration.layout_override.second * s);

    // Caret positions come from the application: every sum is taken in 64 bits.
    std::int64_t x = std::int64_t(caret_x) + dx + surface.dx;
    std::int64_t y = std::int64_t(caret_bottom) + dy + surface.dy;
    const std::int64_t h = surface.height > 0 ? surface.height : 1;
    const std::int64_t left = area.x;
    const std::int64_t top = area.y;
    // When the toolbar is wider than the area the limit falls back to `left`, which keeps the
    // clamp bounds in order.
    const std::int64_t right_limit = std::max(left, left + area.width - surface.width);
    x = std::clamp(x, left, right_limit);

    const std::int64_t bottom = top + std::int64_t(area.height);
    // A toolbar that would cross the bottom goes above the caret if it fits there, otherwise onto
    // the bottom edge. With an area of 0..1080, height 40, y 1060 and caret_top 1040, it lands at
    // 1000. The vertical offsets do not apply after this flip.
    if (y + h > bottom) y = std::int64_t(caret_top) - h >= top ? caret_top - h : bottom - h;
    const std::int64_t lowest = std::max(top, bottom - h);
    y = y < top ? top : std::min(y, lowest);

    // Widened before the shift: y belongs in the high word of a 64-bit value.
    return std::uint64_t(std::uint32_t(to_int32(y))) << 32 | std::uint32_t(to_int32(x));
}

FrameAnchor compose_frame_anchor(const NativeHostPresentation& presentation,
                                 const NativeInputFrame& frame) {
    return {frame.session_counter, presentation.serial, frame.context_id, frame.host_generation,
            frame.revision};
}

// The revision must stay last: NativeHighlightGlide::advance compares only the first six words.
std::array<std::uint64_t, 7> frame_anchor_words(const FrameAnchor& anchor) {
    return {anchor.session_counter,      anchor.serial,
            anchor.context_id.high,      anchor.context_id.low,
            anchor.host_generation.high, anchor.host_generation.low,
            anchor.revision.value()};
}

}  // namespace Tesselink::Linux
