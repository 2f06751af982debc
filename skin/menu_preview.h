#pragma once

#include <cstdint>
#include <vector>

// Kept in skin/ because the preview builder fills it here and the menu code
// above reads it.
namespace Tesselink::UI {

// The picture of one skin shown beside the skin menu. Made once by the preview
// function and handed out as shared_ptr<const MenuPreview>, so it is never written
// after that and any thread may read it.
struct MenuPreview {
    std::int32_t width = 0;   // pixels, at least 1
    std::int32_t height = 0;  // pixels, at least 1
    // width × height × 4 bytes: rows of width × 4 bytes from the top, premultiplied
    // ARGB32 in native byte order (cairo's ARGB32 layout with stride width × 4).
    std::vector<std::uint8_t> pixels;
};

}  // namespace Tesselink::UI
