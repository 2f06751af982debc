/*
 * Settles the look of a candidate window. A block that carries its own appearance has it returned
 * unchanged, and its metrics are then not consulted. Otherwise the defaults are overwritten by
 * those metrics that hold a usable value.
 */
#include "skin/candidate_appearance.h"

#include <algorithm>

#include "skin/candidate_layout_skin.h"

namespace Tesselink::Linux {
namespace {

NativeTextRuns::Style style_of(const UI::CandidateFontStyle& font) {
    return {font.family, font.latin_family, font.size, font.latin_size, font.bold, false};
}

// Zero becomes empty, which keeps "not given" apart from a real colour.
std::optional<std::uint32_t> unless_zero(std::uint32_t colour) {
    if (colour == 0) return std::nullopt;
    return colour;
}

}  // namespace

UI::CandidateAppearance candidate_appearance(const UI::CandidateLayoutSkin& block) {
    if (block.appearance) return *block.appearance;
    const UI::CandidateLayoutMetrics& metrics = block.metrics;
    UI::CandidateAppearance appearance;
    appearance.styles[0] = style_of(metrics.composition_style);
    // Style 0 belongs to the composition; every later slot shares the candidate style.
    for (std::size_t i = 1; i < appearance.styles.size(); ++i) {
        appearance.styles[i] = style_of(metrics.candidate_style);
    }
    const std::int32_t size = metrics.candidate_style.size;
    // A size below 1 counts as unset and gives 20; others are clamped, so 5 becomes 10 and 120
    // becomes 96.
    appearance.text_size = size >= 1 ? std::clamp(size, 10, 96) : 20;
    if (metrics.composition_text_colour != 0) {
        appearance.preedit_color = metrics.composition_text_colour;
    }
    if (metrics.candidate_text_colour != 0) appearance.text_color = metrics.candidate_text_colour;
    // Values up to 0xFFFF are not colours a skin means (no alpha, no red).
    if (metrics.selected_text_colour > 0xFFFF) {
        appearance.selected_text_color = metrics.selected_text_colour;
    }
    // Zero keeps the default background here, so only a block with its own appearance can ask for
    // none.
    if (metrics.selected_background_colour != 0) {
        appearance.selected_background = metrics.selected_background_colour;
    }
    appearance.label_color = unless_zero(metrics.label_colour);
    appearance.selected_label_color = unless_zero(metrics.selected_label_colour);
    appearance.cursor_color = unless_zero(metrics.cursor_colour);
    appearance.fonts = block.fonts;
    return appearance;
}

}  // namespace Tesselink::Linux
