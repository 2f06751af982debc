// The drawing core: a source rectangle of an image into a destination
// rectangle, through our own pixel renderer whenever the context is a plain
// scale and offset, so skin art looks the same on every cairo version.

#include <cairo.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "skin/bitmap_image.h"
#include "skin/native_bitmaps.h"
#include "skin/resource_admission.h"

namespace Tesselink::Linux {

namespace {

// Turns a request to draw part of an image into pixels on a cairo context. NativeBitmaps::draw and
// draw_motion_bitmap check a cell index, turn it into a source rectangle and call
// draw_image_region, which validates the numbers. With software_first set, that tries
// render_image_pixels, which computes a temporary image in device pixels and paints it one to one.
// Only a declined result goes on to the cairo pattern path; a failed one ends the call.
constexpr double kMaxDeviceCoordinate = 1073741823.5;

// Differences are taken in double, so two valid floats can lie too far apart: -3e38 to 3e38 spans
// 6e38, which is finite but above FLT_MAX.
bool finite_float(double value) {
    return std::isfinite(value) && std::fabs(value) <= FLT_MAX;
}

// Positions outside the image read the nearest edge pixel. The limits are those of the whole
// image, not of the source rectangle. The image must be at least 1 × 1, because std::clamp needs
// its upper bound not to be below the lower.
struct Sampler {
    const std::uint32_t* argb;
    std::int64_t width;
    std::int64_t height;
    std::uint32_t at(std::int64_t row, std::int64_t column) const {
        row = std::clamp<std::int64_t>(row, 0, height - 1);
        column = std::clamp<std::int64_t>(column, 0, width - 1);
        return argb[row * width + column];
    }
};

std::uint32_t channel(std::uint32_t pixel, int shift) {
    return (pixel >> shift) & 0xFF;
}

// Positions count from pixel centres, with the half pixel already subtracted: fx = 3.25 lies a
// quarter of the way from column 3 to column 4.
struct SamplePoint {
    double fx, fy;
    double wx, wy;  // weights of the right column and the lower row
};

// The four pixels around a sample point (or the nearest one in all four), read
// once per output pixel and shared by its channels.
struct Neighbours {
    std::uint32_t p00, p01, p10, p11;
};

Neighbours neighbours(const Sampler& sampler, const SamplePoint& point, bool nearest) {
    if (nearest) {
        const auto row = static_cast<std::int64_t>(std::floor(point.fy + 0.5));
        const auto column = static_cast<std::int64_t>(std::floor(point.fx + 0.5));
        const std::uint32_t pixel = sampler.at(row, column);
        return {pixel, pixel, pixel, pixel};
    }
    // floor and not a plain cast, because positions near the left or top edge are negative: -0.25
    // gives column -1 with weight 0.75, and both columns then clamp to 0.
    const auto column = static_cast<std::int64_t>(std::floor(point.fx));
    const auto row = static_cast<std::int64_t>(std::floor(point.fy));
    return {sampler.at(row, column), sampler.at(row, column + 1), sampler.at(row + 1, column),
            sampler.at(row + 1, column + 1)};
}

// Bilinear value of one channel, in the rounding of the stepping mode.
double interpolate(const Neighbours& n, const SamplePoint& point, bool fixed, int shift) {
    const double p00 = channel(n.p00, shift);
    const double p01 = channel(n.p01, shift);
    const double p10 = channel(n.p10, shift);
    const double p11 = channel(n.p11, shift);
    const double wx = point.wx, wy = point.wy;
    // The modes differ in order as well as rounding. With both weights 0.5, an upper pair 10, 20
    // and a lower pair 11, 21, fixed mode goes down the columns first and floors to 10, 20 and
    // then 15; the other mode goes along the rows and rounds to 15, 16 and then 16.
    if (fixed) {
        const double left = std::floor(p00 * (1 - wy) + p10 * wy);
        const double right = std::floor(p01 * (1 - wy) + p11 * wy);
        return std::floor((1 - wx) * left + right * wx);
    }
    const double top = std::round(p00 * (1 - wx) + p01 * wx);
    const double bottom = std::round(p10 * (1 - wx) + p11 * wx);
    return std::round(bottom * wy + (1 - wy) * top);
}

}  // namespace

// Takes source and opacity as given, so callers must check them first. Returning kRenderDeclined
// leaves the context untouched, which lets the caller draw another way.
std::uint16_t render_image_pixels(cairo_t* cr, const Image& image, bool nearest,
                                  std::uint32_t tint_color, bool tint_on, bool fixed,
                                  BitmapRect source, BitmapRect destination, double opacity) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // Written as !(x > 0) so that NaN is declined along with zero and mirrored scales.
    if (m.xy != 0 || m.yx != 0 || !(m.xx > 0) || !(m.yy > 0)) return kRenderDeclined;
    const double X0 = destination.min.x * m.xx + m.x0;
    const double Y0 = destination.min.y * m.yy + m.y0;
    const double X1 = destination.max.x * m.xx + m.x0;
    const double Y1 = destination.max.y * m.yy + m.y0;
    // Must come before the casts below, since converting NaN, infinity or a huge double to an
    // integer is undefined.
    for (double v : {X0, Y0, X1, Y1}) {
        if (!std::isfinite(v) || std::fabs(v) > kMaxDeviceCoordinate) return kRenderFailed;
    }
    // Device coordinates reach ±2^30, so sizes and their product need 64 bits.
    const auto ix0 = static_cast<std::int64_t>(std::ceil(X0 - 0.5));
    // A pixel is covered when its centre lies in the half-open range from X0 to X1: 2.3 to 5.5
    // gives 2 and 5, so pixels 2, 3 and 4. Rectangles that share an edge therefore neither overlap
    // nor leave a gap.
    const auto ix1 = static_cast<std::int64_t>(std::ceil(X1 - 0.5));
    const auto iy0 = static_cast<std::int64_t>(std::ceil(Y0 - 0.5));
    const auto iy1 = static_cast<std::int64_t>(std::ceil(Y1 - 0.5));
    // A rectangle that covers no pixel centre, such as 2.6 to 3.4, counts as drawn. Past this
    // point W and H are at least 1.
    if (ix1 <= ix0 || iy1 <= iy0) return kRenderDrawn;
    const std::int64_t W = ix1 - ix0;
    const std::int64_t H = iy1 - iy0;
    // This limit also makes the casts to 32 bits below fit, since neither side can exceed the
    // product.
    if (static_cast<std::uint64_t>(W) * static_cast<std::uint64_t>(H) > kMaxRenderPixels) {
        return kRenderFailed;
    }

