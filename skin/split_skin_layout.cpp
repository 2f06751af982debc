/*
 * Produces one CandidateLayout from up to two separate layout_candidates runs. layout_split_skin
 * validates the skin, gives each part a trimmed copy of the frame and style, positions the parts,
 * computes the bounds around them and has SplitMerge shift their contents into the joined surface.
 * The composition must come first: its run count becomes the candidates' run offset, and its draw
 * operations precede theirs in the merged list. A failure in either part fails the whole layout.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "skin/candidate_layout_paths.h"
#include "skin/candidate_layout_skin.h"
#include "skin/layout_candidates.h"
#include "skin/layout_conventions.h"
#include "skin/layout_measurers.h"
#include "skin/layout_merge.h"

// A split skin draws the composition and the candidates as two pictures: each
// part is laid out on its own through one counting measurer, the parts are
// placed by the skin's placement, and the results are merged into one layout.
namespace Tesselink::UI {

namespace {

constexpr double kMaxOrigin = 8192;
constexpr std::uint32_t kMaxGap = 64;
constexpr std::uint32_t kMaxPlacement = 2;
constexpr std::int32_t kAlignedPlacement = 0;
constexpr std::int32_t kBesidePlacement = 2;
constexpr double kDefaultCompositionMargin = 10;
constexpr double kDefaultCandidateMargin = 8;

bool valid_skin(const CandidateSplitLayoutSkin& split, const CandidateLayoutStyle& style,
                const std::map<int, int>& images) {
    if (split.composition.split || split.candidates.split) return false;
    if (std::abs(static_cast<double>(split.origin_x)) > kMaxOrigin ||
        std::abs(static_cast<double>(split.origin_y)) > kMaxOrigin) {
        return false;
    }
    // The unsigned casts let one comparison reject negative values too: -1 becomes 4294967295.
    if (static_cast<std::uint32_t>(split.gap) > kMaxGap ||
        static_cast<std::uint32_t>(split.placement) > kMaxPlacement) {
        return false;
    }
    // Key -1 is the candidates' picture and -2 the composition's, needed only when the composition
    // is shown. The later images.at(-2) relies on this check.
    if (!images.contains(-1)) return false;
    return !style.show_composition || images.contains(-2);
}

std::u16string converted_units(std::u16string_view preedit) {
    std::u16string units;
    for (const char16_t unit : preedit) {
        // Drops ASCII, accented Latin letters and combining marks, then the phonetic and
        // additional Latin blocks from U+1D00 to U+1EFF. U+4E2D followed by "wen" leaves just
        // U+4E2D. Surrogates lie above the limit, so pairs stay whole.
        if (unit >= 0x0370 && !(unit >= 0x1D00 && unit <= 0x1EFF)) units.push_back(unit);
    }
    return units;
}

// How far the candidate part's text must move right (positive) or the
// composition part (negative) for the candidate text to start under the end of
// the composition's converted part. Measured through `counting`, never drawn.
std::optional<double> alignment_offset(const CandidateFrame& frame,
                                       const CandidateLayoutStyle& style,
                                       const CandidateSplitLayoutSkin& split, Counting& counting) {
    LayoutRuns runs(counting);
    double prefix = 0;
    const std::u16string converted = converted_units(frame.preedit);
    if (!converted.empty()) {
        const auto measured = runs.checked(converted, 0);
        if (!measured) return std::nullopt;
        prefix = measured->metrics.width;
    }
    double label = 0;
    if (style.numbered_labels) {
        // Without labels in the frame, "1." stands in for the first one. An empty first label adds
        // neither width nor the 2-unit space.
        const std::u16string first = frame.labels.empty() ? u"1." : frame.labels.front();
        const auto measured = runs.checked(first, 1);
        if (!measured) return std::nullopt;
        if (!first.empty()) label = measured->metrics.width + 2.0;
    }
    if (split.candidates.image_layout) label += split.candidates.image_layout->padding_x;
    const CandidateItemImages& composition = split.composition;
    const CandidateItemImages& candidates = split.candidates;
    const double composition_left = composition.has_composition_margins
                                        ? composition.composition_margins.left
                                        : kDefaultCompositionMargin;
    const double candidate_left = candidates.has_candidate_margins
                                      ? candidates.candidate_margins.left
                                      : kDefaultCandidateMargin;
    // With default margins, a prefix of 40, a label of 12 + 2 and no padding, the offset is 10 +
    // 40 - 8 - 14 = 28. Without converted text it is 10 - 8 - 14 = -12.
    return composition_left + prefix - candidate_left - label;
}

struct Placed {
    // Not owned; null when the part is absent. It points into the optionals of layout_split_skin,
    // which must outlive it.
    const CandidateLayout* part = nullptr;
    double x = 0, y = 0;  // logical position of the part's surface corner
    std::uint64_t run_offset = 0;
    bool composition = false;
};

// Holds the scale and the top-left corner of the joined bounds, which append subtracts from each
// part's position.
class SplitMerge {
public:
    SplitMerge(double scale, double min_x, double min_y)
        : s_(scale), min_x_(min_x), min_y_(min_y) {}

    void append(CandidateLayout& merged, const Placed& placed) const {
        const CandidateLayout& part = *placed.part;
        // Draw coordinates are logical and count from the part's own origin, while left and top
        // are pixels. At scale 2, a left of -6 with the part placed at 10 and min_x 0 gives dx =
        // 10 + 3 = 13, which puts the surface edge at -3 on 10.
        const double dx = placed.x - min_x_ - part.left / s_;
        const double dy = placed.y - min_y_ - part.top / s_;
        // Must be read before the part's operations are added. After a composition of 5
        // operations, a candidate box pointing at operation 2 points at 7.
        const std::uint64_t before = merged.draw_ops.size();
        for (const auto& box : part.boxes) {
            merged.boxes.push_back({static_cast<float>(box.x0 + dx),
                                    static_cast<float>(box.y0 + dy),
                                    static_cast<float>(box.x1 + dx),
                                    static_cast<float>(box.y1 + dy), box.op + before});
        }
        for (CandidateDrawOp op : part.draw_ops) {
            shift_op(op, dx, dy, placed.run_offset);
            // The composition was laid out with its picture under key -1. Restoring -2 makes the
            // merged operation refer to the caller's image map again.
            if (auto* image = std::get_if<CandidateImageDraw>(&op);
                image != nullptr && placed.composition && image->image == -1) {
                image->image = -2;
            }
            merged.draw_ops.push_back(op);
        }
        // A highlight from the candidates, appended second, replaces one from the composition.
        if (part.has_highlight) {
            merged.has_highlight = true;
            merged.highlight_op = part.highlight_op + before;
        }
        // Pixel rectangles move by the rounded corner position alone, without the left and top
        // correction used for draw coordinates. merged.width and merged.height must already be
        // set, as each move uses them.
        const std::int64_t px = std::lround((placed.x - min_x_) * s_);
        const std::int64_t py = std::lround((placed.y - min_y_) * s_);
        auto move = [&](const PixelRect& r) {
            return shift_pixel_rect(r, px, py, merged.width, merged.height);
        };
        for (const auto& region : part.regions) {
            merged.regions.push_back({move(region.rect), region.kind, region.value});
        }
        // The hint rectangle comes from the composition alone; candidate and paging rectangles
        // come from the other part.
        if (placed.composition) {
            merged.hint_rect = move(part.hint_rect);
            return;
        }
        for (const auto& r : part.candidate_rects) merged.candidate_rects.push_back(move(r));
        merged.previous_page_rect = move(part.previous_page_rect);
        merged.next_page_rect = move(part.next_page_rect);
    }

private:
    double s_;
    double min_x_;
    double min_y_;
};

}  // namespace

std::optional<CandidateLayout> layout_split_skin(const CandidateFrame& frame,
                                                 const CandidateLayoutStyle& style, double scale,
                                                 TextMeasurer& measurer,
                                                 const std::map<int, int>& images) {
    // The caller must have set both style.metrics and its split, as they are dereferenced
    // unchecked.
    const CandidateSplitLayoutSkin& split = *style.metrics->split;
    if (!valid_skin(split, style, images)) return std::nullopt;
    // One counter serves both parts, so run numbers continue from the first into the second.
    Counting counting(measurer);

    std::optional<CandidateLayout> composition;
    std::uint64_t composition_runs = 0;
    if (style.show_composition) {
        CandidateFrame part_frame = frame;
        part_frame.candidates.clear();
        part_frame.labels.clear();
        part_frame.comments.clear();
        part_frame.annotations.clear();
        part_frame.icons.clear();
        part_frame.has_previous_page = false;
        part_frame.has_next_page = false;
        CandidateLayoutStyle part_style = style;
        part_style.metrics = &split.composition;
        part_style.detached_composition = false;
        part_style.composition_part = true;
        std::map<int, int> part_images = images;
        // layout_candidates is given the composition's picture under key -1; SplitMerge reverses
        // the swap.
        part_images[-1] = images.at(-2);
        composition = layout_candidates(part_frame, part_style, scale, counting, part_images);
        if (!composition) return std::nullopt;
        // Taken before the candidates are laid out, so it counts the composition's runs alone.
        composition_runs = counting.count;
    }

    std::optional<CandidateLayout> candidates;
    if (!frame.candidates.empty() || frame.has_previous_page || frame.has_next_page) {
        CandidateFrame part_frame = frame;
        // The mode hint stays with the composition part, whose copy of the frame keeps it.
        part_frame.mode_hint.clear();
        CandidateLayoutStyle part_style = style;
        part_style.metrics = &split.candidates;
        part_style.detached_composition = false;
        part_style.show_composition = false;
        part_style.composition_part = false;
        candidates = layout_candidates(part_frame, part_style, scale, counting, images);
        if (!candidates) return std::nullopt;
    }

    const double s = scale;
    const double A = split.origin_x;
    const double B = split.origin_y;
    Placed placed_composition{composition ? &*composition : nullptr, A, B, 0, true};
    Placed placed_candidates{candidates ? &*candidates : nullptr, A, B, composition_runs, false};
    if (composition && candidates) {
        const double width = composition->width / s;
        const double height = composition->height / s;
        // Below is the default, and placement 1 keeps it with x at A. With A = B = 0, scale 2, a
        // 300 × 80 pixel composition and a gap of 4, the candidates start at y = 44; beside it
        // they start at x = 154, y = 0.
        placed_candidates.y = B + height + split.gap;
        if (split.placement == kBesidePlacement) {
            placed_candidates.x = A + width + split.gap;
            placed_candidates.y = B;
        } else if (split.placement == kAlignedPlacement) {
            // Both parts are already laid out and composition_runs is fixed, so the runs measured
            // here cannot disturb the offsets.
            const auto d = alignment_offset(frame, style, split, counting);
            if (!d) return std::nullopt;
            // At most one part moves, and only to the right: 28 shifts the candidates by 28, while
            // -12 shifts the composition by 12.
            placed_candidates.x = A + std::max(*d, 0.0);
            placed_composition.x = A + std::max(-*d, 0.0);
        }
    }

    // Bounds start at zero, so a positive origin leaves empty room at the left and top, and a
    // negative one extends them. B alone settles min_y because the gap is never negative and no
    // part lies above B.
    double min_x = 0, min_y = std::min(0.0, B), max_x = 0, max_y = 0;
    for (const Placed* placed : {&placed_composition, &placed_candidates}) {
        if (placed->part == nullptr) continue;
        min_x = std::min(min_x, placed->x);
        max_x = std::max(max_x, placed->x + placed->part->width / s);
        max_y = std::max(max_y, placed->y + placed->part->height / s);
    }
    const double width = std::ceil((max_x - min_x) * s);
    const double height = std::ceil((max_y - min_y) * s);
    constexpr double kLargest = std::numeric_limits<std::int32_t>::max();
    // Checked as doubles because converting an out-of-range value to an integer is undefined; the
    // negated form also rejects NaN. With neither part present the width is 0 and the result is
    // empty.
    if (!(width >= 1 && height >= 1 && width <= kLargest && height <= kLargest)) {
        return std::nullopt;
    }
    if (!joined_surface_fits(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height))) {
        return std::nullopt;
    }

    CandidateLayout merged;
    merged.width = static_cast<std::int32_t>(width);
    merged.height = static_cast<std::int32_t>(height);
    merged.scale = s;
    merged.first_index = frame.first_index;
    std::size_t ops = 0;
    if (composition) ops += composition->draw_ops.size();
    if (candidates) ops += candidates->draw_ops.size();
    merged.draw_ops.reserve(ops);
    const SplitMerge merge(s, min_x, min_y);
    // The append order must match the layout order: the composition has run offset 0 and its
    // operations come first.
    if (composition) merge.append(merged, placed_composition);
    if (candidates) merge.append(merged, placed_candidates);
    return merged;
}

}  // namespace Tesselink::UI
