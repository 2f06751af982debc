#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "skin/candidate_records.h"

namespace Tesselink::Linux {

// What a skin itself gives for the legacy candidate keys in one window kind.
// Colours are ARGB; a field the skin does not set is empty.
struct LegacyCandidateStyle {
    std::optional<std::u16string> font_cn;
    std::optional<std::u16string> font_en;
    std::optional<std::int32_t> font_size;
    std::optional<std::int32_t> preedit_colour;
    std::optional<std::int32_t> cursor_colour;
    std::optional<std::int32_t> divider_colour;
    std::optional<std::int32_t> selected_colour;
    std::optional<std::int32_t> unselected_colour;
    std::optional<std::int32_t> selected_background_colour;
    std::optional<std::int32_t> border_radius;
    std::optional<std::int32_t> second_font_size;  // kept for the painters
    std::optional<bool> show_selected_background;
    std::optional<bool> show_divider_line = true;

    bool operator==(const LegacyCandidateStyle&) const = default;
};

// The style of one window kind from a skin's candidate records: the variant
// (split) block when it is given and valid, else the horizontal or vertical
// base layout; the selection background from fixed record 93.
[[nodiscard]] LegacyCandidateStyle derive_legacy_candidate_style(
    const Skin::CandidateRecords& source, bool vertical,
    const Skin::CandidateSplitRecords* variant);

}  // namespace Tesselink::Linux
