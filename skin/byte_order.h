#pragma once

// Fixed-width integers read from skin packages, theme archives and images.
// The caller has checked that the bytes are there.

#include <cstdint>

namespace Tesselink::Skin {

[[nodiscard]] inline std::uint16_t load_le16(const void* at) {
    const auto* b = static_cast<const unsigned char*>(at);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

[[nodiscard]] inline std::uint32_t load_le32(const void* at) {
    const auto* b = static_cast<const unsigned char*>(at);
    return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
           (std::uint32_t{b[3]} << 24);
}

[[nodiscard]] inline std::int16_t load_le16_signed(const void* at) {
    return static_cast<std::int16_t>(load_le16(at));
}

[[nodiscard]] inline std::int32_t load_le32_signed(const void* at) {
    return static_cast<std::int32_t>(load_le32(at));
}

[[nodiscard]] inline std::uint32_t load_be32(const void* at) {
    const auto* b = static_cast<const unsigned char*>(at);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           std::uint32_t{b[3]};
}

}  // namespace Tesselink::Skin
