/*
 * Builds small image files in memory, each returned as a string of bytes. PNGs come either from
 * cairo, through png_from_argb, or from hand-made chunks, through png_chunk, which also serves to
 * add a chunk to a finished PNG. The GIF, BMP, TIFF and ICO writers put their fields together
 * directly with the little-endian helpers, while PNG fields use put_be32. XPM and SVG are fixed
 * texts.
 */
#include "skin/tests/support/image_writer.h"

#include <cairo.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace Tesselink::Skin::Fixtures {

namespace {

// Cairo hands over the PNG in several pieces, so each call appends to the string that `closure`
// points to.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Keeps only the low 16 bits of `value`.
void put_le16(std::string& out, std::uint32_t value) {
    out.push_back(char(value & 0xFF));
    out.push_back(char((value >> 8) & 0xFF));
}

void put_le32(std::string& out, std::uint32_t value) {
    put_le16(out, value & 0xFFFF);
    put_le16(out, value >> 16);
}

// The length field counts `data` alone, while the CRC covers the type and the data but not the
// length. An empty chunk such as IEND still has a type and a CRC. `type` must be four bytes long.
std::string png_chunk(std::string_view type, std::string_view data) {
    std::string chunk;
    put_be32(chunk, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body.append(data);
    chunk.append(body);
    put_be32(chunk, static_cast<std::uint32_t>(
                        crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    return chunk;
}

}  // namespace

void put_be32(std::string& out, std::uint32_t value) {
    for (int shift : {24, 16, 8, 0}) out.push_back(char((value >> shift) & 0xFF));
}

std::string png_from_argb(int width, int height, const std::vector<std::uint32_t>& pixels) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Cairo chooses the stride, so rows are copied one at a time. `pixels` must hold at least
    // width × height words.
    for (int y = 0; y < height; ++y) {
        std::memcpy(data + y * stride, pixels.data() + std::size_t(y) * width,
                    4 * std::size_t(width));
    }
    // The pixels were written behind cairo's back, so it must be told before it reads the surface
    // again.
    cairo_surface_mark_dirty(surface);
    std::string png;
    cairo_surface_write_to_png_stream(surface, append_bytes, &png);
    cairo_surface_destroy(surface);
    return png;
}

std::string solid_png(int width, int height, std::uint32_t pixel) {
    return png_from_argb(width, height,
                         std::vector<std::uint32_t>(std::size_t(width) * height, pixel));
}

std::string skin_art_png(int width, int height, int seed) {
    std::vector<std::uint32_t> pixels(std::size_t(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // For a seed of 0 or more, alpha stays within 160 to 255. Each colour is then scaled
            // by alpha / 255, so it never exceeds alpha, as premultiplied pixels require. With
            // width 8, x = 4, y = 0 and seed 0, alpha is 172 and red is 127 * 172 / 255 = 85.
            const std::uint32_t a = 160 + (x * 3 + y + seed) % 96;
            const std::uint32_t r = (x * 255 / width) * a / 255;
            const std::uint32_t g = (y * 255 / height) * a / 255;
            const std::uint32_t b = ((x + y + seed * 7) % 256) * a / 255;
            pixels[std::size_t(y) * width + x] = a << 24 | r << 16 | g << 8 | b;
        }
    }
    return png_from_argb(width, height, pixels);
}

std::string insert_png_chunk(std::string_view png, std::string_view type, std::string_view data) {
    // Signature (8) and IHDR (8 + 13 + 4) come first in every PNG.
    constexpr std::size_t kAfterHeader = 8 + 25;
    // Each chunk has its own length and CRC, so the new one goes in without changes to the others.
    // A `png` shorter than 33 bytes makes the second substr throw std::out_of_range.
    std::string out(png.substr(0, kAfterHeader));
    out.append(png_chunk(type, data));
    out.append(png.substr(kAfterHeader));
    return out;
}

// Nine bytes, two big-endian words and the unit. In PNG, unit 1 means pixels per metre and 0 gives
// only the pixel aspect ratio.
std::string phys_body(std::uint32_t per_unit_x, std::uint32_t per_unit_y, std::uint8_t unit) {
    std::string body;
    put_be32(body, per_unit_x);
    put_be32(body, per_unit_y);
    body.push_back(char(unit));
    return body;
}

std::string rgba_png(int width, int height, const std::vector<std::uint8_t>& rgba) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_be32(header, std::uint32_t(width));
    put_be32(header, std::uint32_t(height));
    // The explicit length keeps the zero bytes, which would otherwise end the literal early.
    header.append("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, no interlace
    png.append(png_chunk("IHDR", header));
    std::string raw;
    for (int y = 0; y < height; ++y) {
        // Each PNG row starts with a filter byte; 0 means that the row is stored unfiltered. A row
        // of 2 pixels thus takes 1 + 8 = 9 bytes.
        raw.push_back('\0');
        raw.append(reinterpret_cast<const char*>(rgba.data()) + std::size_t(y) * width * 4,
                   std::size_t(width) * 4);
    }
    uLongf size = compressBound(uLong(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size,
             reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
    packed.resize(size);
    png.append(png_chunk("IDAT", packed));
    png.append(png_chunk("IEND", ""));
    return png;
}

std::string gif_image(int width, int height, std::uint32_t rgb, int images, bool trailer) {
    std::string gif = "GIF89a";
    put_le16(gif, std::uint32_t(width));
    put_le16(gif, std::uint32_t(height));
    gif.push_back(char(0x80));  // global table of 2 entries
    gif.push_back('\0');
    gif.push_back('\0');
    // Palette entry 0 is black and no pixel uses it; entry 1 holds `rgb`.
    gif.append(3, '\0');
    gif.push_back(char((rgb >> 16) & 0xFF));
    gif.push_back(char((rgb >> 8) & 0xFF));
    gif.push_back(char(rgb & 0xFF));
    // Each block covers the whole canvas from 0, 0. With `images` at 0 the file has a header and
    // palette but no picture.
    for (int image = 0; image < images; ++image) {
        gif.push_back(',');
        put_le16(gif, 0);
        put_le16(gif, 0);
        put_le16(gif, std::uint32_t(width));
        put_le16(gif, std::uint32_t(height));
        gif.push_back('\0');
        gif.push_back('\2');  // LZW minimum code size
        // A clear code before every pixel keeps codes 3 bits wide: clear 4, pixel 1, end 5.
        std::string data;
        std::uint32_t bits = 0;
        int count = 0;
        // Packs codes from the lowest bit up and moves out each full byte. For a 1 × 1 image the
        // codes 4, 1, 5 make 4 + (1 << 3) + (5 << 6) = 0x14C, which gives the bytes 4C and 01; the
        // second comes from the flush after the loop.
        auto emit = [&](std::uint32_t code) {
            bits |= code << count;
            count += 3;
            while (count >= 8) {
                data.push_back(char(bits & 0xFF));
                bits >>= 8;
                count -= 8;
            }
        };
        for (int i = 0; i < width * height; ++i) {
            emit(4);
            emit(1);
        }
        emit(5);
        if (count > 0) data.push_back(char(bits & 0xFF));
        // A sub-block stores its length in one byte, so 300 bytes of data are split into 255 and
        // 45. The zero length after the loop ends the image data.
        for (std::size_t at = 0; at < data.size(); at += 255) {
            const std::size_t length = std::min<std::size_t>(255, data.size() - at);
            gif.push_back(char(length));
            gif.append(data, at, length);
        }
        gif.push_back('\0');
    }
    if (trailer) gif.push_back(';');
    return gif;
}

std::string bmp_image(int width, int height, const std::vector<std::uint32_t>& rgb) {
    // BMP rows are padded to a multiple of 4 bytes: a width of 1 gives (3 + 3) & ~3 = 4, a width
    // of 2 gives 8.
    const std::uint32_t row = (std::uint32_t(width) * 3 + 3) & ~3u;
    std::string bmp = "BM";
    // The pixels start at 54, after a 14-byte file header and a 40-byte info header.
    put_le32(bmp, 54 + row * std::uint32_t(height));
    put_le32(bmp, 0);
    put_le32(bmp, 54);
    put_le32(bmp, 40);
    put_le32(bmp, std::uint32_t(width));
    put_le32(bmp, std::uint32_t(height));
    put_le16(bmp, 1);
    put_le16(bmp, 24);
    for (int i = 0; i < 6; ++i) put_le32(bmp, 0);
    // A positive height in the header means that rows are stored from the bottom up, so the last
    // row of `rgb` goes first. Each pixel is stored as B, G, R.
    for (int y = height - 1; y >= 0; --y) {
        std::string line;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = rgb[std::size_t(y) * width + x];
            line.push_back(char(p & 0xFF));
            line.push_back(char((p >> 8) & 0xFF));
            line.push_back(char((p >> 16) & 0xFF));
        }
        line.resize(row, '\0');
        bmp.append(line);
    }
    return bmp;
}

std::string tiff_image() {
    // Little-endian, one IFD of nine entries, one uncompressed RGB pixel.
    std::string tiff("II*\0", 4);
    put_le32(tiff, 8);
    const std::uint32_t entries = 9;
    // Header 8, entry count 2, nine entries of 12 bytes and the link to the next directory 4: 122.
    // Adding an entry needs `entries` raised too, or this offset and the stored count go wrong.
    const std::uint32_t pixel_offset = 8 + 2 + entries * 12 + 4;
    put_le16(tiff, entries);
    // Every entry is 12 bytes and holds one value in place. A 16-bit value (type 3) sits in the
    // first half of the 4-byte field and is followed by zeros. TIFF wants the tags in ascending
    // order.
    auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t value) {
        put_le16(tiff, tag);
        put_le16(tiff, type);
        put_le32(tiff, 1);
        if (type == 3) {
            put_le16(tiff, value);
            put_le16(tiff, 0);
        } else {
            put_le32(tiff, value);
        }
    };
    entry(256, 3, 1);             // width
    entry(257, 3, 1);             // height
    entry(258, 3, 8);             // bits per sample
    entry(259, 3, 1);             // no compression
    entry(262, 3, 2);             // RGB
    entry(273, 4, pixel_offset);  // strip offset
    entry(277, 3, 3);             // samples per pixel
    entry(278, 3, 1);             // rows per strip
    entry(279, 4, 3);             // strip bytes
    // A zero link marks this as the last directory.
    put_le32(tiff, 0);
    tiff.append("\xff\x00\x00", 3);
    return tiff;
}

std::string ico_image() {
    // One 32-bit 1 × 1 entry: an icon header, then the pixels and the AND mask.
    std::string ico("\0\0\1\0\1\0", 6);
    // Width and height take one byte each, then come the palette size and a reserved byte, both 0.
    ico.push_back('\1');
    ico.push_back('\1');
    ico.push_back('\0');
    ico.push_back('\0');
    put_le16(ico, 1);
    put_le16(ico, 32);
    // The image takes 40 bytes of header, 4 of pixel and 4 of mask, 48 in all. It starts at 22,
    // after the 6-byte file header and this 16-byte entry.
    put_le32(ico, 48);
    put_le32(ico, 22);
    put_le32(ico, 40);
    put_le32(ico, 1);
    put_le32(ico, 2);  // pixels and mask
    put_le16(ico, 1);
    put_le16(ico, 32);
    for (int i = 0; i < 6; ++i) put_le32(ico, 0);
    ico.append("\x00\x00\xff\xff", 4);  // B, G, R, A
    // Mask rows are padded to 32 bits, so one pixel still needs 4 bytes. A zero bit leaves the
    // pixel visible.
    put_le32(ico, 0);
    return ico;
}

// The values line gives width 2, height 2, one colour and one character per pixel, so each row is
// two characters long.
std::string xpm_image() {
    return "/* XPM */\nstatic char *image[] = {\n\"2 2 1 1\",\n\"r c "
           "#FF0000\",\n\"rr\",\n\"rr\"};\n";
}

std::string svg_image() {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\">"
           "<rect width=\"4\" height=\"4\" fill=\"#ff0000\"/></svg>";
}

}  // namespace Tesselink::Skin::Fixtures
