// Drawing by a layout's placement record (frames, grid cells, nine-slice,
// tiling) and recoloured silhouettes, on top of the drawing core.

#include <cairo.h>

#include <array>
#include <cmath>

#include "skin/bitmap_image.h"
#include "skin/drawing_scale_range.h"
#include "skin/native_bitmaps.h"
#include "skin/resource_admission.h"

namespace Tesselink::Linux {

namespace {

// Draws an image the way a placement asks, or as a silhouette in one colour. draw_sliced picks one
// mode in a fixed order: a frame or grid cell goes to draw, a nine-slice is cut by slice_axis and
// drawn piece by piece through draw_image_region, and anything else is stretched or tiled whole.
// draw_tinted instead works in two scratch images, sampling the cell into the first, tinting it
// into the second and painting that on the context.
struct SliceEdges {
    std::array<double, 4> source;
    std::array<double, 4> destination;
};

// Borders that do not fit the image or the destination shrink together, in
// proportion, instead of overlapping.
SliceEdges slice_axis(std::int32_t start_inset, std::int32_t end_inset, double total, double d0,
                      double d1, double scale) {
    const double a = std::max(start_inset, 0);
    const double b = std::max(end_inset, 0);
    // With a total of 10 pixels, insets of 8 and 8 and scale 1, k is 10 / 16 = 0.625 and each
    // source border becomes 5. When the scaled insets add up to 1 or less, total itself is used,
    // which avoids dividing by zero.
    const double k =
        (a + b) * scale > 1 ? std::min(total / ((a + b) * scale), 1.0) : std::min(total, 1.0);
    // The same fit on the destination side: 8 units for insets of 16 give q = 0.5, so each border
    // takes 4. Borders are shrunk but not enlarged.
    const double q = a + b > 1 ? (d1 - d0) / (a + b) : d1 - d0;
    const double da = q < 1 ? a * q : a;
    const double db = q < 1 ? b * q : b;
    const double sa = std::round(a * scale * k);
    const double sb = std::round(b * scale * k);
    // Rounding can make the borders exceed the total: insets of 5 and 5 in 5 pixels round to 3 and
    // 3. The max then moves the third edge from 2 to 3, which keeps the edges in order and leaves
    // the middle empty.
    return {{0, sa, std::max(total - sb, sa), total},
            {d0, d0 + da, std::max(d1 - db, d0 + da), d1}};
}

// A temporary buffer paid for like `like`'s pixels; empty when refused or too big.
std::shared_ptr<Image> make_scratch(const Image& like, std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return nullptr;
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    if (pixels > kMaxRenderPixels) return nullptr;
    std::shared_ptr<Skin::ResourceReservation> reservation;
    if (!reserve_like(*like.pixel_owner, pixels, reservation)) return nullptr;
    return make_image(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                      std::move(reservation));
}

}  // namespace

bool NativeBitmaps::draw_sliced(cairo_t* cr, const BitmapPlacement& placement) const {
    auto found = impl_->entries.find(placement.image);
    if (found == impl_->entries.end() || cr == nullptr) return false;
    const Image& image = *found->second;
    const BitmapRect destination{{placement.x0, placement.y0}, {placement.x1, placement.y1}};
    const bool nearest = placement.nearest;

    // Frames and grids win over slicing and tiling, which are ignored when either flag is set.
    if (placement.framed || placement.grid) {
        std::int32_t columns = 1;
        std::int32_t rows = 1;
        // A frame count declared by the image overrides the placement's frame sizes and means a
        // single row.
        if (image.frames > 0) {
            columns = image.frames;
        } else if (placement.framed) {
            columns = 4;
            if (placement.frame_height > 0) rows = image.logical_height / placement.frame_height;
        } else {
            if (placement.frame_width > 0) columns = image.logical_width / placement.frame_width;
            // A frame larger than the logical image gives 0 here, and draw then refuses it: a
            // height of 20 with frames of 30 has no rows.
            if (placement.frame_height > 0) rows = image.logical_height / placement.frame_height;
        }
        // The last frame is the end of the top row, not of the grid: 4 columns and 2 rows give
        // index 3.
        const std::int32_t index = placement.last_frame ? columns - 1 : 0;
        return draw(cr, placement.image, columns, rows, index, destination, 1, 0, nearest);
    }

    // Image pixels per logical unit, so a 200 pixel image with a logical width of 100 has scale 2.
    // Insets are given in logical units and need this to become source pixels.
    const double scale_x = double(image.width) / image.logical_width;
    const double scale_y = double(image.height) / image.logical_height;
    if (placement.sliced) {
        const SliceEdges columns = slice_axis(placement.slice_left, placement.slice_right,
                                              image.width, placement.x0, placement.x1, scale_x);
        const SliceEdges rows = slice_axis(placement.slice_top, placement.slice_bottom,
                                           image.height, placement.y0, placement.y1, scale_y);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                const BitmapRect source{{float(columns.source[j]), float(rows.source[i])},
                                        {float(columns.source[j + 1]), float(rows.source[i + 1])}};
                const BitmapRect target{
                    {float(columns.destination[j]), float(rows.destination[i])},
                    {float(columns.destination[j + 1]), float(rows.destination[i + 1])}};
                // Empty pieces are normal, for instance with an inset of 0. They must be skipped
                // because draw_image_region returns false for them, which would end the whole
                // drawing.
                if (!(source.max.x - source.min.x > 0) || !(source.max.y - source.min.y > 0) ||
                    !(target.max.x - target.min.x > 0) || !(target.max.y - target.min.y > 0)) {
                    continue;
                }
                // Only the middle column repeats across and only the middle row repeats down, so
                // corners are stretched and the centre tiles both ways.
                const bool repeat_x = placement.tile && j == 1;
                const bool repeat_y = placement.tile && i == 1;
                // Goes straight to the cairo path, the one that can repeat. If a piece fails,
                // those already drawn stay on the context.
                if (!draw_image_region(cr, image, repeat_x, repeat_y, nearest, 0, source, target,
                                       scale_x, 1, false)) {
                    return false;
                }
            }
        }
        return true;
    }
    const BitmapRect source{{0, 0}, {float(image.width), float(image.height)}};
    return draw_image_region(cr, image, placement.tile, placement.tile, nearest, 0, source,
                             destination, scale_x, 1, false);
}

