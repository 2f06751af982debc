#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/native_pixel_image.h"

namespace Tesselink::Linux {

// The largest picture the shell extension takes.
inline constexpr std::int32_t kMaxShellImageSide = 4096;
inline constexpr std::uint64_t kMaxShellImageBytes = 16777216;

// Premultiplied ARGB32 (host order) to straight RGBA bytes, rows without padding.
// Empty unless the pixels exist, both sides are 1..4096, stride is 4 x width, the
// picture holds at most 16777216 bytes and the buffer exactly stride x height.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> unpremultiply_to_rgba(
    const NativePixelImage& image);

}  // namespace Tesselink::Linux
