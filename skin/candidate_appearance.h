#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "skin/native_text_runs.h"

namespace Tesselink::Linux {
class NativeSkinFonts;
}

namespace Tesselink::UI {

struct CandidateLayoutSkin;

// The fonts, colours and window metrics one candidate window is painted with.
// A plain value, copied freely. Colours are ARGB.
struct CandidateAppearance {
    std::int32_t text_size = 20;      // the painter accepts 8..96
    std::int32_t secondary_size = 4;  // the painter accepts 0..64
    std::int32_t columns = 5;         // the painter accepts 1..9
    std::uint32_t surface = 0xFFFAFAFA;
    std::uint32_t border = 0xFFDADADA;
    std::uint32_t preedit_color = 0xFF333333;
    std::uint32_t text_color = 0xFF222222;
    std::uint32_t selected_text_color = 0xFFFFFFFF;
    std::uint32_t selected_background = 0xFF3684F8;  // 0: none
    bool detached_composition = false;
    bool show_composition = true;
    bool numbered_labels = true;
    Linux::NativeTextRuns::Styles styles{};
    std::shared_ptr<Linux::NativeSkinFonts> fonts;  // may be empty
    std::optional<std::uint32_t> label_color;
    std::optional<std::uint32_t> selected_label_color;
    std::optional<std::uint32_t> cursor_color;
    bool shadow = false;
    std::optional<std::int32_t> corner_radius;  // of the selection; 3 when empty
    std::int32_t selection_image = 0;           // 0: none
    std::array<std::int32_t, 2> stroke_key_metrics{};
    // Images drawn as masks in a text colour: true the selected text colour,
    // false the text colour, always opaque.
    std::map<std::int32_t, bool> tinted_images;

    friend bool operator==(const CandidateAppearance&, const CandidateAppearance&) = default;
};

}  // namespace Tesselink::UI

namespace Tesselink::Linux {

// The block's own appearance when it carries one; else the defaults completed
// from the block's layout metrics. Pure; never fails.
[[nodiscard]] UI::CandidateAppearance candidate_appearance(const UI::CandidateLayoutSkin& block);

}  // namespace Tesselink::Linux
