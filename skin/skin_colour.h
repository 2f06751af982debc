#pragma once

#include <cstdint>

namespace Tesselink::Linux {

// Skin records store colours as 0xAABBGGRR; the layout and the painter use ARGB.

// Red and blue bytes swapped; an alpha of 0 (records that never set one) is opaque.
[[nodiscard]] constexpr std::uint32_t to_argb(std::uint32_t colour) {
    std::uint32_t argb =
        (colour & 0xFF00FF00u) | ((colour & 0xFFu) << 16) | ((colour >> 16) & 0xFFu);
    if ((argb >> 24) == 0) argb |= 0xFF000000u;
    return argb;
}

// Red and blue bytes swapped, alpha kept. Values up to 0xFFFF are not colours at
// all in the records that use this (they mean "not set") and come back unchanged.
[[nodiscard]] constexpr std::uint32_t swap_red_blue(std::uint32_t colour) {
    if (colour <= 0xFFFFu) return colour;
    return (colour & 0xFF00FF00u) | ((colour & 0xFFu) << 16) | ((colour >> 16) & 0xFFu);
}

}  // namespace Tesselink::Linux
