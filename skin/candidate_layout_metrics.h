/*
 * Plain value types for everything a candidate window takes from its skin, with the functions that
 * fill them from the records. CandidateLayoutMetrics holds the other types by value, and a split
 * window adds a second panel with its own images. Zero can be a real value, so images, margins and
 * the surface carry a flag that a reader has to test before using the numbers. Several of the
 * structs are filled by position, so reordering their fields silently changes what they receive.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "skin/candidate_records.h"
#include "skin/skin_colour.h"

namespace Tesselink::UI {

// The positioned images of one element list.
struct CandidateElementImages {
    // One positioned image, made from a kind 5 element; the list keeps the order of the elements.
    struct Item {
        std::int32_t placement = 0;
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t image_id = 0;
        std::int32_t id = 0;
    };
    // One image slot, filled either from an image element, which uses image_id alone, or from a
    // button element, which uses all three ids.
    struct Button {
        std::int32_t placement = 0;
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t image_id = 0;
        std::int32_t image_id_2 = 0;
        std::int32_t image_id_3 = 0;
        std::uint32_t colour = 0;  // ARGB
        bool from_image_element = false;
        std::int32_t id = 0;
        // False until an element fills the slot; the other fields mean nothing before that.
        bool valid = false;
    };
    // An image with margins and slices, meaningful only when has_sliced is set beside it.
    struct Sliced {
        std::int32_t image_id = 0;
        std::uint32_t colour = 0;  // ARGB
        std::int32_t margin_left = 0;
        std::int32_t margin_top = 0;
        std::int32_t margin_right = 0;
        std::int32_t margin_bottom = 0;
        std::int32_t slice_left = 0;
        std::int32_t slice_top = 0;
        std::int32_t slice_right = 0;
        std::int32_t slice_bottom = 0;
        std::int32_t zero = 0;
        bool enabled = false;
        bool mode_flag = false;
        std::int32_t draw_kind = 0;
    };

    std::vector<Item> items;
    // Taken from the element with id 1, as slot_0 is from the one with id 0.
    Button slot_1;
    Button slot_0;
    Sliced sliced;
    bool has_sliced = false;
};

// Left, top, right, bottom.
struct Edges {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    friend bool operator==(const Edges&, const Edges&) = default;
};

struct CandidateFontStyle {
    std::u16string family;
    std::u16string latin_family;
    std::int32_t size = 0;
    std::int32_t latin_size = 0;
    bool bold = false;

    friend bool operator==(const CandidateFontStyle&, const CandidateFontStyle&) = default;
};

// The composition panel of a split window.
struct SplitCompositionPanel {
    std::int32_t image_id = 0;
    Edges image_slices;
    std::int32_t image_width = 0;
    bool has_image = false;
    bool image_mode_flag = false;
    // Copied even when has_image is false, unlike the slices and width above.
    Edges image_margins;
    // The same values as composition_margins in the metrics that own this panel.
    Edges text_margins;
    bool has_text_margins = false;
    CandidateElementImages item_images;
};

// What the candidate window of one layout kind takes from the skin's records.
// Colours are ARGB.
struct CandidateLayoutMetrics {
    // The id that was asked for; has_background tells whether a valid image was found for it.
    std::int32_t background_id = 0;
    Edges background_slices;
    std::int32_t background_width = 0;
    bool has_background = false;
    bool background_mode_flag = false;
    Edges background_margins;
    Edges composition_margins;
    bool has_composition_margins = false;
    Edges candidate_margins;
    bool has_candidate_margins = false;
    CandidateElementImages item_images;
    CandidateFontStyle candidate_style;
    CandidateFontStyle composition_style;
    std::uint32_t cursor_colour = 0;
    std::uint32_t label_colour = 0;
    std::uint32_t selected_label_colour = 0;
    std::uint32_t composition_text_colour = 0;
    std::uint32_t candidate_text_colour = 0;
    std::uint32_t selected_text_colour = 0;
    std::uint32_t selected_background_colour = 0;
    // Between 0 and kSelectionValueLimit, both included.
    std::int32_t selection_value = 0;  // carried for the drawing code
    // Like split_control_id, either 0 for none or 1..999 without 7 and 8.
    std::int32_t fixed_control_id = 0;
    std::int32_t split_control_id = 0;
    std::int32_t preset_value = 24;  // carried for the drawing code
    bool solid_selected_background = false;
    std::int32_t padding_x = 0;
    std::int32_t padding_y = 0;
    bool page_buttons_in_preedit = false;
    bool compact_single_line = false;
    // The four surface values are set together or all stay 0, so has_surface alone decides whether
    // they count.
    std::uint32_t surface_colour = 0;
    std::uint32_t surface_border_colour = 0;
    std::uint32_t surface_selected_colour = 0;
    // A whole number from 0 to 32.
    std::int32_t surface_radius = 0;
    bool has_surface = false;
    // Present only in metrics made for a split window.
    std::optional<SplitCompositionPanel> split_composition;
};

}  // namespace Tesselink::UI

namespace Tesselink::Linux {

inline constexpr std::int32_t kSelectionValueLimit = 1024;

// From layout 1 when vertical, else layout 0. Pure; never fails.
[[nodiscard]] UI::CandidateLayoutMetrics make_layout_metrics(const Skin::CandidateRecords& records,
                                                             bool vertical);
// The split window: settings from `records`, everything else from `split`.
[[nodiscard]] UI::CandidateLayoutMetrics make_split_layout_metrics(
    const Skin::CandidateRecords& records, const Skin::CandidateSplitRecords& split);

// Overwrites the settings fields, the surface included, and leaves images, fonts and margins
// alone, so it can run on metrics that are already partly filled. Absent records reset their
// fields to 0, except the padding, which is kept.
void apply_schema_settings(UI::CandidateLayoutMetrics& metrics,
                           const Skin::CandidateRecords& records);
[[nodiscard]] UI::CandidateElementImages collect_item_images(
    const std::vector<UI::CandidateStyleValue>& elements);
// Empty names, zero sizes and not bold for an invalid style.
[[nodiscard]] UI::CandidateFontStyle label_text_style(const UI::CandidateLabelStyle& style);

// "#RRGGBB" (opaque) or "#AARRGGBB" as ARGB; nothing for any other text.
[[nodiscard]] std::optional<std::uint32_t> surface_colour_argb(std::u16string_view text);

}  // namespace Tesselink::Linux
