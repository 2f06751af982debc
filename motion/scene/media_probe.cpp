/*
 * Decides whether raw file bytes begin like an image of an expected size, reading header fields
 * without decoding any pixels. probe_image picks the format by signature and compares the size
 * stored at fixed offsets; for JPEG, jpeg_frame_matches walks the segments to the frame header
 * instead. Both read through Bytes, which does no bounds checks, so each branch tests the length
 * before it reads.
 */
#include "motion/scene/media_probe.h"

#include <cstdlib>

namespace Tesselink::Scene {
namespace {

class Bytes {
public:
    explicit Bytes(std::string_view bytes) : bytes_(bytes) {}
    [[nodiscard]] std::size_t size() const { return bytes_.size(); }
    // The cast keeps byte 0xFF at 255; a signed char would widen to -1 and break the shifts and
    // comparisons.
    [[nodiscard]] std::uint32_t at(std::size_t i) const {
        return static_cast<unsigned char>(bytes_[i]);
    }
    // substr throws when i is past the end, so callers check the length first.
    [[nodiscard]] bool starts(std::size_t i, std::string_view text) const {
        return bytes_.substr(i, text.size()) == text;
    }
    [[nodiscard]] std::uint32_t be16(std::size_t i) const { return (at(i) << 8) | at(i + 1); }
    [[nodiscard]] std::uint32_t be32(std::size_t i) const { return (be16(i) << 16) | be16(i + 2); }
    [[nodiscard]] std::uint32_t le16(std::size_t i) const { return at(i) | (at(i + 1) << 8); }
    [[nodiscard]] std::uint32_t le24(std::size_t i) const { return le16(i) | (at(i + 2) << 16); }
    [[nodiscard]] std::int32_t le32_signed(std::size_t i) const {
        return static_cast<std::int32_t>(le16(i) | (le16(i + 2) << 16));
    }

private:
    std::string_view bytes_;
};

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Starts behind the two-byte start marker and hops from segment to segment. A segment FF E0 00 10
// at position 2 has its marker at i = 3 and n = 16, so the next one starts at 3 + 1 + 16 = 20.
bool jpeg_frame_matches(const Bytes& b, std::int64_t width, std::int64_t height) {
    const std::size_t length = b.size();
    std::size_t p = 2;
    for (;;) {
        if (p + 4 > length || b.at(p) != 0xFF) return false;
        // A marker may be preceded by several 0xFF fill bytes; i stops at the first other byte.
        std::size_t i = p + 1;
        while (i < length && b.at(i) == 0xFF) ++i;
        if (i + 3 > length) return false;
        const std::uint32_t marker = b.at(i);
        // End of image or start of scan: no frame header came before the pixel data, so the size
        // stays unknown.
        if (marker == 0xD9 || marker == 0xDA) return false;
        // These markers stand alone without a length field, so the walk resumes right behind them.
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            p = i + 1;
            continue;
        }
        const std::size_t n = b.be16(i + 1);
        // The length counts its own two bytes, so a smaller value cannot be valid.
        if (n <= 1) return false;
        const std::size_t next = i + 1 + n;
        if (next > length) return false;
        // C4, C8 and CC lie within the frame marker range but do not start a frame.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // n >= 8 and next <= length keep b[i+4..i+7] inside the file.
            if (n <= 7) return false;
            return b.be16(i + 4) == height && b.be16(i + 6) == width;
        }
        p = next;
    }
}

}  // namespace

bool probe_image(std::string_view bytes, std::int64_t width, std::int64_t height) {
    const Bytes b(bytes);
    const std::size_t length = b.size();
    if (length > 25 && b.starts(0, kPngSignature) && b.starts(12, "IHDR")) {
        return b.be32(16) == width && b.be32(20) == height;
    }
    if (length > 9 && (b.starts(0, "GIF87a") || b.starts(0, "GIF89a"))) {
        return b.le16(6) == width && b.le16(8) == height;
    }
    if (length > 25 && b.starts(0, "BM")) {
        // A BMP with its rows stored top-down has a negative height, so -480 matches an expected
        // 480.
        const std::int64_t h = b.le32_signed(22);
        return b.le32_signed(18) == width && std::llabs(h) == height;
    }
    // The canvas size is stored minus one in 24 bits each: a width of 1920 is stored as 1919. The
    // height ends at byte 29, hence the length test.
    if (length > 29 && b.starts(0, "RIFF") && b.starts(8, "WEBP") && b.starts(12, "VP8X")) {
        return 1 + static_cast<std::int64_t>(b.le24(24)) == width &&
               1 + static_cast<std::int64_t>(b.le24(27)) == height;
    }
    if (length >= 4 && b.at(0) == 0xFF && b.at(1) == 0xD8)
        return jpeg_frame_matches(b, width, height);
    return false;
}

}  // namespace Tesselink::Scene
