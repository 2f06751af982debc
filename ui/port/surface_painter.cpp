/*
 * Runs a drawing callback on a cairo context over its own zeroed ARGB32 buffer, and returns that
 * buffer as an image only when both the callback and cairo report success.
 */
#include "ui/port/surface_painter.h"

#include <cairo.h>

#include <memory>
#include <utility>
#include <vector>

namespace Tesselink::UI {
namespace {

struct CairoRelease {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

}  // namespace

std::optional<SurfaceImage> paint_surface(std::int32_t width, std::int32_t height,
                                          const std::function<bool(cairo_t*)>& draw) {
    if (width < 1 || height < 1) return std::nullopt;
    // Cairo answers -1 for a width it cannot hold; otherwise rows take four bytes a pixel, so
    // width 100 gives 400.
    const std::int32_t stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    if (stride <= 0) return std::nullopt;
    try {
        // Zero is fully transparent, so pixels the callback leaves untouched show nothing.
        auto pixels = std::make_shared<std::vector<std::uint8_t>>(
            std::size_t(stride) * std::size_t(height), 0);
        const std::unique_ptr<cairo_surface_t, CairoRelease> surface(
            cairo_image_surface_create_for_data(pixels->data(), CAIRO_FORMAT_ARGB32, width, height,
                                                stride));
        const std::unique_ptr<cairo_t, CairoRelease> cr(cairo_create(surface.get()));
        // Cairo hands back an error context, not null, so this also catches a failed surface.
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
        const bool drawn = draw(cr.get());
        // Pending drawing must reach the buffer before its bytes are read directly.
        cairo_surface_flush(surface.get());
        if (!drawn || cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS ||
            cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
            return std::nullopt;
        }
        SurfaceImage image;
        image.width = width;
        image.height = height;
        image.stride = stride;
        // Moving the pointer leaves the bytes in place, so the surface's address stays valid until
        // its release.
        image.pixels = std::move(pixels);
        return image;
    } catch (...) {
        // Out of memory while drawing: nothing may be shown, as for any failure.
        return std::nullopt;
    }
}

}  // namespace Tesselink::UI
