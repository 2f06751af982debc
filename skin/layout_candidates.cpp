/*
 * Checks the inputs of a candidate window and hands them to the layout path that suits the skin.
 * The entry point first asks whether there is anything to show, then tests the limits, and only
 * then dispatches, so the paths work on bounded inputs. Which path runs depends on the style's
 * metrics block and, for an image skin, on whether the frame is in stroke mode. Empty content, a
 * broken limit, a refusal by the path and an exception all reach the caller as the same empty
 * result.
 */
#include "skin/layout_candidates.h"

#include <cmath>

#include "skin/candidate_layout_paths.h"
#include "skin/candidate_layout_skin.h"

namespace Tesselink::UI {

namespace {

constexpr std::size_t kMaxPreeditUnits = 2048;
constexpr std::size_t kMaxCandidates = 45;
constexpr std::size_t kMaxHelpLines = 32;
constexpr std::size_t kMaxTags = 8;
constexpr std::uint32_t kMaxHighlightRadius = 1024;
constexpr std::uint32_t kMaxTextStyle = 8;

// Both ends are included, so a scale of exactly 0.5 or 4 passes; NaN and infinities fail.
bool within(double value, double low, double high) {
    return std::isfinite(value) && value >= low && value <= high;
}

bool has_content(const CandidateFrame& frame, const CandidateLayoutStyle& style) {
    // With the composition shown the preedit alone decides: candidates without a preedit give no
    // layout. Otherwise a page flag is enough, even with no candidates.
    if (style.show_composition) return !frame.preedit.empty();
    return !frame.candidates.empty() || frame.has_previous_page || frame.has_next_page;
}

// The limits in the order they are checked; any failing one gives no layout.
bool within_limits(const CandidateFrame& frame, const CandidateLayoutStyle& style, double scale) {
    // Comments, annotations and icons may be fewer than the candidates but not more.
    const std::size_t candidates = frame.candidates.size();
    return frame.preedit.size() <= kMaxPreeditUnits && candidates <= kMaxCandidates &&
           frame.help_lines.size() <= kMaxHelpLines && frame.tags.size() <= kMaxTags &&
           frame.comments.size() <= candidates && frame.annotations.size() <= candidates &&
           frame.icons.size() <= candidates && style.highlight_radius <= kMaxHighlightRadius &&
           within(style.composition_padding, 0, 16) && std::isfinite(style.caret_width) &&
           style.caret_width > 0 && style.caret_width <= 16 &&
           within(style.annotation_opacity, 0, 1) && within(style.help_line_spacing, 0, 64) &&
           style.annotation_style <= kMaxTextStyle && style.help_line_style <= kMaxTextStyle &&
           within(scale, 0.5, 4);
}

std::optional<CandidateLayout> dispatch(const CandidateFrame& frame,
                                        const CandidateLayoutStyle& style, double scale,
                                        TextMeasurer& measurer, const std::map<int, int>& images) {
    const CandidateItemImages* block = style.metrics;
    if (block == nullptr) return layout_native(frame, style, scale, measurer, images);
    if (block->split) return layout_split_skin(frame, style, scale, measurer, images);
    if (block->image_layout) {
        if (!frame.stroke_mode) return layout_skin_image(frame, style, scale, measurer, images);
        // The stroke filter keeps the skin's insets but is drawn natively.
        CandidateItemImages native_block = *block;
        // Clearing this ends the recursion: split is already false here, so the second pass falls
        // through to layout_native. The edit is made on a copy because the block belongs to the
        // caller's style.
        native_block.image_layout.reset();
        CandidateLayoutStyle native_style = style;
        // Points at a local, which outlives the nested call that reads it.
        native_style.metrics = &native_block;
        return layout_candidates(frame, native_style, scale, measurer, images);
    }
    return layout_native(frame, style, scale, measurer, images);
}

}  // namespace

std::optional<CandidateLayout> layout_candidates(const CandidateFrame& frame,
                                                 const CandidateLayoutStyle& style, double scale,
                                                 TextMeasurer& measurer,
                                                 const std::map<int, int>& images) {
    if (!has_content(frame, style) || !within_limits(frame, style, scale)) return std::nullopt;
    try {
        return dispatch(frame, style, scale, measurer, images);
    } catch (...) {
        // Allocation or the measurer may throw; the window then shows nothing new.
        return std::nullopt;
    }
}

}  // namespace Tesselink::UI