    std::shared_ptr<Skin::ResourceReservation> reservation;
    if (!reserve_like(*image.pixel_owner, std::uint64_t(W) * std::uint64_t(H), reservation)) {
        return kRenderFailed;
    }
    auto out = make_image(static_cast<std::int32_t>(W), static_cast<std::int32_t>(H),
                          std::move(reservation));
    if (!out) return kRenderFailed;

    // Image pixels per device pixel, taken from the exact edges and not the rounded ones, so a
    // fractional offset still shifts the sampling.
    const double kx = (double(source.max.x) - source.min.x) / (X1 - X0);
    const double ky = (double(source.max.y) - source.min.y) / (Y1 - Y0);
    const Sampler sampler{image.argb->data(), image.width, image.height};
    // Fixed mode works in 1/65536 of a pixel, and 32768 is the half pixel. Stretching 32 pixels
    // over 64 from 0 gives kx = 0.5, step = 32768 and start = 16384 - 1 - 32768 = -16385.
    const std::int64_t step = static_cast<std::int64_t>(kx * 65536);
    const std::int64_t start =
        static_cast<std::int64_t>((((ix0 + 0.5) - X0) * kx + source.min.x) * 65536 - 1) - 32768;
    const double tint_alpha = channel(tint_color, 24);
    std::uint32_t* pixels = out->pixels->argb.data();

