/*
 * Builds PNG and APNG byte strings in memory. Whole chunks are framed by png_chunk(), which adds
 * the length and the CRC, while ApngBuilder appends them in the order of the calls and returns
 * itself so that calls chain. The builder holds the bytes so far and the next APNG sequence
 * number, which fctl() and fdat() share. Pixels become packed chunk data in image_data(), or in
 * grey_png() for a grey image, and solid_apng() joins these parts into a complete animation.
 */
#include "motion/tests/support/apng_writer.h"

#include <zlib.h>

namespace Tesselink::Linux::Testing {
namespace {

// Most significant byte first, as PNG stores its integers: 0x00000140 becomes 00 00 01 40. Each
// cast keeps the low eight bits of the shifted value.
void put_be32(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

}  // namespace

std::string png_chunk(std::string_view type, std::string_view data) {
    std::string out;
    // The length counts the data alone, so an empty chunk such as IEND has length 0 and takes 12
    // bytes in all.
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    out.append(type);
    out.append(data);
    // One zlib call over type and data as they lie in the chunk, apart from how
    // the product feeds its CRC.
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + 4),
                            static_cast<uInt>(out.size() - 4));
    put_be32(out, static_cast<std::uint32_t>(crc));
    return out;
}

std::string image_data(int width, int height, const std::vector<std::uint32_t>& pixels) {
    // Rows of filter byte 0 and straight RGBA, as a PNG of colour type 6 holds them.
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');
        for (int x = 0; x < width; ++x) {
            // `pixels` must hold width * height entries, as the index is not checked. Widening y
            // first keeps the product out of int.
            const std::uint32_t pixel = pixels[static_cast<std::size_t>(y) * width + x];
            const std::uint32_t alpha = pixel >> 24;
            for (const int shift : {16, 8, 0}) {
                const std::uint32_t channel = (pixel >> shift) & 0xFF;
                // Undoes the premultiplication, rounded to nearest: channel 64 under alpha 128
                // gives (16320 + 64) / 128 = 128. Alpha 0 leaves no colour to recover and would
                // divide by zero, so it writes 0.
                raw.push_back(
                    static_cast<char>(alpha == 0 ? 0 : (channel * 255 + alpha / 2) / alpha));
            }
            raw.push_back(static_cast<char>(alpha));
        }
    }
    // compressBound() gives the largest size the packed data can take. compress() replaces `size`
    // with the length it used, and the resize cuts off the tail.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size,
             reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
    packed.resize(size);
    return packed;
}

std::string solid_data(int width, int height, std::uint32_t pixel) {
    return image_data(width, height,
                      std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, pixel));
}

// One byte per pixel follows each row's filter byte. With no acTL or fcTL chunk, the builder
// yields an ordinary still PNG.
std::string grey_png(int width, int height, std::uint8_t level) {
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');
        raw.append(static_cast<std::size_t>(width), static_cast<char>(level));
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size,
             reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
    packed.resize(size);
    ApngBuilder png(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 0);
    return png.idat(packed).iend().bytes();
}

ApngBuilder::ApngBuilder(std::uint32_t width, std::uint32_t height, unsigned char colour_type) {
    bytes_.assign("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    // Bit depth 8, the colour type, then zeros for the compression method, the filter method and
    // no interlacing.
    ihdr.push_back(8);
    ihdr.push_back(static_cast<char>(colour_type));
    ihdr.append(3, '\0');
    bytes_ += png_chunk("IHDR", ihdr);
}

ApngBuilder& ApngBuilder::actl(std::uint32_t frames) {
    std::string data;
    put_be32(data, frames);
    // A play count of 0 makes the animation loop without end.
    put_be32(data, 0);
    return chunk("acTL", data);
}

ApngBuilder& ApngBuilder::fctl(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                               std::uint32_t height, unsigned char dispose, unsigned char blend,
                               std::optional<std::uint32_t> sequence) {
    std::string data;
    // A sequence given by the caller also moves the shared counter: after 5, the next chunk takes
    // 6 unless told otherwise.
    put_be32(data, sequence.value_or(sequence_));
    sequence_ = sequence.value_or(sequence_) + 1;
    // The chunk stores the size before the offset, the reverse of the parameter order.
    put_be32(data, width);
    put_be32(data, height);
    put_be32(data, x);
    put_be32(data, y);
    data.push_back(0);  // delay 1/10 s
    data.push_back(1);
    data.push_back(0);
    data.push_back(10);
    data.push_back(static_cast<char>(dispose));
    data.push_back(static_cast<char>(blend));
    return chunk("fcTL", data);
}

ApngBuilder& ApngBuilder::idat(std::string_view data) {
    return chunk("IDAT", data);
}

ApngBuilder& ApngBuilder::fdat(std::string_view data, std::optional<std::uint32_t> sequence) {
    std::string body;
    // The sequence number belongs to the chunk's data, so the length and CRC cover it and the zlib
    // stream starts four bytes in.
    put_be32(body, sequence.value_or(sequence_));
    sequence_ = sequence.value_or(sequence_) + 1;
    body.append(data);
    return chunk("fdAT", body);
}

ApngBuilder& ApngBuilder::chunk(std::string_view type, std::string_view data) {
    bytes_ += png_chunk(type, data);
    return *this;
}

// Adds no length or CRC and leaves the sequence counter alone, so a caller can place bytes that
// form no valid chunk.
ApngBuilder& ApngBuilder::raw(std::string_view bytes) {
    bytes_.append(bytes);
    return *this;
}

ApngBuilder& ApngBuilder::iend() {
    return chunk("IEND", {});
}

std::string solid_apng(std::uint32_t width, std::uint32_t height,
                       const std::vector<SolidFrame>& frames) {
    ApngBuilder builder(width, height);
    builder.actl(static_cast<std::uint32_t>(frames.size()));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const SolidFrame& f = frames[i];
        builder.fctl(f.x, f.y, f.width, f.height, f.dispose, f.blend);
        const std::string data =
            solid_data(static_cast<int>(f.width), static_cast<int>(f.height), f.pixel);
        // IDAT carries no sequence number, so two frames with a full first one are numbered fcTL
        // 0, fcTL 1, fdAT 2.
        if (i == 0 && f.x == 0 && f.y == 0 && f.width == width && f.height == height) {
            builder.idat(data);
        } else {
            builder.fdat(data);
        }
    }
    return builder.iend().bytes();
}

}  // namespace Tesselink::Linux::Testing
