#pragma once

// A transparent cairo image surface of size × size device pixels for the motion
// painting tests, with its pixels read back.

#include <cairo.h>

#include <cstdint>
#include <cstring>

namespace Tesselink::Linux::Testing {

class Canvas {
public:
    explicit Canvas(int size)
        : size_(size),
          surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size)),
          cr_(cairo_create(surface_)) {}
    ~Canvas() {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    cairo_t* cr() const { return cr_; }
    // The premultiplied ARGB pixel at (x, y).
    std::uint32_t at(int x, int y) const {
        cairo_surface_flush(surface_);
        std::uint32_t value = 0;
        std::memcpy(&value,
                    cairo_image_surface_get_data(surface_) +
                        y * cairo_image_surface_get_stride(surface_) + x * 4,
                    4);
        return value;
    }
    // Pixels whose alpha is above `alpha`.
    int inked(std::uint32_t alpha = 0) const {
        int count = 0;
        for (int y = 0; y < size_; ++y) {
            for (int x = 0; x < size_; ++x) count += (at(x, y) >> 24) > alpha;
        }
        return count;
    }

private:
    int size_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

}  // namespace Tesselink::Linux::Testing
