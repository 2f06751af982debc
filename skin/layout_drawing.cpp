/*
 * Works out where skin images go, builds their draw operations and checks candidate icons for the
 * layout paths. Decorations run through anchored, then shrunk if the scale is over the style's
 * limit, and end as an image operation paired with its rectangle. Rectangles are computed in
 * doubles and narrowed to float when an operation is filled. The cloud mark needs no skin image,
 * as it is appended as plain lines. Nothing is kept between calls.
 */
#include "skin/layout_drawing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "skin/candidate_layout_skin.h"

namespace Tesselink::UI {

namespace {

constexpr double kMaxIconSide = 512;

float f(double value) {
    return static_cast<float>(value);
}

}  // namespace

// The anchor must be 0 to 8; it is not checked here. The result is the image's top-left corner
// even for centre and right columns, so in the right column x has to cover the image's own width.
// With W = 200, anchor 2, x = 30 and width 20 the image spans 170 to 190; anchor 1 with x = -10
// starts at 90.
LogicalRect anchored(std::int32_t anchor, double x, double y, double width, double height, double W,
                     double H) {
    const int column = anchor % 3;
    const int row = anchor / 3;
    const double X = column == 0 ? x : column == 1 ? W / 2 + x : W - x;
    const double Y = row == 0 ? y : row == 1 ? H / 2 + y : H - y;
    return {X, Y, X + width, Y + height};
}

LogicalRect shrunk(const LogicalRect& r, std::int32_t anchor, double factor) {
    const double width = (r.x1 - r.x0) * factor;
    const double height = (r.y1 - r.y0) * factor;
    const int column = anchor % 3;
    const int row = anchor / 3;
    // The edge named by the anchor stays put. A span of 170 to 190 halved in the right column
    // becomes 180 to 190, in the centre column 175 to 185.
    const double x0 = column == 0 ? r.x0 : column == 1 ? (r.x0 + r.x1 - width) / 2 : r.x1 - width;
    const double y0 = row == 0 ? r.y0 : row == 1 ? (r.y0 + r.y1 - height) / 2 : r.y1 - height;
    return {x0, y0, x0 + width, y0 + height};
}

void set_rect(CandidateImageDraw& op, const LogicalRect& r) {
    op.x0 = f(r.x0);
    op.y0 = f(r.y0);
    op.x1 = f(r.x1);
    op.y1 = f(r.y1);
}

CandidateImageDraw sliced_band(const CandidateElementImages::Sliced& sliced, const LogicalRect& r) {
    CandidateImageDraw op;
    set_rect(op, r);
    op.image = sliced.image_id;
    op.slice_left = sliced.slice_left;
    op.slice_top = sliced.slice_top;
    op.slice_right = sliced.slice_right;
    op.slice_bottom = sliced.slice_bottom;
    op.sliced = sliced.enabled;
    op.tile = sliced.mode_flag;
    op.fill = sliced.colour;
    // Set for every band; it is the one setting here that does not come from the skin's record.
    op.nearest = true;
    op.control = sliced.draw_kind;
    return op;
}

std::vector<PlacedImage> place_decorations(const CandidateItemImages& block,
                                           const CandidateLayoutStyle& style,
                                           const std::map<int, int>& images, double W, double H,
                                           double scale) {
    const bool limited = style.limit_decorations && style.decoration_limit < scale;
    // Beyond the limit a decoration stops growing in device pixels. With limit 1.5 and scale 2 the
    // factor is 0.75, so a 40-wide item becomes 30 logical units, or 60 pixels, the same as at
    // scale 1.5. The max keeps a negative limit from turning rectangles inside out.
    const double factor = limited ? std::max(style.decoration_limit / scale, 0.0) : 1.0;
    std::vector<PlacedImage> placed;
    for (const auto& item : block.element_images.items) {
        // An unusable decoration is skipped and the rest are still placed, whereas checked_icon
        // reports a missing image as a failure. The anchor test also guards the calls below.
        if (item.placement < 0 || item.placement > 8 || item.width < 1 || item.height < 1 ||
            !images.contains(item.image_id)) {
            continue;
        }
        LogicalRect r = anchored(item.placement, item.x, item.y, item.width, item.height, W, H);
        if (limited) r = shrunk(r, item.placement, factor);
        CandidateImageDraw op;
        set_rect(op, r);
        op.image = item.image_id;
        op.control = item.id;
        placed.push_back({r, op});
    }
    return placed;
}

void append_cloud_mark(std::vector<CandidateDrawOp>& ops, const LogicalRect& r,
                       std::uint32_t colour) {
    // Points are fractions of the target rectangle. The ring lies on a circle of radius 0.45 about
    // its centre, which turns into an ellipse when the rectangle is not square.
    static constexpr std::array<std::array<double, 2>, 12> kRing{{{0.5, 0.05},
                                                                  {0.725, 0.11},
                                                                  {0.89, 0.275},
                                                                  {0.95, 0.5},
                                                                  {0.89, 0.725},
                                                                  {0.725, 0.89},
                                                                  {0.5, 0.95},
                                                                  {0.275, 0.89},
                                                                  {0.11, 0.725},
                                                                  {0.05, 0.5},
                                                                  {0.11, 0.275},
                                                                  {0.275, 0.11}}};
    static constexpr std::array<std::array<double, 2>, 3> kTick{
        {{0.26, 0.51}, {0.44, 0.69}, {0.74, 0.32}}};
    const double w = r.x1 - r.x0;
    const double h = r.y1 - r.y0;
    auto at = [&](const std::array<double, 2>& p) {
        return std::pair{r.x0 + p[0] * w, r.y0 + p[1] * h};
    };
    auto line = [&](const std::array<double, 2>& a, const std::array<double, 2>& b) {
        const auto [x0, y0] = at(a);
        const auto [x1, y1] = at(b);
        ops.emplace_back(CandidateLineDraw{f(x0), f(y0), f(x1), f(y1), colour});
    };
    // The modulo closes the ring by joining point 11 to point 0. The tick below stays open, so its
    // loop stops one point early.
    for (std::size_t i = 0; i < kRing.size(); ++i) line(kRing[i], kRing[(i + 1) % kRing.size()]);
    for (std::size_t i = 0; i + 1 < kTick.size(); ++i) line(kTick[i], kTick[i + 1]);
}

std::optional<CandidateIcon> checked_icon(const CandidateFrame& frame, std::size_t index,
                                          const std::map<int, int>& images, double glyph) {
    CandidateIcon icon = frame.candidate_icon(index);
    // No icon is a success, so it returns before its size is judged; an empty optional means the
    // icon is unusable.
    if (icon.image == 0) return icon;
    const bool sized = icon.width > 0 && icon.width <= kMaxIconSide && icon.height > 0 &&
                       icon.height <= kMaxIconSide;
    if (!sized) return std::nullopt;
    // The cloud glyph is exempt from the lookup because it is a built-in mark and not a skin
    // image.
    if (icon.image != kCloudGlyphImage && !images.contains(icon.image)) return std::nullopt;
    if (icon.alternate != 0 && !images.contains(icon.alternate)) return std::nullopt;
    const double limit = std::ceil(0.75 * glyph);
    if (icon.height > limit) {
        // Width comes first because it divides by the old height. With a glyph of 20 the limit is
        // 15, so a 40 × 30 icon becomes 20 × 15. Smaller icons are not enlarged.
        icon.width = static_cast<float>(icon.width * limit / icon.height);
        icon.height = static_cast<float>(limit);
    }
    return icon;
}

}  // namespace Tesselink::UI
