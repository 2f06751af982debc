#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Tesselink::Scene {

// Bounds of a size-prefixed LZ4 block.
inline constexpr std::size_t kLz4MinInput = 5;
inline constexpr std::size_t kLz4MaxInput = 8'388'608;
inline constexpr std::size_t kLz4MinOutput = 2;
inline constexpr std::size_t kLz4MaxOutput = 33'554'432;

// Inflates a 4-byte big-endian size S followed by one LZ4 block that yields
// exactly S bytes and ends with a literals-only sequence; empty on any failure.
// Pure, any thread.
[[nodiscard]] std::string lz4_unpack(std::string_view input);

}  // namespace Tesselink::Scene
