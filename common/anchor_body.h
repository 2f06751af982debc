#pragma once

#include <cstdint>

namespace Tesselink::Linux {

// Where the caret of the focused application is, as the front end reports it. A
// default-constructed body is the anchor of a freshly bound input context.
struct AnchorBody {
    std::int32_t left = 0;  // caret rectangle in the application's coordinates
    std::int32_t top = 0;
    std::int32_t right = 0;    // >= left
    std::int32_t bottom = 0;   // >= top
    double scale = 1.0;        // display scale of the rectangle, 0 < scale <= 16
    std::uint8_t valid = 0;    // 1 for every parsed anchor
    std::int32_t kind = 0;     // 1..5 from "CAND_ANCHOR2:", 0 from the old form
    std::int32_t variant = 0;  // 0..4
    std::int32_t mode = 0;     // 0..2

    // Field by field; a NaN scale equals nothing, not even itself.
    friend bool operator==(const AnchorBody&, const AnchorBody&) = default;
};

}  // namespace Tesselink::Linux
