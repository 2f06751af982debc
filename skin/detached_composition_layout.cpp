/*
 * Lays out the composition and the candidates in two separate passes of layout_candidates, puts
 * the second result below the first and merges them into one CandidateLayout. Rectangles are
 * merged in device pixels relative to the joined image, while draw ops and boxes move in logical
 * units. Because the lists are concatenated, indices from the second pass need the counts of the
 * first added. If either pass gives nothing or the union is too large, there is no layout.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "skin/candidate_layout_paths.h"
#include "skin/candidate_layout_skin.h"
#include "skin/layout_candidates.h"
#include "skin/layout_measurers.h"
#include "skin/layout_merge.h"

// The composition as a panel of its own above the candidates: two passes of the
// layout through one measurer that keeps their runs apart, joined into one
// window image.
namespace Tesselink::UI {

namespace {

constexpr double kPanelGap = 3;  // logical, between the two panels

// The composition panel takes only the skin's composition margins, for both its
// composition and its (empty) candidate rows.
CandidateItemImages composition_block(const CandidateItemImages* metrics) {
    // Without metrics the block keeps a wide minimum and sets no margins of its own.
    CandidateItemImages block;
    block.wide_minimum = true;
    if (metrics != nullptr) {
        block.wide_minimum = metrics->wide_minimum;
        block.composition_margins = metrics->composition_margins;
        block.has_composition_margins = metrics->has_composition_margins;
    }
    block.candidate_margins = block.composition_margins;
    block.has_candidate_margins = block.has_composition_margins;
    return block;
}

// Works on a copy because the caller's full frame is still needed for the second pass. The lists
// that run beside the candidates are emptied together with them, so none is left without its
// candidate.
CandidateFrame composition_frame(const CandidateFrame& frame) {
    CandidateFrame copy = frame;
    copy.candidates.clear();
    copy.labels.clear();
    copy.comments.clear();
    copy.annotations.clear();
    copy.icons.clear();
    copy.has_previous_page = false;
    copy.has_next_page = false;
    return copy;
}

// The composition panel's background is the skin's composition background.
std::map<int, int> composition_images(const std::map<int, int>& images) {
    std::map<int, int> copy = images;
    // Erased before the lookup so that a skin without a composition background gets none, not the
    // candidates' one: {-1: 7, -2: 9} becomes {-1: 9, -2: 9}, and {-1: 7} becomes empty.
    copy.erase(-1);
    if (const auto composition = images.find(-2); composition != images.end()) {
        copy[-1] = composition->second;
    }
    return copy;
}

// Undoes the renaming of composition_images. In the joined layout -1 means the candidates'
// background again, so the first pass's background must go back to -2. This has to happen while
// the first pass's ops are still in a list of their own.
void mark_composition_images(CandidateLayout& layout) {
    for (auto& op : layout.draw_ops) {
        auto* image = std::get_if<CandidateImageDraw>(&op);
        if (image == nullptr) continue;
        image->composition = true;
        if (image->image == -1) image->image = -2;
    }
}

}  // namespace

std::optional<CandidateLayout> layout_detached_composition(const CandidateFrame& frame,
                                                           const CandidateLayoutStyle& style,
                                                           double scale, TextMeasurer& measurer,
                                                           const std::map<int, int>& images) {
    const CandidateItemImages block = composition_block(style.metrics);
    CandidateLayoutStyle panel_style = style;
    panel_style.detached_composition = false;
    // The style only points at the block, so `block` must live until the first pass is done.
    panel_style.metrics = &block;
    SplitTextMeasurer split(measurer);
    auto r1 = layout_candidates(composition_frame(frame), panel_style, scale, split,
                                composition_images(images));
    if (!r1) return std::nullopt;
    mark_composition_images(*r1);
    // With nothing to show below, the composition panel is the whole result. It is returned after
    // the marking, so its images carry the same numbers as in a joined layout.
    if (frame.candidates.empty() && !frame.has_previous_page && !frame.has_next_page) return r1;

    // Taken between the passes: it counts the first pass's runs only. The same number goes to
    // shift_op later, so the second pass's ops refer to their own runs.
    const std::uint64_t runs_before = split.styles.size();
    split.run_offset = runs_before;
    CandidateLayoutStyle candidate_style = style;
    candidate_style.detached_composition = false;
    // The first pass has already drawn the composition; left on, it would appear twice.
    candidate_style.show_composition = false;
    const auto r2 = layout_candidates(frame, candidate_style, scale, split, images);
    if (!r2) return std::nullopt;

    // Device pixels, in the composition panel's space.
    const std::int64_t dx = 0;
    // The gap is rounded to whole pixels: a window height of 40 at scale 1.5 gives 40 +
    // lround(4.5) = 45.
    const std::int64_t dy =
        static_cast<std::int64_t>(r1->window_height) + std::lround(kPanelGap * scale);
    // The union of both images, in 64 bits so the sums cannot overflow. With lefts of -4 and -6
    // and widths of 100 and 120, left is -6, right is max(96, 114) = 114 and the width is 120.
    const std::int64_t left = std::min<std::int64_t>(r1->left, r2->left + dx);
    const std::int64_t top = std::min<std::int64_t>(r1->top, r2->top + dy);
    const std::int64_t right = std::max<std::int64_t>(
        static_cast<std::int64_t>(r1->left) + r1->width, r2->left + dx + r2->width);
    const std::int64_t bottom = std::max<std::int64_t>(
        static_cast<std::int64_t>(r1->top) + r1->height, r2->top + dy + r2->height);
    const std::int64_t width = right - left;
    const std::int64_t height = bottom - top;
    // Checked on the 64-bit values, before they are narrowed below.
    if (!joined_surface_fits(width, height)) return std::nullopt;

    CandidateLayout joined;
    joined.width = static_cast<std::int32_t>(width);
    joined.height = static_cast<std::int32_t>(height);
    joined.left = static_cast<std::int32_t>(left);
    joined.top = static_cast<std::int32_t>(top);
    joined.scale = scale;
    joined.window_width =
        static_cast<std::int32_t>(std::max<std::int64_t>(r1->window_width, dx + r2->window_width));
    joined.window_height = static_cast<std::int32_t>(
        std::max<std::int64_t>(r1->window_height, dy + r2->window_height));

    // Offsets from each panel's own image to the joined one. In the example above the first panel
    // moves right by -4 - (-6) = 2 and the second by 0.
    const std::int64_t r2x = r2->left + dx - left;
    const std::int64_t r2y = r2->top + dy - top;
    const std::int64_t r1x = r1->left - left;
    const std::int64_t r1y = r1->top - top;
    auto move2 = [&](const PixelRect& r) {
        return shift_pixel_rect(r, r2x, r2y, joined.width, joined.height);
    };
    auto move1 = [&](const PixelRect& r) {
        return shift_pixel_rect(r, r1x, r1y, joined.width, joined.height);
    };
    // Candidates and page arrows come from the second pass, since the first had them removed; the
    // hint comes from the first.
    joined.candidate_rects.reserve(r2->candidate_rects.size());
    for (const auto& r : r2->candidate_rects) joined.candidate_rects.push_back(move2(r));
    joined.first_index = r2->first_index;
    joined.previous_page_rect = move2(r2->previous_page_rect);
    joined.next_page_rect = move2(r2->next_page_rect);
    joined.hint_rect = move1(r1->hint_rect);
    for (const auto& region : r2->regions) {
        joined.regions.push_back({move2(region.rect), region.kind, region.value});
    }
    for (const auto& region : r1->regions) {
        joined.regions.push_back({move1(region.rect), region.kind, region.value});
    }

    // Back to logical units for ops and boxes: 45 pixels at scale 1.5 are 30.
    const double ldx = static_cast<double>(dx) / scale;
    const double ldy = static_cast<double>(dy) / scale;
    // Counted before the move, after which the size of the source list can no longer be relied on.
    const std::uint64_t r1_ops = r1->draw_ops.size();
    joined.draw_ops = std::move(r1->draw_ops);
    joined.draw_ops.reserve(r1_ops + r2->draw_ops.size());
    for (CandidateDrawOp op : r2->draw_ops) {
        shift_op(op, ldx, ldy, runs_before);
        joined.draw_ops.push_back(op);
    }
    // The first pass's ops lead the list, so its boxes keep their op indices. With 5 such ops, a
    // second-pass box for op 2 refers to op 7.
    joined.boxes = std::move(r1->boxes);
    for (const auto& box : r2->boxes) {
        joined.boxes.push_back({static_cast<float>(box.x0 + ldx), static_cast<float>(box.y0 + ldy),
                                static_cast<float>(box.x1 + ldx), static_cast<float>(box.y1 + ldy),
                                box.op + r1_ops});
    }
    if (r2->has_highlight) {
        joined.has_highlight = true;
        joined.highlight_op = r2->highlight_op + r1_ops;
    }
    return joined;
}

}  // namespace Tesselink::UI