bool NativeBitmaps::draw_tinted(cairo_t* cr, std::int32_t id, std::int32_t columns,
                                std::int32_t rows, std::int32_t index, BitmapRect destination,
                                double scale, std::uint32_t tint) const {
    auto found = impl_->entries.find(id);
    if (found == impl_->entries.end() || cr == nullptr) return false;
    if (columns < 1 || columns > 128 || rows < 1 || rows > 128) return false;
    if (index < 0 || index >= columns * rows) return false;
    if (!drawing_scale_usable(scale)) return false;
    const double dw = double(destination.max.x) - destination.min.x;
    const double dh = double(destination.max.y) - destination.min.y;
    if (!std::isfinite(dw) || !std::isfinite(dh) || !(dw > 0) || !(dh > 0) || dw > 8192 ||
        dh > 8192) {
        return false;
    }
    const Image& image = *found->second;
    // The first scratch is not made smaller than the destination when scale is below 1. At scale
    // 1.5 a width of 10.4 gives tw = 15.6, K = 16 and F = 24; at 0.5 it gives K = 11 and F = 5.
    const double s = scale > 1 ? scale : 1;
    const double tw = dw * s;
    const double th = dh * s;
    const auto K = static_cast<std::int64_t>(std::ceil(tw));
    const auto H = static_cast<std::int64_t>(std::ceil(th));
    const std::int64_t F = std::lround(double(std::lround(tw)) * scale);
    const std::int64_t G = std::lround(double(std::lround(th)) * scale);
    // Both buffers are obtained before any pixel work. A size that rounds to 0 is refused by
    // make_scratch.
    auto sampled = make_scratch(image, K, H);
    if (!sampled) return false;
    auto tinted = make_scratch(image, F, G);
    if (!tinted) return false;

    const std::int32_t cell_width = image.width / columns;
    const std::int32_t cell_height = image.height / rows;
    if (cell_width < 1 || cell_height < 1) return false;
    const std::int32_t cell_column = index % columns;
    const std::int32_t cell_row = index / columns;
    // The cell's origin is truncated from its exact position: cell 1 of 3 in 100 pixels starts at
    // 33.
    const auto ox = static_cast<std::uint64_t>(double(cell_column) * image.width / columns);
    const auto oy = static_cast<std::uint64_t>(double(cell_row) * image.height / rows);
    const std::uint64_t step_x = static_cast<std::uint64_t>(double(cell_width) * 65536 / K);
    const std::uint64_t step_y = static_cast<std::uint64_t>(double(cell_height) * 65536 / H);
    const std::uint64_t last_row = std::uint64_t(image.height) - 1;
    const std::uint64_t last_column = std::uint64_t(image.width) - 1;
    for (std::int64_t y = 0; y < H; ++y) {
        // Starts half a step in, to sample at centres, and the -1 sends an exact tie to the
        // earlier pixel: halving 32 pixels to 16 gives a step of 131072 and a first position of
        // 65535, which is row 0 and not 1.
        const std::uint64_t fy = step_y / 2 - 1 + std::uint64_t(y) * step_y;
        const std::uint64_t row = std::min(oy + (fy >> 16), last_row);
        for (std::int64_t x = 0; x < K; ++x) {
            const std::uint64_t fx = step_x / 2 - 1 + std::uint64_t(x) * step_x;
            const std::uint64_t column = std::min(ox + (fx >> 16), last_column);
            (*sampled->argb)[std::size_t(y * K + x)] =
                (*image.argb)[row * std::uint64_t(image.width) + column];
        }
    }
    cairo_surface_mark_dirty(sampled->surface);

    cairo_t* scratch = cairo_create(tinted->surface);
    // The new context has an identity matrix, so the renderer accepts it. K is rounded up while F
    // is rounded to nearest, so the target may reach past the surface, which cuts it off.
    const std::uint16_t first = render_image_pixels(
        scratch, *sampled, scale == 1, tint, true, true, {{0, 0}, {float(K), float(H)}},
        {{0, 0}, {float(scale * K), float(scale * H)}}, 1);
    cairo_destroy(scratch);
    if (first != kRenderDrawn) return false;
    // The next pass reads the pixel buffer directly, so cairo has to finish its pending drawing
    // first.
    cairo_surface_flush(tinted->surface);
    // The tint is already in the pixels, so this pass only scales them. A rotated or mirrored
    // context yields false, as there is no fallback to a cairo pattern here.
    const std::uint16_t second = render_image_pixels(
        cr, *tinted, false, 0, false, false, {{0, 0}, {float(F), float(G)}}, destination, 1);
    return second == kRenderDrawn;
}

}  // namespace Tesselink::Linux
