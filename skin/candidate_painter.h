#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "skin/candidate_appearance.h"
#include "skin/candidate_frame.h"
#include "skin/candidate_layout.h"
#include "skin/native_highlight_glide.h"
#include "skin/native_scene_hit.h"

typedef struct _cairo cairo_t;

namespace Tesselink::Skin {
class ResourceAdmission;
}
namespace Tesselink::UI {
struct CandidateItemImages;
}

namespace Tesselink::Linux {

class NativeBitmaps;

// Called before each skin image is drawn: a value decides the operation (true
// drawn, false left out), no value lets the skin image be drawn.
using CandidateImageHook =
    std::function<std::optional<bool>(cairo_t*, const UI::CandidateImageDraw&)>;

// One finished candidate window image.
struct NativeCandidateImage {
    CandidateAnchor anchor{};
    std::int32_t width = 0;  // device pixels, the shadow margin included
    std::int32_t height = 0;
    std::int32_t stride = 0;
    // Premultiplied ARGB32 at cairo's stride, paid for by the skin's admission
    // until the last holder lets go.
    std::shared_ptr<std::vector<unsigned char>> pixels;
    UI::CandidateLayout layout;              // with the shadow margin applied
    std::vector<NativeSceneHit> scene_hits;  // filled by the frame composition
    std::optional<bool> name_mode_hint;      // set by the frame composition
    bool gliding = false;                    // the highlight glide is in this image
};

// Lays `frame` out and paints it at `scale` (0.5 to 4) in `appearance`, with the
// skin's `bitmaps` (may be null), its window `block` (may be null) and byte
// `admission` (may be empty). `glide` (may be null) is advanced at `now`
// (nanoseconds of the monotonic clock; the clock's current time when empty).
// Empty when the inputs are out of range, the layout refuses the frame, the
// budget refuses, a text cannot be drawn or cairo fails; a skin image that
// cannot be drawn is left out of the image. Writes nothing to stderr. Any
// thread; a glide state only from its window's thread.
[[nodiscard]] std::optional<NativeCandidateImage> paint_candidate_image(
    const UI::CandidateFrame& frame, const UI::CandidateAppearance& appearance,
    const std::shared_ptr<NativeBitmaps>& bitmaps, const UI::CandidateItemImages* block,
    const std::shared_ptr<Skin::ResourceAdmission>& admission, double scale,
    const CandidateAnchor& anchor, const CandidateImageHook& hook, NativeHighlightGlide* glide,
    std::optional<std::int64_t> now = std::nullopt);

}  // namespace Tesselink::Linux
