#pragma once

// PNG files built byte by byte for the capsule's image and resource tests and
// its fuzz seeds: variants of a valid file that break one rule each.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "skin/tests/support/image_writer.h"

namespace Tesselink::Linux::Asr::CapsuleTesting {

inline std::uint32_t zlib_crc(std::string_view bytes) {
    return std::uint32_t(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

inline std::string png_chunk(std::string_view type, std::string_view data) {
    std::string chunk;
    Skin::Fixtures::put_be32(chunk, std::uint32_t(data.size()));
    std::string body(type);
    body.append(data);
    chunk.append(body);
    Skin::Fixtures::put_be32(chunk, zlib_crc(body));
    return chunk;
}

// The PNG with byte `offset` of the IHDR data (0..12) set to `value` and the
// IHDR CRC made right again.
inline std::string with_header_byte(std::string png, int offset, std::uint8_t value) {
    png[std::size_t(16 + offset)] = char(value);
    std::string crc;
    Skin::Fixtures::put_be32(crc, zlib_crc(std::string_view(png).substr(12, 17)));
    png.replace(29, 4, crc);
    return png;
}

// A 1 × 1 RGB PNG (colour type 2) of the colour 0xRRGGBB.
inline std::string rgb_png(std::uint32_t rgb) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    Skin::Fixtures::put_be32(header, 1);
    Skin::Fixtures::put_be32(header, 1);
    header.append("\x08\x02\x00\x00\x00", 5);
    png.append(png_chunk("IHDR", header));
    const std::string raw{'\0', char((rgb >> 16) & 0xFF), char((rgb >> 8) & 0xFF),
                          char(rgb & 0xFF)};
    uLongf size = compressBound(uLong(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size,
             reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
    packed.resize(size);
    png.append(png_chunk("IDAT", packed));
    png.append(png_chunk("IEND", ""));
    return png;
}

// A 2 × 1 palette PNG (colour type 3): palette entries 0 and 1 are `first` and
// `second` (0xRRGGBB); with `first_alpha`, a tRNS chunk gives entry 0 that alpha.
inline std::string palette_png(std::uint32_t first, std::uint32_t second, int first_alpha) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    Skin::Fixtures::put_be32(header, 2);
    Skin::Fixtures::put_be32(header, 1);
    header.append("\x08\x03\x00\x00\x00", 5);
    png.append(png_chunk("IHDR", header));
    std::string palette;
    for (const std::uint32_t rgb : {first, second}) {
        palette.push_back(char((rgb >> 16) & 0xFF));
        palette.push_back(char((rgb >> 8) & 0xFF));
        palette.push_back(char(rgb & 0xFF));
    }
    png.append(png_chunk("PLTE", palette));
    if (first_alpha >= 0) png.append(png_chunk("tRNS", std::string(1, char(first_alpha))));
    const std::string raw{'\0', '\0', '\1'};
    uLongf size = compressBound(uLong(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size,
             reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
    packed.resize(size);
    png.append(png_chunk("IDAT", packed));
    png.append(png_chunk("IEND", ""));
    return png;
}

// The PNG grown to exactly `total` bytes by one ancillary chunk after IHDR.
inline std::string padded_png(std::string_view png, std::size_t total) {
    return Skin::Fixtures::insert_png_chunk(png, "zzPd", std::string(total - png.size() - 12, 'p'));
}

// The PNG with the CRC of its first chunk of `type` flipped.
inline std::string with_broken_crc(std::string png, std::string_view type) {
    const std::size_t at = png.find(type);
    const std::uint32_t length = (std::uint32_t(std::uint8_t(png[at - 4])) << 24) |
                                 (std::uint32_t(std::uint8_t(png[at - 3])) << 16) |
                                 (std::uint32_t(std::uint8_t(png[at - 2])) << 8) |
                                 std::uint32_t(std::uint8_t(png[at - 1]));
    png[at + 4 + length] = char(png[at + 4 + length] ^ 0x5A);
    return png;
}

// A straight RGBA PNG of one colour (0xAARRGGBB) for every pixel.
inline std::string solid_rgba_png(int width, int height, std::uint32_t argb) {
    std::vector<std::uint8_t> rgba(std::size_t(width) * std::size_t(height) * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i + 0] = std::uint8_t(argb >> 16);
        rgba[i + 1] = std::uint8_t(argb >> 8);
        rgba[i + 2] = std::uint8_t(argb);
        rgba[i + 3] = std::uint8_t(argb >> 24);
    }
    return Skin::Fixtures::rgba_png(width, height, rgba);
}

}  // namespace Tesselink::Linux::Asr::CapsuleTesting
