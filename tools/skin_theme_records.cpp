/*
 * Builds binary records as byte strings by joining fixed-width little-endian fields. The small
 * writers make rectangles, slices, fonts and names of fixed size, and the resource builders put
 * these behind a header, followed by a directory of 12-byte entries and then the payloads those
 * entries point to. The ZIP writer follows a similar pattern: it collects its directory while the
 * file data is written and appends it at the end. Nothing is shared between calls, so the result
 * depends on the arguments alone, and the order of the terms in each sum is the file format
 * itself.
 */
#include "tools/skin_theme_records.h"

#include <zlib.h>

namespace Tesselink::Tools {
namespace {

// 2026-10-13 00:00 in MS-DOS form: the theme's update date, for every entry.
constexpr std::uint16_t kDosDate = ((2026 - 1980) << 9) | (10 << 5) | 13;
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kVersionNeeded = 10;        // stored entries only
constexpr std::uint16_t kVersionMadeBy = 0x031E;    // Unix, 3.0
// The Unix mode sits in the high 16 bits of the external attributes: 0x81A4 is octal 100644.
// Readers take it as a mode because the high byte of kVersionMadeBy is 3.
constexpr std::uint32_t kRegularFile = 0x81A40000;  // mode 0644

// Offsets count from the first payload byte, not from the start of the resource. Payloads of 24
// and 72 bytes get offsets 0 and 24, and the first one lies right after the 12-byte entries.
std::string directory_and_payloads(const std::vector<Element>& elements) {
    std::string directory;
    std::string payloads;
    for (const Element& element : elements) {
        directory += le16(element.id) + le16(element.type) +
                     le32(static_cast<std::uint32_t>(payloads.size())) +
                     le32(static_cast<std::uint32_t>(element.payload.size()));
        // Appended only after the entry is written, because the entry's offset is the payload size
        // so far.
        payloads += element.payload;
    }
    return directory + payloads;
}

// Takes 12 bytes. Negative coordinates keep their two's complement bits, so x = -2 is stored as FE
// FF.
std::string rect_record(const Rect& r) {
    return le32(static_cast<std::uint32_t>(r.placement)) + le16(static_cast<std::uint16_t>(r.x)) +
           le16(static_cast<std::uint16_t>(r.y)) + le16(r.width) + le16(r.height);
}

// The inner call with Z_NULL yields zlib's starting value. crc32_z takes a size_t length, so the
// size is not narrowed on the way in.
std::uint32_t crc_of(const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32_z(crc32_z(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

}  // namespace

// Keeps the low 16 bits and drops the rest: 0x12345 gives 45 23. The braces build the string from
// two characters, so zero bytes are kept.
std::string le16(std::uint32_t value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

std::string le32(std::uint32_t value) {
    return le16(value & 0xFFFF) + le16(value >> 16);
}

// Decodes one code point per round and writes it as one or two UTF-16 units. The field holds 32
// units; a text that fills it has no terminating zero.
std::string utf16_field(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask strips the length bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or
        // four bytes. E4 B8 AD starts with 4, grows to 0x138 and ends as 0x4E2D.
        std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += length;
        // Code points above the 16-bit range become a surrogate pair: 0x1F600 leaves 0xF600, which
        // gives D83D DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += le16(0xD800 + (code >> 10)) + le16(0xDC00 + (code & 0x3FF));
        } else {
            out += le16(code);
        }
    }
    out.resize(64, '\0');
    return out;
}

std::string byte_field(std::string_view bytes) {
    std::string out(bytes.substr(0, 64));
    out.resize(64, '\0');
    return out;
}

// Swaps red and blue and clears the top byte: 0x112233 becomes 0x332211. The record writers store
// colours as given, so callers convert beforehand.
std::uint32_t windows_colour(std::uint32_t rgb) {
    return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

std::string slices_record(const Slices& s) {
    return le32(s.mode) + le16(s.slice_top) + le16(s.slice_bottom) + le16(s.slice_left) +
           le16(s.slice_right) + le32(0) + le16(s.margin_top) + le16(s.margin_bottom) +
           le16(s.margin_left) + le16(s.margin_right);
}

std::string font_record(const Font& f) {
    return utf16_field(f.family) + utf16_field(f.latin_family) +
           le32(static_cast<std::uint32_t>(f.size)) +
           le32(static_cast<std::uint32_t>(f.latin_size)) + le32(0) + le32(f.colour);
}

// Equals the rectangle followed by the short form: 12 + 156 = 168 bytes.
std::string text_long(const Rect& rect, std::uint16_t margin_top, std::uint16_t margin_bottom,
                      std::uint16_t margin_left, std::uint16_t margin_right, const Font& font) {
    return rect_record(rect) + le32(0) + le16(margin_top) + le16(margin_bottom) +
           le16(margin_left) + le16(margin_right) + font_record(font);
}

std::string text_short(std::uint16_t margin_top, std::uint16_t margin_bottom,
                       std::uint16_t margin_left, std::uint16_t margin_right, const Font& font) {
    return le32(0) + le16(margin_top) + le16(margin_bottom) + le16(margin_left) +
           le16(margin_right) + font_record(font);
}

// Takes 92 bytes: rectangle, image, three zero words and the 64-byte name. An image of -1 is
// stored as FF FF FF FF.
std::string button_element(const Rect& rect, std::int32_t image, std::string_view name) {
    return rect_record(rect) + le32(static_cast<std::uint32_t>(image)) + le32(0) + le32(0) +
           le32(0) + byte_field(name);
}

// With two elements the directory ends at 48 + 24 = 72, where the first payload starts.
std::string layout_resource(const LayoutHeader& h, const std::vector<Element>& elements) {
    return le16(h.id) + le16(0) + slices_record(h.image) + le32(h.cursor_colour) +
           le32(h.selected_text_colour) + le32(h.selected_label_colour) + le32(h.background_id) +
           le32(static_cast<std::uint32_t>(elements.size())) + directory_and_payloads(elements);
}

// Both lists share one run of directory entries and one payload area, so candidate offsets
// continue after the composition payloads. Only the two counts in the header tell where the first
// list ends.
std::string split_resource(const SplitHeader& h, const std::vector<Element>& composition,
                           const std::vector<Element>& candidates) {
    std::vector<Element> all = composition;
    all.insert(all.end(), candidates.begin(), candidates.end());
    return le16(0) + le16(0) + slices_record(h.panel_image) + le32(h.cursor_colour) +
           le32(h.panel_image_id) + le32(static_cast<std::uint32_t>(composition.size())) +
           slices_record(h.window_image) + le32(h.selected_text_colour) +
           le32(h.selected_label_colour) + le32(h.window_image_id) +
           le32(static_cast<std::uint32_t>(candidates.size())) + directory_and_payloads(all);
}

std::string status_bar_resource(std::int16_t width, std::int16_t height, std::uint32_t background,
                                const std::vector<StatusBarButton>& buttons) {
    constexpr std::uint16_t kImageButton = 13;
    std::string out = le32(0) + std::string(8, '\0') + std::string(12, '\0') +
                      le16(static_cast<std::uint16_t>(width)) +
                      le16(static_cast<std::uint16_t>(height)) + le32(background) +
                      le32(static_cast<std::uint32_t>(buttons.size()));
    std::string data;
    for (const StatusBarButton& b : buttons) {
        const std::string record = le32(0) + le16(static_cast<std::uint16_t>(b.x)) +
                                   le16(static_cast<std::uint16_t>(b.y)) + le16(b.width) +
                                   le16(b.height) + le32(b.images[0]) + le32(b.images[1]) +
                                   le32(b.images[2]) + le32(3) + std::string(64, '\0');
        // Each record is 92 bytes, so the second button gets offset 92. As above, the offset is
        // taken before the record is added.
        out += le16(b.code) + le16(kImageButton) + le32(static_cast<std::uint32_t>(data.size())) +
               le32(static_cast<std::uint32_t>(record.size()));
        data += record;
    }
    return out + data;
}

std::string stored_zip(const std::vector<ZipFile>& files) {
    std::string out;
    std::string directory;
    for (const ZipFile& file : files) {
        const std::uint32_t crc = crc_of(file.data);
        const auto size = static_cast<std::uint32_t>(file.data.size());
        const auto name_length = static_cast<std::uint16_t>(file.name.size());
        // Taken before the local header is appended, since the directory must point at that
        // header. A first file named "a" with 5 bytes takes 30 + 1 + 5, so the second starts at
        // 36.
        const auto offset = static_cast<std::uint32_t>(out.size());
        // Method 0, flags 0, then CRC and both sizes: the same fields in both records.
        const std::string common = le16(0) + le16(0) + le16(kDosTime) + le16(kDosDate) + le32(crc) +
                                   le32(size) + le32(size) + le16(name_length);
        out += le32(0x04034b50) + le16(kVersionNeeded) + common + le16(0) + file.name + file.data;
        directory += le32(0x02014b50) + le16(kVersionMadeBy) + le16(kVersionNeeded) + common +
                     le16(0) + le16(0) + le16(0) + le16(0) + le32(kRegularFile) + le32(offset) +
                     file.name;
    }
    const auto count = static_cast<std::uint16_t>(files.size());
    // Must be read before the directory is appended, or it would point past it. Counts are 16-bit
    // and offsets 32-bit, as there is no ZIP64 record.
    const auto directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    out += le32(0x06054b50) + le16(0) + le16(0) + le16(count) + le16(count) +
           le32(static_cast<std::uint32_t>(directory.size())) + le32(directory_offset) + le16(0);
    return out;
}

}  // namespace Tesselink::Tools
