/*
 * Turns premultiplied 32-bit pixels into straight RGBA bytes. The image's shape and buffer size
 * are checked first, and the pixel loop relies on those checks instead of testing bounds itself.
 * Each colour byte is then looked up in a table shared by all calls.
 */
#include "display/shell/unpremultiply.h"

#include <array>
#include <cstring>

namespace Tesselink::Linux {
namespace {

// (c * 255 + a / 2) / a, clamped, for every alpha and colour byte: one lookup per
// channel instead of a division.
struct StraightTable {
    std::array<std::array<std::uint8_t, 256>, 256> value{};
    StraightTable() {
        // Alpha 0 is left out to avoid dividing by zero; its row stays all zero.
        for (unsigned a = 1; a < 256; ++a) {
            for (unsigned c = 0; c < 256; ++c) {
                // Adding a / 2 rounds to nearest: c = 64 with a = 128 gives 16384 / 128 = 128. A
                // colour above its alpha would pass 255, as c = 200 with a = 100 gives 510, hence
                // the clamp.
                const unsigned straight = (c * 255 + a / 2) / a;
                value[a][c] = static_cast<std::uint8_t>(straight > 255 ? 255 : straight);
            }
        }
    }
};

const StraightTable& straight_table() {
    // Built on first use; the language makes concurrent first calls wait for it.
    static const StraightTable table;
    return table;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> unpremultiply_to_rgba(const NativePixelImage& image) {
    if (!image.pixels) return std::nullopt;
    // Both sides are bounded before any multiplication. The byte limit is a separate test: 4096 x
    // 1024 just fits, 4096 x 4096 does not.
    if (image.width < 1 || image.width > kMaxShellImageSide || image.height < 1 ||
        image.height > kMaxShellImageSide) {
        return std::nullopt;
    }
    const std::uint64_t stride = std::uint64_t{4} * static_cast<std::uint64_t>(image.width);
    if (image.stride < 0 || static_cast<std::uint64_t>(image.stride) != stride) return std::nullopt;
    const std::uint64_t bytes = stride * static_cast<std::uint64_t>(image.height);
    if (bytes > kMaxShellImageBytes || image.pixels->size() != bytes) return std::nullopt;

    const auto& table = straight_table().value;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(bytes));
    const std::uint8_t* in = image.pixels->data();
    for (std::size_t i = 0; i < out.size(); i += 4) {
        std::uint32_t word = 0;
        // memcpy needs no alignment, and shifting the host-order word finds the channels on either
        // byte order.
        std::memcpy(&word, in + i, 4);
        const std::uint32_t alpha = word >> 24;
        if (alpha == 0) continue;  // already zero
        const auto& row = table[alpha];
        out[i] = row[(word >> 16) & 0xFF];
        out[i + 1] = row[(word >> 8) & 0xFF];
        out[i + 2] = row[word & 0xFF];
        out[i + 3] = static_cast<std::uint8_t>(alpha);
    }
    return out;
}

}  // namespace Tesselink::Linux
