#pragma once

#include <cstdint>

namespace Tesselink::UI {

// One image operation of a candidate display list, and the placement record the
// skin bitmap drawing reads. Field order is part of the record: layout code
// fills it positionally.
struct CandidateImageDraw {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // destination, user space of the context
    std::int32_t image = 0;                // key of the image map (a resource id)
    // Nine-slice insets, in layout units of the image.
    std::int32_t slice_left = 0, slice_top = 0, slice_right = 0, slice_bottom = 0;
    std::int32_t reference = 0;  // carried over from the skin element; not drawn
    bool sliced = false;         // nine slices with the insets, else the whole image
    bool tile = false;           // repeat instead of stretching
    std::uint8_t carried_a = 0;  // two bytes carried over from the skin element
    std::uint8_t carried_b = 0;
    std::uint32_t fill = 0;   // ARGB fill when no image is drawn; 0 = none
    bool nearest = true;      // sampled nearest-neighbour rather than filtered
    bool framed = false;      // one frame of the image's strip (4 when it declares none)
    bool grid = false;        // one cell of frame_width × frame_height units
    bool last_frame = false;  // the last frame or cell of the first row
    std::int32_t frame_width = 0, frame_height = 0;
    std::int32_t control = 0;  // identifier handed to the painter's image hook
    bool composition = false;  // an image of the composition part of a split window
};

}  // namespace Tesselink::UI

namespace Tesselink::Linux {
using BitmapPlacement = UI::CandidateImageDraw;
}  // namespace Tesselink::Linux
