#pragma once

#include <string>
#include <vector>

#include "skin/candidate_frame.h"
#include "skin/candidate_layout_style.h"

// Frames and styles of the candidate layout tests, fuzzers and benchmarks.
namespace Tesselink::UI::Testing {

// Distinct colours, so that a test can tell the roles of text operations apart.
inline constexpr std::uint32_t kCompositionColour = 0xFF000001;
inline constexpr std::uint32_t kTextColour = 0xFF000002;
inline constexpr std::uint32_t kHighlightTextColour = 0xFF000003;
inline constexpr std::uint32_t kLabelColour = 0xFF000004;
inline constexpr std::uint32_t kHighlightLabelColour = 0xFF000005;
inline constexpr std::uint32_t kHighlightColour = 0x80000006;
inline constexpr std::uint32_t kBackground = 0xFFFFFFF0;

// A style as the painter makes one: text size 12, five columns, padding 1, no
// labels, no composition, no metrics block.
inline CandidateLayoutStyle painter_style() {
    CandidateLayoutStyle style{};
    style.text_size = 12;
    style.secondary_size = 6;
    style.background = kBackground;
    style.border_colour = 0xFF000010;
    style.composition_colour = kCompositionColour;
    style.text_colour = kTextColour;
    style.highlight_text_colour = kHighlightTextColour;
    style.highlight_colour = kHighlightColour;
    style.columns = 5;
    style.label_colour = kLabelColour;
    style.has_label_colour = true;
    style.highlight_label_colour = kHighlightLabelColour;
    style.has_highlight_label_colour = true;
    style.candidate_panel_placement = 1;
    style.highlight_radius = 4;
    style.composition_padding = 1;
    style.caret_width = 1;
    style.annotation_style = 5;
    style.help_line_style = 4;
    style.annotation_opacity = 1;
    style.plain_padding_limit = 6;
    style.decoration_limit = 1.1;
    style.limit_decorations = true;
    return style;
}

inline CandidateFrame frame_of(std::vector<std::u16string> candidates) {
    CandidateFrame frame;
    frame.candidates = std::move(candidates);
    return frame;
}

}  // namespace Tesselink::UI::Testing
