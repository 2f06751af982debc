/*
 * Checks a finished layout against rules that hold whatever the input was, and returns a text for
 * the first one broken. The order matters: the lists are proved non-empty and indexes in range
 * before anything is read through them.
 */
#include "skin/tests/support/layout_invariants.h"

#include <cstdint>

namespace Tesselink::UI::Testing {

namespace {

// An empty rectangle passes only if it equals a default one, so stale coordinates in it count as
// broken. The right and bottom edges may equal the surface size.
bool inside(const CandidateLayout& layout, const PixelRect& r) {
    if (r.empty()) return r == PixelRect{};
    return r.left >= 0 && r.top >= 0 && r.right <= layout.width && r.bottom <= layout.height;
}

}  // namespace

std::string broken_layout_invariant(const CandidateLayout& layout) {
    if (layout.width < 1 || layout.height < 1) return "surface side below 1";
    // Four bytes a pixel, widened to 64 bits before multiplying so that large sides cannot
    // overflow. 2048 x 2048 gives exactly 16,777,216 and passes.
    if (static_cast<std::int64_t>(layout.width) * layout.height * 4 > 16'777'216) {
        return "surface above 16 MiB";
    }
    if (layout.left > 0 || layout.top > 0) return "surface origin positive";
    for (const auto& r : layout.candidate_rects) {
        if (!inside(layout, r)) return "candidate rectangle off the surface or not zeroed";
    }
    for (const auto& region : layout.regions) {
        if (!inside(layout, region.rect)) return "region off the surface or not zeroed";
    }
    if (!inside(layout, layout.previous_page_rect)) return "previous-page rectangle";
    if (!inside(layout, layout.next_page_rect)) return "next-page rectangle";
    if (!inside(layout, layout.hint_rect)) return "hint rectangle";
    // Must precede the front() calls below, which are undefined on an empty list.
    if (layout.boxes.empty() || layout.draw_ops.empty()) return "no window background";
    if (layout.boxes.front().op != 0) return "first box does not paint the first operation";
    const std::size_t first = layout.draw_ops.front().index();
    if (first != kRoundRectOp && first != kImageOp) return "first operation is no background";
    for (const auto& box : layout.boxes) {
        if (box.op >= layout.draw_ops.size()) return "box names no operation";
    }
    if (layout.has_highlight) {
        if (layout.highlight_op >= layout.draw_ops.size()) return "highlight index out of range";
        if (layout.draw_ops[layout.highlight_op].index() != kRoundRectOp) {
            return "highlight is no rounded rectangle";
        }
    }
    return {};
}

}  // namespace Tesselink::UI::Testing