    for (std::int64_t y = iy0; y < iy1; ++y) {
        const double v = ((y + 0.5) - Y0) * ky + source.min.y;
        for (std::int64_t x = ix0; x < ix1; ++x) {
            SamplePoint point{};
            if (fixed) {
                // Columns advance by the truncated step from the row's start, while rows are
                // worked out afresh from v. Weights are floored to 1/256, so they stay below 1;
                // the other mode rounds, and a fraction of 0.999 becomes a full weight of 1.
                const std::int64_t n = x - ix0;
                point.fx = double(n * step + start) / 65536;
                point.fy = double(static_cast<std::int64_t>(v * 65536 - 1) - 32768) / 65536;
                point.wx = std::floor((point.fx - std::floor(point.fx)) * 256) / 256;
                point.wy = std::floor((point.fy - std::floor(point.fy)) * 256) / 256;
            } else {
                point.fx = ((x + 0.5) - X0) * kx + source.min.x - 0.5;
                point.fy = v - 0.5;
                point.wx = std::round((point.fx - std::floor(point.fx)) * 256) / 256;
                point.wy = std::round((point.fy - std::floor(point.fy)) * 256) / 256;
            }
            std::uint32_t result = 0;
            const Neighbours around = neighbours(sampler, point, nearest);
            const double coverage = !tint_on  ? 0
                                    : nearest ? channel(around.p00, 24)
                                              : interpolate(around, point, fixed, 24);
            for (int shift : {0, 8, 16, 24}) {
                double value;
                // A tint uses only the image's alpha as coverage and ignores its colours. The
                // result is premultiplied: tint 0x80FF0000 at coverage 255 gives alpha 128 and red
                // 128.
                if (tint_on) {
                    const double c = shift == 24 ? 255 : channel(tint_color, shift);
                    value = c * coverage / 255 * tint_alpha / 255;
                } else if (nearest) {
                    value = channel(around.p00, shift);
                } else {
                    value = interpolate(around, point, fixed, shift);
                }
                // Opacity scales the colour channels together with alpha, as premultiplied pixels
                // require.
                const long c = std::clamp<long>(std::lround(value * opacity), 0, 255);
                result |= static_cast<std::uint32_t>(c) << shift;
            }
            pixels[(y - iy0) * W + (x - ix0)] = result;
        }
    }
    // cairo must be told that the pixels were written directly before it reads the surface.
    cairo_surface_mark_dirty(out->surface);

    // The result is already in device pixels, so the context's matrix must not apply again.
    // Identity, nearest filtering and no antialiasing place each computed pixel unchanged, still
    // within the caller's own clip.
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_rectangle(cr, double(ix0), double(iy0), double(W), double(H));
    cairo_clip(cr);
    cairo_set_source_surface(cr, out->surface, double(ix0), double(iy0));
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
    // cairo errors stick to their object, so one check at the end covers the calls above, and a
    // context that arrived in an error state also reports failure.
    const bool ok = cairo_surface_status(out->surface) == CAIRO_STATUS_SUCCESS &&
                    cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    return ok ? kRenderDrawn : kRenderFailed;
}

