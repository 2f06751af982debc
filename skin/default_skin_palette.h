#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "skin/candidate_appearance.h"

namespace Tesselink::Linux {

// The colours (ARGB) the built-in default skin paints with, for one appearance.
struct DefaultSkinColours {
    std::uint32_t surface = 0;   // window background
    std::uint32_t border = 0;    // window border
    std::uint32_t divider = 0;   // divider of the image layout
    std::uint32_t preedit = 0;   // composition text
    std::uint32_t body = 0;      // candidate text and labels
    std::uint32_t selected = 0;  // selected candidate text and label
    std::uint32_t cursor = 0;    // caret
    std::uint32_t selected_background = 0;
    std::uint32_t toolbar_surface = 0;  // fixed per appearance, never read from a palette
    std::uint32_t icon_colour = 0;      // RGB of the toolbar glyph tint
};

// The "defaultPalette" object of a candidate style document (resource 95 of the
// embedded theme), or null when the root is not an object or lacks one. A null
// or empty palette selects the seed colours.
[[nodiscard]] const nlohmann::json* default_palette_of(const nlohmann::json& style);

// The default skin's colours from `palette` (see default_palette_of): each key
// through palette_colour with the appearance's seed, so a key missing from a
// non-empty palette is transparent. The portable glass skin replaces the
// surfaces by translucent ones and every text colour by one colour, keeping the
// palette's border, divider and selected background.
[[nodiscard]] DefaultSkinColours default_skin_colours(const nlohmann::json* palette, bool dark,
                                                      bool glass);

// The candidate appearance both candidate blocks of the default skin share:
// 18-pixel text in nine equal styles, five columns, numbered labels in the text
// colours, the caret in `cursor`, no fonts, shadow or selection image.
[[nodiscard]] UI::CandidateAppearance default_candidate_appearance(
    const DefaultSkinColours& colours);

}  // namespace Tesselink::Linux
