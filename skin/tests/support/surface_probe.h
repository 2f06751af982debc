#pragma once

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "skin/bitmap_image.h"
#include "skin/native_bitmaps.h"
#include "skin/tests/support/image_writer.h"

// A real cairo image surface to draw into and read back pixel by pixel, for the
// skin drawing tests. Header-only: test code.
namespace Tesselink::Skin::Fixtures {

class ProbeSurface {
public:
    ProbeSurface(int width, int height)
        : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
          cr_(cairo_create(surface_)) {}
    ~ProbeSurface() {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    ProbeSurface(const ProbeSurface&) = delete;
    ProbeSurface& operator=(const ProbeSurface&) = delete;

    cairo_t* cr() const { return cr_; }
    int width() const { return cairo_image_surface_get_width(surface_); }
    int height() const { return cairo_image_surface_get_height(surface_); }

    std::uint32_t at(int x, int y) const {
        cairo_surface_flush(surface_);
        const unsigned char* data = cairo_image_surface_get_data(surface_);
        std::uint32_t pixel;
        std::memcpy(&pixel, data + y * cairo_image_surface_get_stride(surface_) + 4 * x, 4);
        return pixel;
    }
    bool untouched() const {
        for (int y = 0; y < height(); ++y) {
            for (int x = 0; x < width(); ++x) {
                if (at(x, y) != 0) return false;
            }
        }
        return true;
    }
    // Leaves the drawn picture in the build tree, to be looked at.
    void save(const std::string& name) const {
        const std::filesystem::path dir =
            std::filesystem::path(TESSELINK_SKIN_TEST_OUTPUT) / "pictures";
        std::filesystem::create_directories(dir);
        cairo_surface_write_to_png(surface_, (dir / (name + ".png")).c_str());
    }

private:
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

inline Linux::BitmapRect rect(float x0, float y0, float x1, float y1) {
    return {{x0, y0}, {x1, y1}};
}

inline std::uint32_t opaque(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return 0xFF000000u | r << 16 | g << 8 | b;
}

// The pixels of a decoded picture that show (alpha 0x40 and up), white or not.
struct Ink {
    int white = 0;  // visible and white, at any alpha
    int other = 0;  // any other visible pixel
};

inline Ink ink_of(const Linux::NativeBitmaps& table, std::int32_t id) {
    Ink ink;
    for (std::uint32_t p : *table.impl().entries.at(id)->argb) {
        const std::uint32_t a = p >> 24;
        if (a < 0x40) continue;
        const bool white = ((p >> 16) & 0xFF) == a && ((p >> 8) & 0xFF) == a && (p & 0xFF) == a;
        ++(white ? ink.white : ink.other);
    }
    return ink;
}

// A PNG whose every pixel is `pixel(x, y)` (premultiplied ARGB).
template <typename Pixel>
std::string png_of(int width, int height, Pixel pixel) {
    std::vector<std::uint32_t> pixels(std::size_t(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) pixels[std::size_t(y) * width + x] = pixel(x, y);
    }
    return png_from_argb(width, height, pixels);
}

}  // namespace Tesselink::Skin::Fixtures
