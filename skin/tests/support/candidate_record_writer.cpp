#include "skin/tests/support/candidate_record_writer.h"

namespace Tesselink::Skin::Fixtures {

namespace {

std::string field(const std::string& bytes, std::size_t width) {
    std::string out = bytes.substr(0, width);
    out.resize(width, '\0');
    return out;
}

std::string directory_and_payloads(const std::vector<DirectoryElement>& elements) {
    std::string directory;
    std::string payloads;
    for (const auto& element : elements) {
        directory += le16(element.id) + le16(element.type);
        directory += le32(element.offset.value_or(static_cast<std::uint32_t>(payloads.size())));
        directory +=
            le32(element.length.value_or(static_cast<std::uint32_t>(element.payload.size())));
        payloads += element.payload;
    }
    return directory + payloads;
}

}  // namespace

std::string le16(std::uint16_t value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string le32(std::uint32_t value) {
    return le16(static_cast<std::uint16_t>(value & 0xFFFF)) +
           le16(static_cast<std::uint16_t>(value >> 16));
}

std::string image_slices(const Linux::ImageSlices& s) {
    return le32(s.mode) + le16(s.slice_top) + le16(s.slice_bottom) + le16(s.slice_left) +
           le16(s.slice_right) + le32(s.reserved) + le16(s.margin_top) + le16(s.margin_bottom) +
           le16(s.margin_left) + le16(s.margin_right);
}

std::string record_header(const Linux::CandidateRecordHeader& h) {
    return le16(h.id) + le16(h.reserved) + image_slices(h.image) + le32(h.cursor_colour) +
           le32(h.selected_text_colour) + le32(h.selected_label_colour) + le32(h.background_id) +
           le32(h.element_count);
}

std::string split_header(const Linux::SplitLayoutHeader& h, std::size_t size) {
    std::string out = le16(h.id) + le16(h.reserved) + image_slices(h.panel_image) +
                      le32(h.cursor_colour) + le32(h.panel_image_id) + le32(h.panel_count) +
                      image_slices(h.window_image) + le32(h.selected_text_colour) +
                      le32(h.selected_label_colour) + le32(h.window_image_id) +
                      le32(h.window_count);
    out.resize(size);
    return out;
}

std::string rect_record(const Linux::CandidateRect& r) {
    return le32(static_cast<std::uint32_t>(r.placement)) + le16(static_cast<std::uint16_t>(r.x)) +
           le16(static_cast<std::uint16_t>(r.y)) + le16(r.width) + le16(r.height);
}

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

std::string layout_resource(Linux::CandidateRecordHeader header,
                            const std::vector<DirectoryElement>& elements,
                            std::optional<std::uint32_t> count) {
    header.element_count = count.value_or(static_cast<std::uint32_t>(elements.size()));
    return record_header(header) + directory_and_payloads(elements);
}

std::string split_resource(Linux::SplitLayoutHeader header,
                           const std::vector<DirectoryElement>& composition,
                           const std::vector<DirectoryElement>& candidates) {
    header.panel_count = static_cast<std::uint32_t>(composition.size());
    header.window_count = static_cast<std::uint32_t>(candidates.size());
    std::vector<DirectoryElement> all = composition;
    all.insert(all.end(), candidates.begin(), candidates.end());
    return split_header(header) + directory_and_payloads(all);
}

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

}  // namespace Tesselink::Skin::Fixtures
