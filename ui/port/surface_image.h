#pragma once

#include <cstdint>

#include "common/native_pixel_image.h"

namespace Tesselink::UI {

// One rendered menu or panel picture; the X11 windows and the shell surfaces take
// the same record.
using SurfaceImage = NativePixelImage;

// The most pixel bytes one surface may hold: the shell link refuses anything larger.
inline constexpr std::uint64_t kMaxSurfaceBytes = 16777216;

}  // namespace Tesselink::UI
