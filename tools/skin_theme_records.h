#pragma once

// Writers of the records the embedded default theme carries: the candidate
// layout and split layout resources, the status-bar widget tree and a stored
// ZIP with fixed timestamps. Little-endian and packed, as skins store them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Tesselink::Tools {

[[nodiscard]] std::string le16(std::uint32_t value);
[[nodiscard]] std::string le32(std::uint32_t value);
// A text as UTF-16LE in a zero-padded 64-byte field; UTF-8 in.
[[nodiscard]] std::string utf16_field(std::string_view utf8);
// Raw bytes zero-padded (or cut) to 64.
[[nodiscard]] std::string byte_field(std::string_view bytes);

// 0x00BBGGRR from 0xRRGGBB, as skin records store colours.
[[nodiscard]] std::uint32_t windows_colour(std::uint32_t rgb);

struct Slices {
    std::uint32_t mode = 0;
    std::uint16_t slice_top = 0, slice_bottom = 0, slice_left = 0, slice_right = 0;
    std::uint16_t margin_top = 0, margin_bottom = 0, margin_left = 0, margin_right = 0;
};
[[nodiscard]] std::string slices_record(const Slices& slices);  // 24 bytes

struct Rect {
    std::int32_t placement = 0;
    std::int16_t x = 0, y = 0;
    std::uint16_t width = 0, height = 0;
};

struct Font {
    std::string family;  // UTF-8, stored as UTF-16LE
    std::string latin_family;
    std::int32_t size = 0;
    std::int32_t latin_size = 0;
    std::uint32_t colour = 0;  // 0x00BBGGRR
};

struct Element {
    std::uint16_t id = 0;
    std::uint16_t type = 0;
    std::string payload;
};

[[nodiscard]] std::string font_record(const Font& font);  // 144 bytes
// Text style, long form: rectangle, value, margins (top, bottom, left, right), font.
[[nodiscard]] std::string text_long(const Rect& rect, std::uint16_t margin_top,
                                    std::uint16_t margin_bottom, std::uint16_t margin_left,
                                    std::uint16_t margin_right, const Font& font);
// Short form: value, margins, font.
[[nodiscard]] std::string text_short(std::uint16_t margin_top, std::uint16_t margin_bottom,
                                     std::uint16_t margin_left, std::uint16_t margin_right,
                                     const Font& font);
[[nodiscard]] std::string button_element(const Rect& rect, std::int32_t image,
                                         std::string_view name);

struct LayoutHeader {
    std::uint16_t id = 0;
    Slices image;
    std::uint32_t cursor_colour = 0;
    std::uint32_t selected_text_colour = 0;
    std::uint32_t selected_label_colour = 0;
    std::uint32_t background_id = 0;
};
// 48-byte header, directory, payloads.
[[nodiscard]] std::string layout_resource(const LayoutHeader& header,
                                          const std::vector<Element>& elements);

struct SplitHeader {
    Slices panel_image;
    std::uint32_t cursor_colour = 0;
    std::uint32_t panel_image_id = 0;
    Slices window_image;
    std::uint32_t selected_text_colour = 0;
    std::uint32_t selected_label_colour = 0;
    std::uint32_t window_image_id = 0;
};
// 80-byte header, both directories, payloads.
[[nodiscard]] std::string split_resource(const SplitHeader& header,
                                         const std::vector<Element>& composition,
                                         const std::vector<Element>& candidates);

struct StatusBarButton {
    std::uint16_t code = 0;
    std::int16_t x = 0, y = 0;
    std::uint16_t width = 0, height = 0;
    std::uint32_t images[3] = {0, 0, 0};
};
// Mode 0, no margins, `width` × `height` on `background`; IMAGE_BUTTON widgets.
[[nodiscard]] std::string status_bar_resource(std::int16_t width, std::int16_t height,
                                              std::uint32_t background,
                                              const std::vector<StatusBarButton>& buttons);

struct ZipFile {
    std::string name;
    std::string data;
};
// A stored ZIP of `files` in order; every entry carries the same DOS date and
// time, so equal files give equal bytes.
[[nodiscard]] std::string stored_zip(const std::vector<ZipFile>& files);

}  // namespace Tesselink::Tools
