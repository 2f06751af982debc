#pragma once

#include <vector>

#include "speech/capsule/capsule_pointer_gesture.h"

namespace Tesselink::Linux::Asr {

// One-pixel-high rows approximating a pill over `body` (short ends half circles of
// radius height / 2), for the compositor's blur-behind region. Rows that would be
// empty are left out; an empty body gives none.
[[nodiscard]] std::vector<CapsuleRect> capsule_blur_rows(const CapsuleRect& body);

}  // namespace Tesselink::Linux::Asr
