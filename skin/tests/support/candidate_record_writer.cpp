/*
 * These helpers build binary skin records byte by byte for tests, with numbers in little-endian
 * order whatever the host uses. Small writers for numbers, slices, rectangles and fonts are joined
 * into element payloads, and those are placed behind a header and a directory to form whole
 * resources. A sample set puts such resources together with control records and image sizes, and
 * can be handed on as a view or flattened into one fuzz input. Fields are written one at a time
 * and not copied from structs, so padding cannot slip in.
 */
#include "skin/tests/support/candidate_record_writer.h"

#include <algorithm>
#include <tuple>

namespace Tesselink::Skin::Fixtures {

namespace {

// Cuts or zero-fills to exactly width bytes. Text that fills the whole width has no zero after it.
std::string field(const std::string& bytes, std::size_t width) {
    std::string out = bytes.substr(0, width);
    out.resize(width, '\0');
    return out;
}

// Writes all 12-byte directory entries first and the payloads after them in the same order.
// Offsets count from the start of the payload area: payloads of 10 and 20 bytes get offsets 0 and
// 10.
std::string directory_and_payloads(const std::vector<DirectoryElement>& elements) {
    std::string directory;
    std::string payloads;
    for (const auto& element : elements) {
        directory += le16(element.id) + le16(element.type);
        // An explicit offset or length replaces only the number in the directory. The payload is
        // still appended in full, so a test can make an entry lie about its data.
        directory += le32(element.offset.value_or(static_cast<std::uint32_t>(payloads.size())));
        directory +=
            le32(element.length.value_or(static_cast<std::uint32_t>(element.payload.size())));
        payloads += element.payload;
    }
    return directory + payloads;
}

}  // namespace

// Stores the low byte of each unit first, so U+4E2D becomes 2D 4E. The field is always 64 bytes:
// units past the 32nd are lost, and a text of 32 units leaves no terminator.
std::string utf16_field(std::u16string_view text) {
    std::string out;
    for (const char16_t unit : text) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    out.resize(64, '\0');
    return out;
}

std::string le16(std::uint16_t value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

// The low half goes first: 0x00FF8000 becomes 00 80 FF 00.
std::string le32(std::uint32_t value) {
    return le16(static_cast<std::uint16_t>(value & 0xFFFF)) +
           le16(static_cast<std::uint16_t>(value >> 16));
}

// 24 bytes. The sides run top, bottom, left, right, which differs from the left, top order of a
// rectangle's position.
std::string image_slices(const Linux::ImageSlices& s) {
    return le32(s.mode) + le16(s.slice_top) + le16(s.slice_bottom) + le16(s.slice_left) +
           le16(s.slice_right) + le32(s.reserved) + le16(s.margin_top) + le16(s.margin_bottom) +
           le16(s.margin_left) + le16(s.margin_right);
}

// 48 bytes, with the element count last so that the directory follows it directly.
std::string record_header(const Linux::CandidateRecordHeader& h) {
    return le16(h.id) + le16(h.reserved) + image_slices(h.image) + le32(h.cursor_colour) +
           le32(h.selected_text_colour) + le32(h.selected_label_colour) + le32(h.background_id) +
           le32(h.element_count);
}

// The fields take 80 bytes: the panel's block with its image number and count, then the window's.
std::string split_header(const Linux::SplitLayoutHeader& h, std::size_t size) {
    std::string out = le16(h.id) + le16(h.reserved) + image_slices(h.panel_image) +
                      le32(h.cursor_colour) + le32(h.panel_image_id) + le32(h.panel_count) +
                      image_slices(h.window_image) + le32(h.selected_text_colour) +
                      le32(h.selected_label_colour) + le32(h.window_image_id) +
                      le32(h.window_count);
    // A smaller size cuts the header short and a larger one adds zeros.
    out.resize(size);
    return out;
}

// 12 bytes. The casts keep the bit pattern of signed values, so an x of -1 is written as FF FF.
std::string rect_record(const Linux::CandidateRect& r) {
    return le32(static_cast<std::uint32_t>(r.placement)) + le16(static_cast<std::uint16_t>(r.x)) +
           le16(static_cast<std::uint16_t>(r.y)) + le16(r.width) + le16(r.height);
}

// 144 bytes. The family is expected to be encoded already, as by utf16_field, because field only
// fixes its length.
std::string font_record(const FontSpec& f) {
    return field(f.family, 64) + field(f.latin_family, 64) +
           le32(static_cast<std::uint32_t>(f.size)) +
           le32(static_cast<std::uint32_t>(f.latin_size)) + le32(f.bold) + le32(f.colour);
}

namespace {
std::string frame_record(const TextFrame& t) {
    return le32(t.value) + le16(t.margin_top) + le16(t.margin_bottom) + le16(t.margin_left) +
           le16(t.margin_right);
}
}  // namespace

// 12 + 12 + 144 = 168 bytes; text_short leaves out the rectangle and has 156.
std::string text_long(const Linux::CandidateRect& rect, const TextFrame& frame,
                      const FontSpec& font) {
    return rect_record(rect) + frame_record(frame) + font_record(font);
}

std::string text_short(const TextFrame& frame, const FontSpec& font) {
    return frame_record(frame) + font_record(font);
}

std::string image_element(const Linux::CandidateRect& rect, std::int32_t image_id,
                          std::uint32_t colour, const std::string& name) {
    return rect_record(rect) + le32(static_cast<std::uint32_t>(image_id)) + le32(colour) +
           field(name, 64);
}

// 12 + 16 + 64 = 92 bytes, with the value between the three image numbers and the name.
std::string button_element(const Linux::CandidateRect& rect, std::int32_t image_1,
                           std::int32_t image_2, std::int32_t image_3, std::int32_t value,
                           const std::string& name) {
    return rect_record(rect) + le32(static_cast<std::uint32_t>(image_1)) +
           le32(static_cast<std::uint32_t>(image_2)) + le32(static_cast<std::uint32_t>(image_3)) +
           le32(static_cast<std::uint32_t>(value)) + field(name, 64);
}

std::string item_element(const Linux::CandidateRect& rect, std::int32_t image_id) {
    return rect_record(rect) + le32(static_cast<std::uint32_t>(image_id));
}

std::string sliced_element(const Linux::ImageSlices& slices, std::int32_t image_id,
                           std::uint32_t colour) {
    return image_slices(slices) + le32(static_cast<std::uint32_t>(image_id)) + le32(colour);
}

// A given count overrides only the number in the header; the directory still lists every element.
// The header is taken by value, so the caller's copy keeps its own count.
std::string layout_resource(Linux::CandidateRecordHeader header,
                            const std::vector<DirectoryElement>& elements,
                            std::optional<std::uint32_t> count) {
    header.element_count = count.value_or(static_cast<std::uint32_t>(elements.size()));
    return record_header(header) + directory_and_payloads(elements);
}

// Both parts share one directory and one payload area. The composition's entries must come first,
// because only the two counts tell where the candidates' entries begin.
std::string split_resource(Linux::SplitLayoutHeader header,
                           const std::vector<DirectoryElement>& composition,
                           const std::vector<DirectoryElement>& candidates) {
    header.panel_count = static_cast<std::uint32_t>(composition.size());
    header.window_count = static_cast<std::uint32_t>(candidates.size());
    std::vector<DirectoryElement> all = composition;
    all.insert(all.end(), candidates.begin(), candidates.end());
    return split_header(header) + directory_and_payloads(all);
}

// The view's records point into this object's strings. Keep the object alive and its strings
// unchanged for as long as the view is read.
Linux::ResourceView CandidateResources::view() const {
    Linux::ResourceView view;
    for (const auto& record : controls)
        view.control_records.push_back({record.size(), record.data()});
    for (const auto& [number, bytes] : data)
        view.data_resources[number] = {bytes.size(), bytes.data()};
    view.image_extents = extents;
    view.keep_raw = keep_raw;
    return view;
}

std::string control_record(std::uint16_t id, const Linux::ImageSlices& image) {
    Linux::CandidateRecordHeader header;
    header.id = id;
    header.image = image;
    return record_header(header);
}

// The image numbers used as backgrounds below all get an extent here, so a new one needs an extent
// too.
CandidateResources sample_candidate_resources() {
    CandidateResources resources;
    // The widths run from 69 to 75, so each of these images can be told from the others by its
    // size.
    for (int id = 9; id <= 15; ++id) resources.extent(id, 60 + id, 40);
    resources.extent(87, 80, 40).extent(40, 32, 32);
    Linux::ImageSlices slices;
    slices.mode = 1;
    slices.slice_left = slices.slice_right = 6;
    slices.slice_top = slices.slice_bottom = 4;
    slices.margin_left = slices.margin_right = 8;
    slices.margin_top = slices.margin_bottom = 5;
    for (int id = 9; id <= 15; ++id) resources.controls.push_back(control_record(id, slices));
    resources.controls.push_back(control_record(40, slices));

    const FontSpec composition{utf16_field(u"微软雅黑"), "Arial", 16, 15, 0, 0x00333333};
    const FontSpec candidates{utf16_field(u"微软雅黑"), "Arial", 18, 17, 1, 0x00202020};
    // One element for each of seven types. The ids are deliberately not in ascending order here,
    // so position in the list and id are different things; the split parts below pick by position.
    const std::vector<DirectoryElement> elements = {
        {3, 7, text_long({0, 4, 4, 200, 24}, {0, 2, 2, 6, 6}, composition)},
        {4, 8, text_short({0, 3, 3, 5, 5}, candidates)},
        {5, 6, font_record(candidates) + std::string(4, '\0')},
        {1, 11, image_element({1, 0, 0, 16, 16}, 40, 0x00FFFFFF, "prev")},
        {0, 13, button_element({2, 20, 0, 16, 16}, 40, 41, 42, 0, "next")},
        {6, 14, item_element({3, 4, 4, 12, 12}, 40)},
        {2, 15, sliced_element(slices, 40, 0x00E0E0E0)},
    };
    Linux::CandidateRecordHeader header;
    header.image = slices;
    header.cursor_colour = 0x000000FF;
    header.selected_text_colour = 0x00FF8000;
    header.selected_label_colour = 0x00FF8000;
    header.background_id = 9;
    resources.data[0] = layout_resource(header, elements);
    header.background_id = 10;
    resources.data[1] = layout_resource(header, elements);

    Linux::SplitLayoutHeader split;
    split.panel_image = slices;
    split.window_image = slices;
    split.cursor_colour = 0x000000FF;
    split.selected_text_colour = 0x00FF8000;
    const std::vector<DirectoryElement> composition_part = {elements[0], elements[3]};
    const std::vector<DirectoryElement> candidates_part = {elements[1], elements[4], elements[5]};
    // The four split resources differ only in their image numbers. Each has two composition
    // elements and three candidate elements.
    for (const auto& [number, panel, window] :
         std::vector<std::tuple<int, std::uint32_t, std::uint32_t>>{
             {2, 11, 12}, {3, 13, 14}, {4, 11, 15}, {86, 13, 87}}) {
        split.panel_image_id = panel;
        split.window_image_id = window;
        resources.data[number] = split_resource(split, composition_part, candidates_part);
    }
    resources.data[5] = le32(0) + le32(0) + le32(0) + le32(0) + le32(0) + le32(40);
    resources.data[93] = le32(0x00F0E0D0) + le32(24) + le32(0);
    // The adjacent literals join into one JSON text. The final two braces close macosSurface and
    // then the whole object.
    resources.data[95] =
        R"({"schema":"tesselink.candidate_style.v1","ordinaryLabelColor":"#808080",)"
        R"("selectedBackground":"solid","paddingX":4,"paddingY":2,)"
        R"("macosSurface":{"color":"#F0F0F0","borderColor":"#20000000",)"
        R"("selectedColor":"#D0E0FF","radius":8}})";
    return resources;
}

// The layout is one flag byte and then pieces, each led by its 16-bit length, so three bytes are
// stored as 03 00 and the bytes themselves. The listed resources come first in fixed order, and
// the control records fill the rest.
std::string candidate_fuzz_input(const CandidateResources& resources, std::uint8_t flags) {
    std::string out(1, static_cast<char>(flags));
    const auto piece = [&out](const std::string& bytes) {
        // The limit is applied before narrowing, since 65536 would otherwise become a length of 0.
        // The bytes are cut to the same size, which keeps the next piece in step.
        const auto size = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size(), 0xFFFF));
        out += le16(size) + bytes.substr(0, size);
    };
    for (const int number : kCandidateFuzzResources) {
        // A missing resource still writes an empty piece, because a piece is matched to its number
        // only by its place.
        const auto found = resources.data.find(number);
        piece(found == resources.data.end() ? std::string() : found->second);
    }
    for (const auto& record : resources.controls) piece(record);
    return out;
}

}  // namespace Tesselink::Skin::Fixtures
