/*
 * Turns pixels of a rendered surface into plain colours that tests can compare, and saves surfaces
 * as PNG files. Counting over a rectangle rests on reading one pixel and comparing it within a
 * tolerance. The test fonts are pinned while static objects are initialised, as well as on
 * request.
 */
#include "ui/port/tests/surface_probe.h"

#include <cairo.h>

#include <cstdlib>
#include <filesystem>

#include "skin/tests/support/pinned_fonts.h"

namespace Tesselink::UI::Testing {

Rgba pixel(const SurfaceImage& image, std::int32_t x, std::int32_t y) {
    if (!image.pixels || x < 0 || y < 0 || x >= image.width || y >= image.height) return {};
    const auto* row = image.pixels->data() + std::size_t(y) * std::size_t(image.stride);
    std::uint32_t word = 0;
    // Joins the bytes lowest first, so alpha lands in bits 24 to 31 and blue in bits 0 to 7.
    for (int i = 0; i < 4; ++i) word |= std::uint32_t(row[std::size_t(x) * 4 + i]) << (8 * i);
    const int a = int(word >> 24);
    auto channel = [&](int shift) {
        const int premultiplied = int((word >> shift) & 0xFF);
        // Adding a / 2 rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. Alpha 0
        // would divide by zero and gives 0.
        return a == 0 ? 0 : (premultiplied * 255 + a / 2) / a;
    };
    return {channel(16), channel(8), channel(0), a};
}

bool close_to(const Rgba& got, const Rgba& want, int tolerance) {
    return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
           std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance;
}

// The rectangle may reach past the image: pixels there read as rgba(0, 0, 0, 0) and are compared
// like the others.
int count_unlike(const SurfaceImage& image, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                 std::int32_t y1, const Rgba& background, int tolerance) {
    int n = 0;
    for (std::int32_t y = y0; y < y1; ++y) {
        for (std::int32_t x = x0; x < x1; ++x) {
            if (!close_to(pixel(image, x, y), background, tolerance)) ++n;
        }
    }
    return n;
}

void write_png(const SurfaceImage& image, const std::string& name) {
    if (!image.pixels || image.width < 1 || image.height < 1) return;
    const std::filesystem::path dir = TESSELINK_UI_PORT_TEST_OUTPUT;
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    // cairo reads the buffer only; the image stays as it was.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(image.pixels->data()), CAIRO_FORMAT_ARGB32, image.width,
        image.height, image.stride);
    cairo_surface_write_to_png(surface, (dir / (name + ".png")).c_str());
    // The surface only borrows the image's buffer, so this frees no pixels.
    cairo_surface_destroy(surface);
}

void pin_fonts() {
    (void)Skin::Fixtures::pin_test_fonts();
}

}  // namespace Tesselink::UI::Testing

namespace {
// Pinned before any test runs: fontconfig reads its configuration once.
const bool kFontsPinned = !Tesselink::Skin::Fixtures::pin_test_fonts().empty();
}  // namespace
