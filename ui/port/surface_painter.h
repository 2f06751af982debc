#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "ui/port/surface_image.h"

typedef struct _cairo cairo_t;

namespace Tesselink::UI {

// Paints one fresh, fully transparent ARGB32 image of width × height device
// pixels through `draw`, which gets a context with the identity matrix. Empty when
// the size is not positive, `draw` returns false or throws, or cairo reports an
// error on the context or the surface. The caller bounds the size.
[[nodiscard]] std::optional<SurfaceImage> paint_surface(std::int32_t width, std::int32_t height,
                                                        const std::function<bool(cairo_t*)>& draw);

}  // namespace Tesselink::UI
