/*
 * Paints a frame built from fuzzer bytes onto a 48 × 32 image and aborts if the cairo context
 * comes back with an error, a changed matrix or a changed clip. The first 16 bytes become the four
 * floats of the target rectangle, the rest is parsed as the frame's JSON. The media table is built
 * once and shared between runs, while surface and context are made and destroyed within one run.
 */
#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "motion/scene/scene_frame_json.h"
#include "motion/scene/scene_json.h"
#include "motion/scene_frame_painter.h"

namespace {

// Two 3 × 2 frames under one key, for the image nodes to find.
const Tesselink::Linux::NativeSceneMedia& fuzz_media() {
    static const Tesselink::Linux::NativeSceneMedia media = [] {
        Tesselink::Linux::NativeSceneMedia made;
        const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, 3);
        // ARGB32 colours are premultiplied, so the half-transparent blue 0x80000080 has blue equal
        // to its alpha, 0x80.
        for (const std::uint32_t colour : {0xFFFF0000u, 0x80000080u}) {
            std::vector<unsigned char> pixels(static_cast<std::size_t>(stride) * 2);
            for (std::size_t at = 0; at + 4 <= pixels.size(); at += 4) {
                std::memcpy(&pixels[at], &colour, 4);
            }
            made.media["image://tesselinkskinmedia/s/i"].push_back(
                {3, 2, stride, std::make_shared<const std::vector<unsigned char>>(pixels)});
        }
        return made;
    }();
    return media;
}

}  // namespace

// A fuzzed frame (its JSON form after 16 bytes of target rectangle) painted onto
// a small surface: whatever it holds, the context comes back as it was given.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink;
    if (size < 16) return 0;
    float target[4];
    // The raw bits are taken as they come, so NaN, infinity and negative sizes reach the painter
    // too.
    std::memcpy(target, data, 16);
    const Scene::Frame frame = Scene::frame_from_json(
        Scene::parse(std::string_view(reinterpret_cast<const char*>(data + 16), size - 16)));
    if (frame.nodes.size() > 64) return 0;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 48, 32);
    cairo_t* cr = cairo_create(surface);
    (void)Linux::paint_scene_frame(fuzz_media(), cr, frame, nullptr, {target[0], target[1]},
                                   {target[2], target[3]});
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) std::abort();
    cairo_matrix_t matrix;
    cairo_get_matrix(cr, &matrix);
    if (matrix.xx != 1 || matrix.yy != 1 || matrix.xy != 0 || matrix.yx != 0 || matrix.x0 != 0 ||
        matrix.y0 != 0) {
        std::abort();
    }
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Clip extents are in user space, so they equal the surface's 48 × 32 only because the matrix
    // was just found to be the identity.
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    if (x0 != 0 || y0 != 0 || x1 != 48 || y1 != 32) std::abort();
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return 0;
}
