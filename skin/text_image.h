#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Tesselink::Skin {
class ResourceAdmission;
}

namespace Tesselink::Linux {

// A small picture of one line of text: premultiplied ARGB32 at cairo's stride.
struct NativeTextImage {
    std::int32_t width = 0;  // device pixels
    std::int32_t height = 0;
    std::int32_t stride = 0;
    // Paid for by the admission it was made with, until the last holder lets go.
    std::shared_ptr<std::vector<unsigned char>> pixels;
};

// The tip the toolbar shows for a button: `length` UTF-16 units (1 to 128) of
// dark grey text in the default font at 13 pixels on white, framed by one
// light grey pixel, at `scale` (0.5 to 4). Empty when the text is empty, too
// long or measures over 496 × 48 logical pixels, the scale is out of range, the
// admission (may be empty) refuses the pixels or cairo fails; nothing is held
// then. Any thread.
[[nodiscard]] std::optional<NativeTextImage> render_text_image(
    std::size_t length, const char16_t* text,
    const std::shared_ptr<Skin::ResourceAdmission>& admission, double scale);

}  // namespace Tesselink::Linux
