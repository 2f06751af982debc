/*
 * Turns a skin's candidate records into a sparse set of legacy style values. A valid variant
 * replaces the base layout as the source; otherwise the block for the asked orientation is
 * scanned. Both paths share the same helpers, which drop unset colours, blank font names and sizes
 * out of range, so a value the records do not set mostly stays empty. Fixed record 93 is applied
 * last on either path, because the selection background does not depend on the layout.
 */
#include "skin/legacy_candidate_style.h"

#include <initializer_list>
#include <vector>

#include "skin/skin_colour.h"
#include "skin/skin_preferences.h"

namespace Tesselink::Linux {
namespace {

using Elements = std::vector<UI::CandidateStyleValue>;

constexpr int kTextKind = 1;
constexpr int kLineKind = 6;

// Values up to 0xFFFF in a colour field mean "not set".
std::optional<std::int32_t> stored_colour(std::uint32_t colour) {
    // The test runs on the stored form, before the swap: exchanging the red and blue bytes of
    // 0x000000FF would give 0x00FF0000, which no longer looks unset.
    if (colour <= 0xFFFFu) return std::nullopt;
    return static_cast<std::int32_t>(swap_red_blue(colour));
}

// Writes just the fields the label sets, so calls for several labels in turn merge them and the
// last label to set a field wins.
void take_font_description(const UI::CandidateLabelStyle& font, LegacyCandidateStyle& style) {
    if (!font.valid) return;
    auto family = trim_unicode_space(font.family);
    if (!family.empty()) style.font_cn = std::move(family);
    auto latin = trim_unicode_space(font.latin_family);
    if (!latin.empty()) style.font_en = std::move(latin);
    // A size outside 1 to 511 keeps what an earlier label gave: 14 followed by 0 or 512 stays 14.
    if (font.size >= 1 && font.size <= 511) style.font_size = font.size;
    if (font.latin_size >= 1 && font.latin_size <= 511) style.second_font_size = font.latin_size;
}

bool has_role(const UI::CandidateStyleValue& element, std::initializer_list<int> roles) {
    for (const int role : roles) {
        if (element.id == role) return true;
    }
    return false;
}

// The colour of the first text control with one of `roles` that sets one.
std::optional<std::int32_t> text_colour(const Elements& elements,
                                        std::initializer_list<int> roles) {
    for (const auto& element : elements) {
        if (element.kind != kTextKind || !element.text.label.valid) continue;
        // A control without a colour is passed over instead of ending the search, so a later one
        // can still supply it. Element order decides between matches; the order inside `roles`
        // carries no priority.
        if (element.text.label.colour <= 0xFFFFu || !has_role(element, roles)) continue;
        return stored_colour(element.text.label.colour);
    }
    return std::nullopt;
}

bool has_text_role(const Elements& elements, std::initializer_list<int> roles) {
    for (const auto& element : elements) {
        if (element.kind == kTextKind && has_role(element, roles)) return true;
    }
    return false;
}

// A divider is a plain (mode 0) line that sets its colour.
std::optional<std::int32_t> divider_colour(std::initializer_list<const Elements*> lists) {
    // The lists are searched in the order given, so a divider in an earlier list hides those in
    // later ones.
    for (const Elements* elements : lists) {
        for (const auto& element : *elements) {
            if (element.kind != kLineKind || !element.sliced.present) continue;
            if (element.sliced.slices.mode != 0 || element.sliced.colour <= 0xFFFFu) continue;
            return stored_colour(element.sliced.colour);
        }
    }
    return std::nullopt;
}

// Opaque, with equal red and blue bytes, so it needs no swap to be stored as ARGB.
constexpr std::int32_t kDefaultTextColour = static_cast<std::int32_t>(0xFF333333u);

void derive_from_variant(const Skin::CandidateSplitRecords& variant, LegacyCandidateStyle& style) {
    const auto& first = variant.composition_label;
    const auto& second = variant.candidates_label;
    // The candidates label comes second, so its fonts and sizes replace those of the composition
    // label wherever it sets them.
    take_font_description(first, style);
    take_font_description(second, style);

    // The label's own colour outranks the elements; a valid label with an unset colour still falls
    // back to them.
    style.preedit_colour = first.valid && first.colour > 0xFFFFu
                               ? stored_colour(first.colour)
                               : text_colour(variant.composition_elements, {6, 7, 20});
    style.unselected_colour = second.valid && second.colour > 0xFFFFu
                                  ? stored_colour(second.colour)
                                  : text_colour(variant.candidates_elements, {8, 6});
    style.cursor_colour = stored_colour(variant.cursor_colour);
    style.selected_colour = stored_colour(variant.selected_text_colour);

    // A split window that has somewhere to draw the text but no colour for it
    // draws it dark grey rather than leaving the user's colour in charge.
    if (!style.preedit_colour &&
        (first.valid || has_text_role(variant.composition_elements, {6, 7, 20}))) {
        style.preedit_colour = kDefaultTextColour;
    }
    if (!style.unselected_colour &&
        (second.valid || has_text_role(variant.candidates_elements, {6, 8}))) {
        style.unselected_colour = kDefaultTextColour;
    }
    style.divider_colour =
        divider_colour({&variant.composition_elements, &variant.candidates_elements});
}

// Merges the fonts of the text controls in element order, whatever their role. There is no dark
// grey fallback here: a colour the block lacks stays empty.
void derive_from_block(const CandidateLayoutBlock& block, LegacyCandidateStyle& style) {
    for (const auto& element : block.elements) {
        if (element.kind == kTextKind) take_font_description(element.text.label, style);
    }
    style.preedit_colour = text_colour(block.elements, {6, 7, 20});
    style.unselected_colour = text_colour(block.elements, {8, 6});
    style.cursor_colour = stored_colour(block.header.cursor_colour);
    style.selected_colour = stored_colour(block.header.selected_text_colour);
    style.divider_colour = divider_colour({&block.elements});
}

}  // namespace

LegacyCandidateStyle derive_legacy_candidate_style(const Skin::CandidateRecords& source,
                                                   bool vertical,
                                                   const Skin::CandidateSplitRecords* variant) {
    LegacyCandidateStyle style;
    if (variant != nullptr && variant->valid) {
        derive_from_variant(*variant, style);
    } else {
        // An invalid block is skipped, which leaves just the background and the two show flags
        // below.
        const auto& block = source.layouts[vertical ? 1 : 0];
        if (block.valid) derive_from_block(block, style);
    }

    const auto& background = source.fixed93;
    if (background.present) {
        // The colour can stay empty although the record is present, while the radius is copied as
        // it stands.
        style.selected_background_colour = stored_colour(background.colour);
        style.border_radius = background.value;
    }
    // Set to false, not left empty, when the record is absent, so a derived style gives a definite
    // answer.
    style.show_selected_background = background.present;
    style.show_divider_line = true;
    return style;
}

}  // namespace Tesselink::Linux
