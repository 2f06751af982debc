/*
 * Flattens a skin's records into the CandidateLayoutMetrics that one candidate window is laid out
 * from. A plain window reads one of two layout blocks, a split window reads its split record, and
 * both end with the settings held in the shared records. Parts are copied field by field under
 * their own valid flags, so a missing part leaves its defaults and never fails the whole. Images,
 * text styles and margins are looked up independently of each other.
 */
#include "skin/candidate_layout_metrics.h"

#include <cmath>
#include <initializer_list>

namespace Tesselink::Linux {

namespace {

// The first valid text style of `elements` whose type comes first in `types`,
// and, when `id` is given, whose element id is that.
const UI::CandidateTextStyle* first_text(const std::vector<UI::CandidateStyleValue>& elements,
                                         std::initializer_list<std::uint16_t> types,
                                         std::optional<std::uint16_t> id = std::nullopt) {
    // Types are the outer loop, so their order outranks the list's: for {7, 20, 6} a type 7
    // element at the end beats a type 6 element at the front. Among elements of one type the
    // earliest wins.
    for (const std::uint16_t type : types) {
        for (const auto& element : elements) {
            if (element.kind == 1 && element.text.label.valid && element.type == type &&
                (!id || element.id == *id)) {
                // Points into the caller's vector, so it must be used before that vector changes
                // or goes away.
                return &element.text;
            }
        }
    }
    return nullptr;
}

// The same type-before-position search for plain text lists, which have no element kind or id to
// check.
const UI::CandidateTextStyle* first_text(const std::vector<UI::CandidateTextStyle>& texts,
                                         std::initializer_list<std::uint16_t> types) {
    for (const std::uint16_t type : types) {
        for (const auto& text : texts) {
            if (text.label.valid && text.type == type) return &text;
        }
    }
    return nullptr;
}

UI::Edges text_margins(const UI::CandidateTextStyle& text) {
    return {text.margin_left, text.margin_top, text.margin_right, text.margin_bottom};
}

UI::Edges slices_of(const ControlImage& image) {
    return {image.slice_left, image.slice_top, image.slice_right, image.slice_bottom};
}

UI::Edges margins_of(const ControlImage& image) {
    return {image.margin_left, image.margin_top, image.margin_right, image.margin_bottom};
}

void take_background(UI::CandidateLayoutMetrics& metrics, const ControlImage& image) {
    // An invalid image changes nothing: has_background stays false while the id the caller has
    // already stored remains.
    if (!image.valid) return;
    metrics.background_width = image.logical_width;
    metrics.has_background = true;
    metrics.background_slices = slices_of(image);
    metrics.background_margins = margins_of(image);
    metrics.background_mode_flag = image.mode == 1;
}

// A control id in 1..999 that is neither of the two reserved ids, else 0.
std::int32_t control_id(std::int64_t value) {
    // The range is checked on the 64-bit value, so the narrowing below cannot turn a large number
    // into a valid id. For example 9 stays 9, while 7, 0 and 1000 all give 0.
    if (value < 1 || value > 999 || value == 7 || value == 8) return 0;
    return static_cast<std::int32_t>(value);
}

// Nothing when the name is absent, when its value is not a string, or when the string is not a
// colour; the caller treats the three alike.
std::optional<std::uint32_t> surface_text(const Skin::CandidateRecords& records,
                                          const char16_t* name) {
    const auto found = records.surface.find(name);
    if (found == records.surface.end()) return std::nullopt;
    const auto* text = std::get_if<std::u16string>(&found->second);
    if (text == nullptr) return std::nullopt;
    return surface_colour_argb(*text);
}

// All or nothing: the fields are reset first and written only after all four entries have passed,
// so one bad entry leaves has_surface false and no colour half applied. The reset also drops a
// surface left from an earlier call on the same metrics.
void apply_surface(UI::CandidateLayoutMetrics& metrics, const Skin::CandidateRecords& records) {
    metrics.has_surface = false;
    metrics.surface_colour = metrics.surface_border_colour = metrics.surface_selected_colour = 0;
    metrics.surface_radius = 0;
    if (records.surface.empty()) return;
    const auto colour = surface_text(records, u"color");
    const auto border = surface_text(records, u"borderColor");
    const auto selected = surface_text(records, u"selectedColor");
    const auto radius = records.surface.find(u"radius");
    if (!colour || !border || !selected || radius == records.surface.end()) return;
    const auto* number = std::get_if<double>(&radius->second);
    // Only whole numbers from 0 to 32 pass, which makes the later cast exact: 8.0 is taken, while
    // 8.5 and 33 reject the whole surface.
    if (number == nullptr || !std::isfinite(*number) || *number < 0 || *number > 32 ||
        std::floor(*number) != *number) {
        return;
    }
    metrics.surface_colour = *colour;
    metrics.surface_border_colour = *border;
    metrics.surface_selected_colour = *selected;
    metrics.surface_radius = static_cast<std::int32_t>(*number);
    metrics.has_surface = true;
}

}  // namespace

std::optional<std::uint32_t> surface_colour_argb(std::u16string_view text) {
    // The length is tested first, so text[0] is never read from an empty view.
    if ((text.size() != 7 && text.size() != 9) || text[0] != u'#') return std::nullopt;
    std::uint32_t value = 0;
    for (const char16_t c : text.substr(1)) {
        // Stays -1 when none of the three ranges matches, which rejects the text at its first
        // non-hex character, a second '#' included.
        int digit = -1;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
        if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
        if (digit < 0) return std::nullopt;
        // Each digit moves the earlier ones up four bits. Eight digits fill the 32 bits exactly,
        // so nothing is shifted out.
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    // Six digits leave the top byte zero, which would mean fully transparent, so opaque alpha is
    // added: "#102030" gives 0xFF102030, while "#80102030" stays 0x80102030.
    return text.size() == 7 ? (0xFF000000u | value) : value;
}

UI::CandidateFontStyle label_text_style(const UI::CandidateLabelStyle& style) {
    if (!style.valid) return {};
    return {style.family, style.latin_family, style.size, style.latin_size, style.bold != 0};
}

// One pass that sorts elements by kind and id. Kind 5 elements are all kept in list order; the
// sliced image and the two slots hold one element each, so a later match replaces an earlier one.
// Elements that fit no branch are skipped.
UI::CandidateElementImages collect_item_images(
    const std::vector<UI::CandidateStyleValue>& elements) {
    UI::CandidateElementImages images;
    for (const auto& element : elements) {
        // Tested before the ids, so a kind 5 element with id 0, 1 or 2 becomes an item and never
        // reaches a slot.
        if (element.kind == 5) {
            const auto& rect = element.item.rect;
            images.items.push_back({rect.placement, rect.x, rect.y, rect.width, rect.height,
                                    element.item.image_id, element.id});
        } else if (element.id == 2 && element.kind == 6) {
            const auto& s = element.sliced.slices;
            // Filled by position, so these values must stay in the order of the fields of Sliced.
            // The last four are zero, enabled, mode_flag and draw_kind.
            images.sliced = {element.sliced.image_id,
                             swap_red_blue(element.sliced.colour),
                             s.margin_left,
                             s.margin_top,
                             s.margin_right,
                             s.margin_bottom,
                             s.slice_left,
                             s.slice_top,
                             s.slice_right,
                             s.slice_bottom,
                             0,
                             true,
                             s.mode == 1,
                             2};
            images.has_sliced = true;
        } else if (element.id == 1 || element.id == 0) {
            // A reference, so the assignments below write into the result itself. An id 0 or 1
            // element of another kind leaves its slot as it was.
            auto& slot = element.id == 1 ? images.slot_1 : images.slot_0;
            if (element.kind == 2 || element.kind == 3) {
                // Kinds 2 and 3 share the image record and differ only in from_image_element,
                // which is true for kind 2. They have a single image, so the second and third ids
                // are 0.
                const auto& rect = element.image.rect;
                slot = {rect.placement,
                        rect.x,
                        rect.y,
                        rect.width,
                        rect.height,
                        element.image.image_id,
                        0,
                        0,
                        swap_red_blue(element.image.colour),
                        element.kind == 2,
                        element.id,
                        true};
            } else if (element.kind == 4) {
                // A button brings three image ids and no colour of its own, so the colour is set
                // to 0.
                const auto& rect = element.button.rect;
                slot = {rect.placement,
                        rect.x,
                        rect.y,
                        rect.width,
                        rect.height,
                        element.button.image_ids[0],
                        element.button.image_ids[1],
                        element.button.image_ids[2],
                        0,
                        false,
                        element.id,
                        true};
            }
        }
    }
    return images;
}

void apply_schema_settings(UI::CandidateLayoutMetrics& metrics,
                           const Skin::CandidateRecords& records) {
    if (records.fixed93.present) {
        metrics.selected_background_colour = swap_red_blue(records.fixed93.colour);
        // Compared unsigned, so a negative value is limited too.
        const auto value = static_cast<std::uint32_t>(records.fixed93.value);
        // With the limit at 1024, 300 stays 300 and 5000 becomes 1024. A value of -1 reads as
        // 4294967295 and so also becomes 1024, not 0.
        metrics.selection_value =
            value > kSelectionValueLimit ? kSelectionValueLimit : static_cast<std::int32_t>(value);
    } else {
        metrics.selected_background_colour = 0;
        metrics.selection_value = 0;
    }
    metrics.fixed_control_id = records.fixed5.present ? control_id(records.fixed5.values[5]) : 0;
    metrics.solid_selected_background = records.solid_selected_background;
    // Padding is written only together with this flag; otherwise the metrics keep what they held,
    // which is 0 when they come fresh from the two make functions.
    if (records.solid_selected_background) {
        metrics.padding_x = records.padding_x;
        metrics.padding_y = records.padding_y;
    }
    metrics.page_buttons_in_preedit = records.page_buttons_in_preedit;
    metrics.compact_single_line = records.compact_single_line;
    apply_surface(metrics, records);
}

UI::CandidateLayoutMetrics make_layout_metrics(const Skin::CandidateRecords& records,
                                               bool vertical) {
    UI::CandidateLayoutMetrics metrics;
    const CandidateLayoutBlock& layout = records.layouts[vertical ? 1 : 0];

    // Only the low 16 bits name the image: 0x0001000A names 10. An invalid block, or one whose low
    // half is 0, falls through to the default image below.
    const int named = layout.valid ? static_cast<int>(layout.header.background_id & 0xFFFFu) : 0;
    if (named != 0) {
        metrics.background_id = named;
        // Ids 9 to 15 index the controls directly and the rest are looked up in the map. When the
        // map lacks the id, background_id still keeps it, but has_background stays false.
        if (named >= 9 && named <= 15) {
            take_background(metrics, records.controls[named]);
        } else if (const auto found = records.extra_controls.find(named);
                   found != records.extra_controls.end()) {
            take_background(metrics, found->second);
        }
    } else {
        // The default control depends on the direction, and its id is recorded even when that
        // control is not valid.
        metrics.background_id = vertical ? 10 : 9;
        take_background(metrics, records.controls[metrics.background_id]);
    }

    // Type 7 is preferred and 20 and 6 stand in for it. With none of them, the style and colour
    // keep their empty defaults.
    if (const auto* text = first_text(layout.elements, {7, 20, 6})) {
        metrics.composition_style = label_text_style(text->label);
        metrics.composition_text_colour = to_argb(text->label.colour);
    }
    if (const auto* text = first_text(layout.elements, {8, 6})) {
        metrics.candidate_style = label_text_style(text->label);
        metrics.candidate_text_colour = to_argb(text->label.colour);
    }

    if (layout.valid) {
        metrics.cursor_colour = to_argb(layout.header.cursor_colour);
        metrics.selected_text_colour = to_argb(layout.header.selected_text_colour);
        metrics.selected_label_colour = to_argb(layout.header.selected_label_colour);
    }
    // Belongs to the records as a whole rather than to the layout block, so it is set even when
    // the block is invalid, and it is stored without conversion.
    metrics.label_colour = records.ordinary_label_colour;

    apply_schema_settings(metrics, records);

    if (const auto* text = first_text(layout.elements, {7}, 3)) {
        metrics.composition_margins = text_margins(*text);
        metrics.has_composition_margins = true;
    }
    if (const auto* text = first_text(layout.elements, {8}, 4)) {
        metrics.candidate_margins = text_margins(*text);
        metrics.has_candidate_margins = true;
    }
    metrics.item_images = collect_item_images(layout.elements);
    return metrics;
}

UI::CandidateLayoutMetrics make_split_layout_metrics(const Skin::CandidateRecords& records,
                                                     const Skin::CandidateSplitRecords& split) {
    UI::CandidateLayoutMetrics metrics;
    metrics.background_id = split.candidates_image_id;
    take_background(metrics, split.candidates_image);
    // Known whenever the image's logical size is, even when its slices did not fit.
    metrics.background_margins = margins_of(split.candidates_image);

    if (const auto* text = first_text(split.composition_texts, {7, 20, 6})) {
        metrics.composition_margins = text_margins(*text);
        metrics.has_composition_margins = true;
    }
    if (const auto* text = first_text(split.candidates_texts, {8, 6})) {
        metrics.candidate_margins = text_margins(*text);
        metrics.has_candidate_margins = true;
    }
    metrics.item_images = collect_item_images(split.candidates_elements);

    // Built after the composition margins have been found, because the panel repeats them together
    // with their flag.
    UI::SplitCompositionPanel panel;
    panel.image_id = split.composition_image_id;
    if (split.composition_image.valid) {
        panel.image_width = split.composition_image.logical_width;
        panel.has_image = true;
        panel.image_slices = slices_of(split.composition_image);
        panel.image_mode_flag = split.composition_image.mode == 1;
    }
    panel.image_margins = margins_of(split.composition_image);
    panel.text_margins = metrics.composition_margins;
    panel.has_text_margins = metrics.has_composition_margins;
    panel.item_images = collect_item_images(split.composition_elements);
    metrics.split_composition = std::move(panel);

    metrics.candidate_style = label_text_style(split.candidates_label);
    metrics.composition_style = label_text_style(split.composition_label);
    if (split.composition_label.valid) {
        metrics.composition_text_colour = to_argb(split.composition_label.colour);
    }
    if (split.candidates_label.valid) {
        metrics.candidate_text_colour = to_argb(split.candidates_label.colour);
    }

    // This flag guards just the three header colours; the images, texts and labels above each
    // answer to their own.
    if (split.valid) {
        metrics.cursor_colour = to_argb(split.cursor_colour);
        metrics.selected_text_colour = to_argb(split.selected_text_colour);
        metrics.selected_label_colour = to_argb(split.selected_label_colour);
    }
    metrics.label_colour = records.ordinary_label_colour;

    apply_schema_settings(metrics, records);
    metrics.split_control_id = control_id(split.selected_text_colour);
    return metrics;
}

}  // namespace Tesselink::Linux
