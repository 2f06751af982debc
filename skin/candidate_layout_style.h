#pragma once

#include <cstdint>
#include <type_traits>

namespace Tesselink::UI {

struct CandidateItemImages;

// How the candidate window looks: a flat record the painter fills from an
// all-zero start. The layout copies it freely and edits only its copies.
// Colours are ARGB.
struct CandidateLayoutStyle {
    std::int32_t text_size = 0;       // base text size in pixels
    std::int32_t secondary_size = 0;  // corner radius of the drawn window background
    std::uint32_t background = 0;
    std::uint32_t border_colour = 0;
    std::uint32_t composition_colour = 0;
    std::uint32_t text_colour = 0;
    std::uint32_t highlight_text_colour = 0;
    std::uint32_t highlight_colour = 0;
    std::int32_t columns = 0;  // candidates per row; the layout clamps to 1..9
    bool detached_composition = false;
    // The skin's block of this window, or null; borrowed, never owned.
    const CandidateItemImages* metrics = nullptr;
    bool show_composition = false;
    bool numbered_labels = false;
    std::uint32_t label_colour = 0;
    bool has_label_colour = false;
    std::uint32_t highlight_label_colour = 0;
    bool has_highlight_label_colour = false;
    std::uint32_t caret_colour = 0;
    bool has_caret_colour = false;
    std::int32_t candidate_panel_placement = 0;
    std::uint32_t highlight_radius = 0;  // at most 1024
    float composition_padding = 0;       // factor of the window insets, 0 to 16
    float caret_width = 0;               // above 0, at most 16
    bool window_border = false;
    std::uint32_t annotation_style = 0;  // text style indices, 0 to 8
    std::uint32_t help_line_style = 0;
    float annotation_opacity = 0;   // 0 to 1
    float help_line_spacing = 0;    // 0 to 64, after each help line
    std::int32_t selected_tag = 0;  // key codes of the selected and pressed stroke keys
    std::int32_t pressed_tag = 0;
    std::uint32_t tag_highlight = 0;
    std::uint32_t tag_pressed = 0;
    bool composition_part = false;  // set by the layout on its own copies only
    std::int32_t highlight_fill_image = 0;
    std::int32_t plain_padding_limit = 0;  // cell content offset: min(this, 6), 0 when negative
    double decoration_limit = 0;           // largest scale at which decorations keep their size
    bool limit_decorations = false;
};

static_assert(std::is_trivially_copyable_v<CandidateLayoutStyle>);

}  // namespace Tesselink::UI
