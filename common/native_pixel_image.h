#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Tesselink {

// A finished picture: premultiplied 32-bit ARGB pixels in host byte order
// (alpha in the top byte, cairo's ARGB32 layout), stride = width * 4. Painters
// make it, windows and shell surfaces present it. A buffer is never written
// after it was handed over: presentation recognises an unchanged picture by
// the buffer's identity, so a new picture comes in a new buffer.
struct NativePixelImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;
};

}  // namespace Tesselink
