#pragma once

#include <memory>
#include <vector>

#include "skin/candidate_painter.h"
#include "skin/native_scene_hit.h"

namespace Tesselink::Linux {

class NativeSkinFonts;
struct NativeSkinMotionFrame;

// The image hook that paints `frame`'s layers of `surface` ("candidate" or
// "toolbar", a static text) where the layout places skin images, and appends
// one hit in device pixels to `hits` for each interactive scene it paints.
// `fonts` (may be null) and `hits` are borrowed and must outlive every call.
// An empty frame gives an empty hook. The thread that renders the frame.
[[nodiscard]] CandidateImageHook motion_painter(
    const std::shared_ptr<const NativeSkinMotionFrame>& frame, const NativeSkinFonts* fonts,
    const char* surface, std::vector<NativeSceneHit>& hits);

}  // namespace Tesselink::Linux
