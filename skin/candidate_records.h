#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "skin/candidate_record_readers.h"
#include "skin/resource_admission.h"
#include "skin/skin_text_decoders.h"

namespace Tesselink::Linux {

// Sizes of one skin image.
struct ImageExtent {
    std::int32_t logical_width = 0;
    std::int32_t logical_height = 0;
    std::int32_t pixel_width = 0;
    std::int32_t pixel_height = 0;
};

// The resources of one skin variant as the candidate record readers see them.
// Every Blob points into `payload` when it is set.
struct ResourceView {
    std::vector<Blob> control_records;         // the first bytes of every data resource
    std::map<int, Blob> data_resources;        // whole data resources by number
    std::map<int, ImageExtent> image_extents;  // by image number
    bool keep_raw = false;                     // elements keep their bytes alive
    // Kept element bytes share this buffer instead of copying it; bytes outside
    // it are copied and charged to `admission`.
    std::shared_ptr<const std::string> payload;
    std::shared_ptr<Skin::ResourceAdmission> admission;

    [[nodiscard]] RawRetention retention() const { return {payload, admission}; }
};

// Where a control's image goes and how it is sliced.
struct ControlImage {
    std::int32_t logical_width = 0;
    std::int32_t logical_height = 0;
    std::uint32_t mode = 0;
    std::int32_t slice_left = 0;
    std::int32_t slice_top = 0;
    std::int32_t slice_right = 0;
    std::int32_t slice_bottom = 0;
    std::int32_t margin_left = 0;
    std::int32_t margin_top = 0;
    std::int32_t margin_right = 0;
    std::int32_t margin_bottom = 0;
    bool valid = false;
};

}  // namespace Tesselink::Linux

namespace Tesselink::Skin {

using SurfaceValue = std::variant<std::u16string, double>;

// The candidate window records of one skin variant.
struct CandidateRecords {
    static constexpr int kControlSlots = 19;

    // Slots 9 and 10 are the layouts' default backgrounds, 11 to 15 the split
    // windows' default images; no other slot is filled.
    std::array<Linux::ControlImage, kControlSlots> controls{};
    std::map<int, Linux::ControlImage> extra_controls;     // other ids; valid entries only
    std::array<Linux::CandidateLayoutBlock, 2> layouts{};  // 0 horizontal, 1 vertical

    struct Fixed5 {
        bool present = false;
        std::array<std::int32_t, 6> values{};  // the sixth is a control id
    } fixed5;

    struct Fixed93 {
        bool present = false;
        std::uint32_t colour = 0;  // 0xAABBGGRR
        std::int32_t value = 0;
        std::int32_t extra = 0;
    } fixed93;

    // From the label and style document; defaults unless it sets them.
    std::uint32_t ordinary_label_colour = 0;  // ARGB
    std::u16string native_material;
    bool solid_selected_background = false;
    bool page_buttons_in_preedit = false;
    bool compact_single_line = false;
    std::map<std::u16string, SurfaceValue> surface;
    std::int32_t padding_x = 0;
    std::int32_t padding_y = 0;
};

// One split-window layout: the composition panel and the candidates window.
struct CandidateSplitRecords {
    bool valid = false;
    std::uint16_t id = 0;
    std::uint16_t reserved = 0;
    std::int32_t composition_image_id = 0;
    std::int32_t candidates_image_id = 0;
    std::uint32_t cursor_colour = 0;  // 0xAABBGGRR
    std::uint32_t selected_text_colour = 0;
    std::uint32_t selected_label_colour = 0;
    Linux::ControlImage composition_image;
    Linux::ControlImage candidates_image;
    UI::CandidateLabelStyle composition_label;
    UI::CandidateLabelStyle candidates_label;
    std::vector<UI::CandidateTextStyle> composition_texts;
    std::vector<UI::CandidateTextStyle> candidates_texts;
    std::vector<UI::CandidateStyleValue> composition_elements;
    std::vector<UI::CandidateStyleValue> candidates_elements;
};

}  // namespace Tesselink::Skin

namespace Tesselink::Linux {

inline constexpr int kHorizontalLayoutResource = 0;
inline constexpr int kVerticalLayoutResource = 1;
inline constexpr int kSplitHorizontalResource = 2;
inline constexpr int kSplitVerticalResource = 3;
inline constexpr int kSplitHorizontalAlternateResource = 4;
inline constexpr int kSplitVerticalAlternateResource = 86;
inline constexpr int kFixed5Resource = 5;
inline constexpr int kFixed93Resource = 93;
inline constexpr int kCandidateStyleResource = 95;
inline constexpr std::uint64_t kCandidateStyleLimit = 4096;
inline constexpr std::uint32_t kSplitDirectoryLimit = 200;

// Fills *out from the view (nothing when out is null). Problems only leave the
// affected part empty or invalid.
void parse_candidate_schemas(const ResourceView& view, Skin::CandidateRecords* out,
                             const SkinTextDecoders& decoders);

// Fills one split-window record; `alternate` reads resources 4 and 86 and falls
// back to the plain layout where the alternate has none.
void read_candidate_split_records(const ResourceView& view, bool horizontal,
                                  Skin::CandidateSplitRecords* out, bool alternate,
                                  const SkinTextDecoders& decoders);

// Takes the header's image placement when its slices fit the pixel size.
void place_control_image(ControlImage& entry, const CandidateRecordHeader& header, int pixel_width,
                         int pixel_height);

void place_split_image(const ResourceView& view, int image_id, const ImageSlices& slices,
                       ControlImage& out);

}  // namespace Tesselink::Linux
