/*
 * Turns one short text into a padded, framed bitmap in two passes. A 1 × 1 canvas at the target
 * scale measures the text, then the same runs object draws it into a buffer sized from that
 * measurement. Length, scale and measured size are checked before pixels are asked for, so a
 * refused text costs no buffer.
 */
#include "skin/text_image.h"

#include <cairo.h>

#include <cmath>
#include <string_view>

#include "skin/admitted_buffers.h"
#include "skin/cairo_canvas.h"
#include "skin/drawing_scale_range.h"
#include "skin/native_text_runs.h"

namespace Tesselink::Linux {
namespace {

constexpr std::size_t kMostUnits = 128;
constexpr float kMostTextWidth = 496;
constexpr float kMostTextHeight = 48;
constexpr std::int32_t kTextSize = 13;
constexpr double kPaddingX = 8;  // logical pixels each side
constexpr double kPaddingY = 6;
constexpr double kFrameGrey = 0.8;
constexpr double kTextGrey = 0.2;

NativeTextRuns::Styles tip_styles() {
    NativeTextRuns::Styles styles{};
    for (auto& style : styles) {
        style.size = kTextSize;
        style.latin_size = kTextSize;
    }
    return styles;
}

}  // namespace

std::optional<NativeTextImage> render_text_image(
    std::size_t length, const char16_t* text,
    const std::shared_ptr<Skin::ResourceAdmission>& admission, double scale) {
    if (length == 0 || length > kMostUnits || text == nullptr) return std::nullopt;
    if (!drawing_scale_usable(scale)) return std::nullopt;

    CairoCanvas measuring;
    measuring.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    measuring.cr = cairo_create(measuring.surface);
    if (measuring.failed()) return std::nullopt;
    cairo_scale(measuring.cr, scale, scale);
    NativeTextRuns runs(measuring.cr, tip_styles(), nullptr, false);
    const auto metrics = runs.measure(std::u16string_view(text, length));
    // The comparisons are negated so that a NaN width or height is refused too.
    if (!metrics || !(metrics->width <= kMostTextWidth) || !(metrics->height <= kMostTextHeight)) {
        return std::nullopt;
    }

    // Padding is added in logical pixels, then the sum is scaled and rounded up so a last partial
    // pixel still fits: 100 × 16 at scale 1.5 gives (100 + 16) × 1.5 = 174 by (16 + 12) × 1.5 =
    // 42.
    const double width = std::ceil((double(metrics->width) + 2 * kPaddingX) * scale);
    const double height = std::ceil((double(metrics->height) + 2 * kPaddingY) * scale);
    if (!(width > 0) || !(height > 0)) return std::nullopt;
    const int w = int(width);
    const int h = int(height);
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w);
    if (stride <= 0) return std::nullopt;
    const std::size_t bytes = std::size_t(stride) * std::size_t(h);
    auto pixels = Skin::make_admitted_bytes(admission, bytes, bytes);
    if (!pixels) return std::nullopt;

    {
        CairoCanvas canvas;
        canvas.surface =
            cairo_image_surface_create_for_data(pixels->data(), CAIRO_FORMAT_ARGB32, w, h, stride);
        canvas.cr = cairo_create(canvas.surface);
        cairo_t* cr = canvas.cr;
        // Grey covers the whole picture and white all but its outermost pixels. Both come before
        // cairo_scale, so the frame stays one device pixel wide at any scale.
        cairo_set_source_rgb(cr, kFrameGrey, kFrameGrey, kFrameGrey);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_rectangle(cr, 1, 1, w - 2, h - 2);
        cairo_fill(cr);
        cairo_scale(cr, scale, scale);
        cairo_set_source_rgb(cr, kTextGrey, kTextGrey, kTextGrey);
        const bool drawn = runs.draw(cr, 0, kPaddingX, kPaddingY);
        // Pending drawing must reach the pixel buffer before the buffer is handed out.
        cairo_surface_flush(canvas.surface);
        if (!drawn || canvas.failed()) return std::nullopt;
    }
    return NativeTextImage{w, h, stride, std::move(pixels)};
}

}  // namespace Tesselink::Linux
