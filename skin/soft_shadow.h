#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "skin/candidate_layout.h"

typedef struct _cairo cairo_t;

namespace Tesselink::Skin {
class ResourceAdmission;
struct ResourceReservation;
}  // namespace Tesselink::Skin

// Soft drop shadows of rounded candidate-window panels: a blurred coverage mask
// of the rectangle, painted black slightly below it. Finished masks are kept in
// one process-wide cache of 16 entries behind one mutex; the blur itself runs
// outside the lock. Any thread.
namespace Tesselink::Linux {

// Coverage bytes, width × height, rows packed; `lease` pays for them.
struct ShadowMask {
    std::shared_ptr<Skin::ResourceReservation> lease;  // empty without an admission
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> bytes;
};

// Thrown by reserve_or_throw when the budget refuses; caught inside
// draw_soft_shadow.
struct QuotaDenied {};

// Empty lease without an admission; otherwise the reservation, or QuotaDenied.
[[nodiscard]] std::shared_ptr<Skin::ResourceReservation> reserve_or_throw(
    const std::shared_ptr<Skin::ResourceAdmission>& admission, std::uint64_t bytes);

// `source` blurred and resampled to ceil(width × scale) × ceil(height × scale)
// pixels (width and height logical). Throws QuotaDenied.
[[nodiscard]] ShadowMask resample_shadow_mask(
    const ShadowMask& source, std::int32_t width, std::int32_t height,
    const std::shared_ptr<Skin::ResourceAdmission>& admission, double scale);

// Paints the shadow of `rect` (its corners and radius) on `cr`, which is scaled
// by `scale` and in the display list's space. True when drawn or when the
// rectangle is empty; false when the mask would be over 16 MiB, the budget
// refuses a buffer or cairo fails.
[[nodiscard]] bool draw_soft_shadow(cairo_t* cr, const UI::CandidateRoundRect& rect,
                                    const std::shared_ptr<Skin::ResourceAdmission>& admission,
                                    double scale);

// What the last blur built, and how many blurs ran since the process started:
// for tests and benchmarks.
struct ShadowBlurRecord {
    std::uint64_t blurs = 0;
    std::int32_t width = 0;  // the mask
    std::int32_t height = 0;
    float radius = 0;
    std::array<std::array<std::int32_t, 2>, 3> levels{};  // L1, L2, L3
};
[[nodiscard]] ShadowBlurRecord last_shadow_blur();
// Empties the cache (for tests and benchmarks that need a first frame again).
void clear_shadow_cache();

}  // namespace Tesselink::Linux
