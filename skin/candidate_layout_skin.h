#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "skin/candidate_appearance.h"
#include "skin/candidate_layout_metrics.h"

namespace Tesselink::Linux {
class NativeBitmaps;
class NativeSkinFonts;
}  // namespace Tesselink::Linux

// What the candidate layout and the candidate window drawing read of one
// candidate window kind of a prepared skin. Plain values, immutable once the
// prepared skin is published; shared handles inside are read from any thread.
namespace Tesselink::UI {

struct CandidateSplitLayoutSkin;

// Fixed pixel metrics of a skin-image layout, filled by the candidate window
// drawing and by the built-in default skin.
struct CandidateImageLayout {
    std::array<std::int32_t, 4> composition_insets{};  // left, top, right, bottom
    std::array<std::int32_t, 4> candidate_insets{};
    bool vertical = false;
    std::int32_t candidate_spacing = 0;
    std::int32_t row_spacing = 0;
    std::int32_t part_gap = 0;
    std::uint32_t divider_colour = 0;  // ARGB
    bool drawn_border = false;
    std::int32_t split_style = 0;
    bool skin_background = false;
    std::int32_t trailing_spacing = 0;
    std::int32_t padding_x = 0;
    std::int32_t padding_y = 0;
    std::int32_t background_width = 0;

    friend bool operator==(const CandidateImageLayout&, const CandidateImageLayout&) = default;
};

// The window-level images and insets of one layout kind, copied from its
// metrics by set_layout_metrics. Copies share `split`.
struct CandidateItemImages {
    Edges background_slices;
    std::int32_t background_width = 0;
    bool has_background = false;
    bool background_mode_flag = false;
    Edges background_margins;
    Edges composition_margins;
    bool has_composition_margins = false;
    Edges candidate_margins;
    bool has_candidate_margins = false;
    CandidateElementImages element_images;
    // Never set by skin preparation; set_layout_metrics leaves it as it is.
    std::optional<SplitCompositionPanel> composition_panel;
    bool wide_minimum = true;
    std::shared_ptr<CandidateSplitLayoutSkin> split;  // split layout kinds only
    std::optional<CandidateImageLayout> image_layout;
};

struct CandidateLayoutSkin {
    CandidateLayoutMetrics metrics;
    CandidateItemImages item_images;  // derived from `metrics`
    std::shared_ptr<Linux::NativeSkinFonts> fonts;
    // The skin's images plus -1 (the layout's background) and, for split
    // layouts, -2 (the composition panel).
    std::shared_ptr<Linux::NativeBitmaps> images;
    // Prepared by built-in skins; a block that has one is a built-in block.
    std::optional<CandidateAppearance> appearance;
};

// The two parts of a split candidate window and where the composition part sits.
struct CandidateSplitLayoutSkin {
    CandidateItemImages composition;
    CandidateItemImages candidates;
    std::int32_t origin_x = 0;  // logical position of the composition part
    std::int32_t origin_y = 0;
    std::int32_t gap = 3;        // logical distance between the parts
    std::int32_t placement = 1;  // of the candidates part: 0, 1 or 2
};

}  // namespace Tesselink::UI

namespace Tesselink::Linux {

// A split skin with the defaults: two default item-images records, gap 3,
// placement 1.
[[nodiscard]] std::shared_ptr<UI::CandidateSplitLayoutSkin> make_split_layout_skin();

// A new split skin copied member by member; shared handles inside stay shared.
[[nodiscard]] std::shared_ptr<UI::CandidateSplitLayoutSkin> copy_split_layout_skin(
    const UI::CandidateSplitLayoutSkin& skin);

// The layout block of one valid split record: it describes the candidates part
// and its item images carry a new split skin whose composition part is read
// from the record with the two parts swapped. Origin from the record's id and
// reserved words as signed 16-bit values. Fonts and images are left empty.
[[nodiscard]] UI::CandidateLayoutSkin make_split_layout_block(
    const Skin::CandidateRecords& records, const Skin::CandidateSplitRecords& split);

// Installs `metrics` into `block`: negative image numbers of items, of valid
// slots and of an enabled sliced image become 0 (the background number is kept),
// and the block's item images are copied from the result. The item images'
// composition panel, `split` and `image_layout` are left as they were.
void set_layout_metrics(UI::CandidateLayoutSkin& block, UI::CandidateLayoutMetrics&& metrics);

// Adds the image numbers above 0 that `metrics` refers to into `referenced`, and
// its background into both sets.
void collect_layout_image_ids(std::set<std::int32_t>& referenced, std::set<std::int32_t>& required,
                              const UI::CandidateLayoutMetrics& metrics);

}  // namespace Tesselink::Linux
