#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skin/candidate_records.h"

// Writers of the binary candidate records of a skin: headers, directories,
// font and text style records and element payloads, little-endian and packed.
namespace Tesselink::Skin::Fixtures {

[[nodiscard]] std::string le16(std::uint16_t value);
// A UTF-16LE text, zero-padded (or cut) to a 64-byte field, as skins store
// font names and captions.
[[nodiscard]] std::string utf16_field(std::u16string_view text);
[[nodiscard]] std::string le32(std::uint32_t value);

[[nodiscard]] std::string image_slices(const Linux::ImageSlices& slices);             // 24 bytes
[[nodiscard]] std::string record_header(const Linux::CandidateRecordHeader& header);  // 48
// 80 bytes, or cut to `size` (76 to 79) to leave out `window_count`.
[[nodiscard]] std::string split_header(const Linux::SplitLayoutHeader& header,
                                       std::size_t size = 80);
[[nodiscard]] std::string rect_record(const Linux::CandidateRect& rect);  // 12 bytes

struct FontSpec {
    std::string family;  // raw field bytes, cut or zero-padded to 64
    std::string latin_family;
    std::int32_t size = 0;
    std::int32_t latin_size = 0;
    std::uint32_t bold = 0;
    std::uint32_t colour = 0;
};
[[nodiscard]] std::string font_record(const FontSpec& font);  // 144 bytes

struct TextFrame {
    std::uint32_t value = 0;
    std::uint16_t margin_top = 0;
    std::uint16_t margin_bottom = 0;
    std::uint16_t margin_left = 0;
    std::uint16_t margin_right = 0;
};
// 168 bytes: rectangle, frame, font.
[[nodiscard]] std::string text_long(const Linux::CandidateRect& rect, const TextFrame& frame,
                                    const FontSpec& font);
// 156 bytes: frame, font.
[[nodiscard]] std::string text_short(const TextFrame& frame, const FontSpec& font);

// Element payloads: image (types 11, 12; 84 bytes), button (13; 92), image item
// (14; 16), sliced image (15; 32).
[[nodiscard]] std::string image_element(const Linux::CandidateRect& rect, std::int32_t image_id,
                                        std::uint32_t colour, const std::string& name = {});
[[nodiscard]] std::string button_element(const Linux::CandidateRect& rect, std::int32_t image_1,
                                         std::int32_t image_2, std::int32_t image_3,
                                         std::int32_t value, const std::string& name = {});
[[nodiscard]] std::string item_element(const Linux::CandidateRect& rect, std::int32_t image_id);
[[nodiscard]] std::string sliced_element(const Linux::ImageSlices& slices, std::int32_t image_id,
                                         std::uint32_t colour);

struct DirectoryElement {
    DirectoryElement() = default;
    DirectoryElement(std::uint16_t element_id, std::uint16_t element_type, std::string bytes,
                     std::optional<std::uint32_t> stored_offset = std::nullopt,
                     std::optional<std::uint32_t> stored_length = std::nullopt)
        : id(element_id),
          type(element_type),
          payload(std::move(bytes)),
          offset(stored_offset),
          length(stored_length) {}

    std::uint16_t id = 0;
    std::uint16_t type = 0;
    std::string payload;
    std::optional<std::uint32_t> offset;  // default: where the writer put the payload
    std::optional<std::uint32_t> length;  // default: the payload size
};

// A candidate layout resource: header (its element_count set to the number of
// elements unless `count` is given), directory, then the payloads in order.
[[nodiscard]] std::string layout_resource(Linux::CandidateRecordHeader header,
                                          const std::vector<DirectoryElement>& elements,
                                          std::optional<std::uint32_t> count = std::nullopt);
// A split layout resource: 80-byte header (both counts set from the lists),
// both directories, then the payloads.
[[nodiscard]] std::string split_resource(Linux::SplitLayoutHeader header,
                                         const std::vector<DirectoryElement>& composition,
                                         const std::vector<DirectoryElement>& candidates);

// The resources of one skin variant, owned here, and the view the candidate
// record readers take of them. The view points into this object: keep it alive
// and unchanged while the view is used.
struct CandidateResources {
    std::map<int, std::string> data;    // data resources by number
    std::vector<std::string> controls;  // control records, in view order
    std::map<int, Linux::ImageExtent> extents;
    bool keep_raw = false;

    // Logical and pixel size both width x height.
    CandidateResources& extent(int image_id, std::int32_t width, std::int32_t height) {
        extents[image_id] = {width, height, width, height};
        return *this;
    }
    [[nodiscard]] Linux::ResourceView view() const;
};

// A control record: a 48-byte header with `id` and the image placement.
[[nodiscard]] std::string control_record(std::uint16_t id, const Linux::ImageSlices& image);

// A full candidate variant: both layouts with texts, images and buttons, the four
// split layouts, both fixed records, a style document and control records for
// the default images 9 to 15 (with their extents).
[[nodiscard]] CandidateResources sample_candidate_resources();

// The resource numbers in the order the candidate records fuzz target cuts its input.
inline constexpr int kCandidateFuzzResources[] = {0, 1, 2, 3, 4, 86, 5, 93, 95};

// The candidate records fuzz input of `resources`: one flags byte, then for each
// resource of kCandidateFuzzResources and then each control record a 16-bit
// little-endian length and that many bytes.
[[nodiscard]] std::string candidate_fuzz_input(const CandidateResources& resources,
                                               std::uint8_t flags);

}  // namespace Tesselink::Skin::Fixtures