bool draw_image_region(cairo_t* cr, const Image& image, bool repeat_x, bool repeat_y, bool nearest,
                       std::uint64_t tint, BitmapRect source, BitmapRect destination,
                       double tile_scale, double opacity, bool software_first) {
    if (cr == nullptr || !std::isfinite(opacity) || opacity < 0 || opacity > 1) return false;
    const double sw = double(source.max.x) - source.min.x;
    const double sh = double(source.max.y) - source.min.y;
    const double dw = double(destination.max.x) - destination.min.x;
    const double dh = double(destination.max.y) - destination.min.y;
    for (double v : {sw, sh, dw, dh, double(source.min.x), double(source.min.y),
                     double(destination.min.x), double(destination.min.y)}) {
        if (!finite_float(v)) return false;
    }
    if (!(sw > 0) || !(sh > 0) || !(dw > 0) || !(dh > 0)) return false;
    if (!std::isfinite(tile_scale) || !(tile_scale > 0)) return false;
    // Bits 32 to 39 switch the tint on and the low 32 bits hold its ARGB colour. A tint of 0 means
    // none, while 0x100000000 is a tint with a fully transparent colour.
    const bool tint_on = ((tint >> 32) & 0xFF) != 0;
    const auto tint_color = static_cast<std::uint32_t>(tint);
    if (software_first) {
        // The renderer gets neither the repeat flags nor tile_scale, so a caller that wants tiling
        // must pass software_first as false.
        const std::uint16_t result = render_image_pixels(cr, image, nearest, tint_color, tint_on,
                                                         false, source, destination, opacity);
        // The low byte is 1 only for kRenderDrawn.
        if (result != kRenderDeclined) return (result & 0xFF) != 0;
    }

    // Cutting out a sub-surface makes padding and repeating act at the edges of the source
    // rectangle and not of the whole image. The pattern holds its own reference, so the local one
    // can go at once.
    cairo_surface_t* sub =
        cairo_surface_create_for_rectangle(image.surface, source.min.x, source.min.y, sw, sh);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(sub);
    cairo_surface_destroy(sub);
    cairo_pattern_set_filter(pattern, nearest ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
    // cairo has one extend mode for both axes. An axis that should not repeat is scaled so that
    // one period exactly fills the destination, and the clip hides the rest.
    cairo_pattern_set_extend(pattern,
                             repeat_x || repeat_y ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
    // A pattern matrix maps user space to the pattern, so these are image pixels per user unit: 32
    // pixels into 64 units gives 0.5. The offsets bring the destination's corner to the source's
    // origin.
    const double xx = repeat_x ? tile_scale : sw / dw;
    const double yy = repeat_y ? tile_scale : sh / dh;
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, xx, 0, 0, yy, -destination.min.x * xx, -destination.min.y * yy);
    cairo_pattern_set_matrix(pattern, &matrix);

    cairo_save(cr);
    cairo_rectangle(cr, destination.min.x, destination.min.y, dw, dh);
    cairo_clip(cr);
    if (tint_on) {
        cairo_set_source_rgba(cr, channel(tint_color, 16) / 255.0, channel(tint_color, 8) / 255.0,
                              channel(tint_color, 0) / 255.0,
                              channel(tint_color, 24) / 255.0 * opacity);
        // The mask takes only the pattern's alpha, so opacity has to be folded into the source
        // colour's alpha above.
        cairo_mask(cr, pattern);
    } else {
        cairo_set_source(cr, pattern);
        cairo_paint_with_alpha(cr, opacity);
    }
    cairo_restore(cr);
    const bool ok = cairo_pattern_status(pattern) == CAIRO_STATUS_SUCCESS;
    cairo_pattern_destroy(pattern);
    return ok;
}

namespace {

// Cells run along the rows, and their edges may be fractional: index 4 of 3 columns is column 1,
// row 1, and in a 100 pixel wide image it starts at 33.33.
BitmapRect cell_rect(const Image& image, std::int32_t columns, std::int32_t rows,
                     std::int32_t index) {
    const float cw = float(image.width) / float(columns);
    const float ch = float(image.height) / float(rows);
    const float column = float(index % columns);
    const float row = float(index / columns);
    return {{column * cw, row * ch}, {(column + 1) * cw, (row + 1) * ch}};
}

}  // namespace

bool NativeBitmaps::draw(cairo_t* cr, std::int32_t id, std::int32_t columns, std::int32_t rows,
                         std::int32_t index, BitmapRect destination, double opacity,
                         std::uint64_t tint, bool nearest) const {
    auto found = impl_->entries.find(id);
    if (found == impl_->entries.end() || cr == nullptr) return false;
    // Limiting both counts first keeps columns * rows at or below 16384, well inside an int.
    if (columns < 1 || columns > 128 || rows < 1 || rows > 128) return false;
    if (index < 0 || index >= columns * rows) return false;
    const Image& image = *found->second;
    return draw_image_region(cr, image, false, false, nearest, tint,
                             cell_rect(image, columns, rows, index), destination, 1, opacity, true);
}

// Draws from id 1 only. Unlike draw, it refuses an image that does not divide into whole-pixel
// cells.
bool draw_motion_bitmap(const NativeBitmaps& table, cairo_t* cr, std::int32_t columns,
                        std::int32_t rows, std::int32_t index, BitmapRect destination) {
    auto found = table.impl().entries.find(1);
    if (found == table.impl().entries.end() || cr == nullptr) return false;
    if (columns < 1 || columns > 32 || rows < 1 || rows > 4096) return false;
    if (columns * rows > 4127 || index < 0 || index >= columns * rows) return false;
    const Image& image = *found->second;
    if (image.width % columns != 0 || image.height % rows != 0) return false;
    return draw_image_region(cr, image, false, false, false, 0,
                             cell_rect(image, columns, rows, index), destination, 1, 1, true);
}

}  // namespace Tesselink::Linux
