/*
 * Moves the parts of a finished sub-layout to their place in a joined one. Drawing operations
 * shift in logical units and hit rectangles in whole pixels, so the caller must supply matching
 * offsets for both.
 */
#include "skin/layout_merge.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "skin/layout_conventions.h"

namespace Tesselink::UI {

void shift_op(CandidateDrawOp& op, double dx, double dy, std::uint64_t run_offset) {
    auto move = [](float& value, double by) { value = static_cast<float>(value + by); };
    std::visit(
        [&](auto& item) {
            using Item = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<Item, CandidateTextDraw>) {
                move(item.x, dx);
                move(item.y, dy);
                item.run += run_offset;
            } else if constexpr (std::is_same_v<Item, CandidateCaretDraw>) {
                move(item.x, dx);
                move(item.y0, dy);
                move(item.y1, dy);
                item.run += run_offset;
            } else {
                // Any other operation type must have these four edges or it will not compile. A
                // new type that carries a run needs a branch of its own, or its run would keep the
                // old number.
                move(item.x0, dx);
                move(item.y0, dy);
                move(item.x1, dx);
                move(item.y1, dy);
            }
        },
        op);
}

PixelRect shift_pixel_rect(const PixelRect& rect, std::int64_t dx, std::int64_t dy,
                           std::int32_t width, std::int32_t height) {
    if (rect.empty()) return {};
    auto place = [](std::int64_t edge, std::int64_t by, std::int32_t size) {
        // A rectangle moved wholly off the surface collapses onto its border and is then returned
        // as all zeros.
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(edge + by, 0, size));
    };
    const PixelRect moved{place(rect.left, dx, width), place(rect.top, dy, height),
                          place(rect.right, dx, width), place(rect.bottom, dy, height)};
    if (moved.empty()) return {};
    return moved;
}

bool joined_surface_fits(std::int64_t width, std::int64_t height) {
    if (width < 1 || height < 1) return false;
    // Bounding each side first keeps the product small: at most 2^24 × 2^24 × 4 = 2^50, well
    // inside 64 bits.
    if (width > kMaxSurfaceBytes || height > kMaxSurfaceBytes) return false;
    return width * height * 4 <= kMaxSurfaceBytes;
}

}  // namespace Tesselink::UI
