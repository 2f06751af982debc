#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "skin/candidate_appearance.h"
#include "skin/candidate_frame.h"
#include "skin/candidate_layout_skin.h"
#include "skin/candidate_painter.h"
#include "skin/skin_preferences.h"

namespace Tesselink::Linux {

struct PreparedNativeSkin;

// How one candidate window is to be drawn, beside the skin and the frame. The
// menu preview passes page size 4 and everything else zero, false or empty.
struct CandidateWindowSettings {
    // 0 horizontal, 1 vertical, 2 and 3 split, 4 and 5 single line; bit 0 is
    // the orientation.
    std::int32_t window_kind = 0;
    std::int32_t font_size = 0;  // pixels; 0 keeps the skin's sizes
    std::int32_t page_size = 5;
    // Per candidate of the page: mark 1 to 4, anything else none.
    std::vector<std::int32_t> icon_kinds;
    bool numbered_labels = true;
    std::optional<NativeSkinPreferences> legacy;  // the user's candidate settings
    std::int32_t special_mode = 0;                // 0 normal, 1 digit mode, 2 stroke filter
    bool stroke_variant = false;                  // the stroke filter shows the five stroke keys
    std::array<std::int32_t, 2> stroke_key_metrics{};
};

// What draw_candidate_window hands to the painter, made on private copies.
struct CandidateWindowInputs {
    UI::CandidateFrame frame;
    UI::CandidateAppearance appearance;
    UI::CandidateItemImages item_images;
    const UI::CandidateLayoutSkin* block = nullptr;  // borrowed from the skin
    bool portable_glass = false;                     // the glide is used
};

// The layout block a candidate window of `window_kind` (0 to 5) is drawn
// with, the index of its per-kind settings, and whether it is the reduced
// single-line window without a composition line. `legacy_split` is the user's
// split-window switch; `special_mode` as in CandidateWindowSettings. The block
// is borrowed from `skin`.
struct CandidateBlockChoice {
    const UI::CandidateLayoutSkin* block = nullptr;
    std::size_t settings_index = 0;
    bool reduced = false;
};
[[nodiscard]] CandidateBlockChoice candidate_layout_block(const PreparedNativeSkin& skin,
                                                          std::int32_t window_kind,
                                                          bool legacy_split,
                                                          std::int32_t special_mode);

// The window's block, appearance, item images and working frame. Empty when the
// window kind is above 5 or the font size above 96 (negative values included).
// Pure; the skin is only read.
[[nodiscard]] std::optional<CandidateWindowInputs> candidate_window_inputs(
    const PreparedNativeSkin& skin, const UI::CandidateFrame& frame,
    const CandidateWindowSettings& settings);

// The candidate window of one frame in `skin`, painted at `scale`. `hook` and
// `glide` may be null; the glide is used only by the portable glass skin and
// is reset otherwise. Empty when the inputs are refused or the painter refuses;
// nothing is written to stderr. The thread that renders frames.
[[nodiscard]] std::optional<NativeCandidateImage> draw_candidate_window(
    const PreparedNativeSkin& skin, const UI::CandidateFrame& frame,
    const CandidateWindowSettings& settings, const CandidateImageHook* hook,
    NativeHighlightGlide* glide, double scale, const CandidateAnchor& anchor);

}  // namespace Tesselink::Linux
