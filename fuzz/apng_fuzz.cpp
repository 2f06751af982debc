/*
 * Parses the bytes as an animation and aborts when an accepted result breaks a size or range
 * bound. Each frame is then rebuilt as a PNG from the shared header and chunks plus its own data.
 * For small canvases the frames are painted in turn on one surface, so a context error caused by
 * any of them is seen. Input that the parser rejects ends the run early.
 */
#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "motion/native_scene_media.h"

// An APNG file through the parser; every frame it accepts lies on the canvas,
// becomes a standalone PNG, and (when small) is drawn by cairo without harm to
// the context.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto image = parse_apng(bytes);
    if (!image) return 0;
    if (image->ihdr.size() != 13 || image->frames.empty() || image->frames.size() > 4096) {
        std::abort();
    }
    // Computed in 64 bits, since 65536 by 65536 would come to 0 in 32. The bound is 32 MiB at four
    // bytes per pixel.
    if (std::uint64_t{image->width} * image->height * 4 > 33'554'432) std::abort();
    const bool small = std::uint64_t{image->width} * image->height <= 65536;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    if (small) {
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(image->width),
                                             static_cast<int>(image->height));
        cr = cairo_create(surface);
    }
    for (const ApngFrame& frame : image->frames) {
        if (std::uint64_t{frame.x} + frame.width > image->width ||
            std::uint64_t{frame.y} + frame.height > image->height || frame.dispose > 2 ||
            frame.blend > 1 || frame.data.empty()) {
            std::abort();
        }
        const std::string png = build_frame_png(image->ihdr, image->shared_chunks, frame.data,
                                                frame.width, frame.height);
        // The least a PNG can hold besides its image data: 8 signature bytes, a 25-byte IHDR chunk
        // and a 12-byte IEND chunk.
        if (png.size() < 8 + 25 + 12) std::abort();
        // A frame that cannot be drawn is acceptable, so the result is dropped. The context's
        // status is what counts, because a cairo error sticks and would spoil the frames after it.
        if (cr != nullptr) {
            (void)draw_png(cr, png, frame.x, frame.y, static_cast<std::int32_t>(frame.width),
                           static_cast<std::int32_t>(frame.height), frame.blend == 1);
            if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) std::abort();
        }
    }
    if (cr != nullptr) {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    return 0;
}
