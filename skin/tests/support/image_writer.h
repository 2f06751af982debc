#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Writers of small image files for the skin image tests, fuzz seeds and
// benchmarks. Pixels are premultiplied ARGB32 words, row by row.
namespace Tesselink::Skin::Fixtures {

// A PNG of the pixels, written by cairo.
[[nodiscard]] std::string png_from_argb(int width, int height,
                                        const std::vector<std::uint32_t>& pixels);
[[nodiscard]] std::string solid_png(int width, int height, std::uint32_t pixel);
// A PNG of soft gradients with some alpha, like skin art; `seed` shifts the pattern.
[[nodiscard]] std::string skin_art_png(int width, int height, int seed);
// The PNG with one more chunk right after IHDR (its CRC computed by zlib).
[[nodiscard]] std::string insert_png_chunk(std::string_view png, std::string_view type,
                                           std::string_view data);
// The body of a "pHYs" chunk.
[[nodiscard]] std::string phys_body(std::uint32_t per_unit_x, std::uint32_t per_unit_y,
                                    std::uint8_t unit);
// A PNG without its zlib stream's premultiplication: 1 × 1 of non-premultiplied
// R, G, B, A (cairo cannot write such a pixel exactly).
[[nodiscard]] std::string rgba_png(int width, int height, const std::vector<std::uint8_t>& rgba);

// A GIF of `images` image blocks of width × height, each in palette colour 1
// (opaque `rgb`), with or without the trailer.
[[nodiscard]] std::string gif_image(int width, int height, std::uint32_t rgb, int images,
                                    bool trailer);
// A 24-bit BMP of opaque RGB pixels (0xRRGGBB), rows top to bottom.
[[nodiscard]] std::string bmp_image(int width, int height, const std::vector<std::uint32_t>& rgb);

// Well-formed files of formats that gdk-pixbuf reads but a skin package may not
// carry: 1 × 1 (2 × 2 for XPM) pictures.
[[nodiscard]] std::string tiff_image();
[[nodiscard]] std::string ico_image();
[[nodiscard]] std::string xpm_image();
[[nodiscard]] std::string svg_image();

// Big-endian helpers for hand-built files.
void put_be32(std::string& out, std::uint32_t value);

}  // namespace Tesselink::Skin::Fixtures
