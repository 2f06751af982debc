#pragma once

#include <cstdint>
#include <string_view>

namespace Tesselink::Scene {

// Whether `bytes` start like a PNG (or APNG), GIF, BMP, "VP8X" WEBP or JPEG file
// of `width` × `height` pixels. The first signature that matches decides.
[[nodiscard]] bool probe_image(std::string_view bytes, std::int64_t width, std::int64_t height);

}  // namespace Tesselink::Scene
