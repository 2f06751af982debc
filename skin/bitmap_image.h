#pragma once

// The records behind NativeBitmaps, shared by the decoder, the drawing code and
// the derived tables of this folder (and their tests). Not for other folders.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "skin/native_bitmaps.h"

typedef struct _cairo_surface cairo_surface_t;

namespace Tesselink::Skin {
struct ResourceReservation;
}

namespace Tesselink::Linux {

// A pixel buffer and the lease that pays for it.
struct ImagePixels {
    std::shared_ptr<Skin::ResourceReservation> reservation;  // empty: unadmitted
    std::vector<std::uint32_t> argb;                         // premultiplied ARGB32
};

struct Image {
    Image() = default;
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    std::shared_ptr<ImagePixels> pixels;
    ImagePixels* pixel_owner = nullptr;
    std::vector<std::uint32_t>* argb = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t logical_width = 1;
    std::int32_t logical_height = 1;
    std::int32_t frames = 0;  // 0: none declared, else 1 to 128
    bool blank = true;
    cairo_surface_t* surface = nullptr;  // owned; over *argb
};

struct NativeBitmaps::Impl {
    std::map<std::int32_t, std::shared_ptr<const Image>> entries;
    std::map<std::int32_t, std::int32_t> widths;
    std::uint64_t total_bytes = 0;
};

[[nodiscard]] std::shared_ptr<NativeBitmaps> make_table(NativeBitmaps::Impl table);

// A new image of width × height zero pixels with its surface; the pixels are
// paid for by `reservation` (may be empty). Empty when cairo fails.
[[nodiscard]] std::shared_ptr<Image> make_image(
    std::int32_t width, std::int32_t height,
    std::shared_ptr<Skin::ResourceReservation> reservation);
// Wraps the image's pixels in its surface and ties the pixels' lifetime to the
// surface, so a surface kept by a pattern keeps its pixels and their lease.
[[nodiscard]] bool attach_surface(Image& image);

// Reserves 4 × pixels bytes on the admission behind `like` (nothing when `like`
// carries no lease). False when refused.
[[nodiscard]] bool reserve_like(const ImagePixels& like, std::uint64_t pixels,
                                std::shared_ptr<Skin::ResourceReservation>& out);

inline constexpr std::uint16_t kRenderDeclined = 0;
inline constexpr std::uint16_t kRenderFailed = 0x100;
inline constexpr std::uint16_t kRenderDrawn = 0x101;
inline constexpr std::uint64_t kMaxRenderPixels = 4194304;

// Draws a source rectangle of the image (pixels) into a destination rectangle
// (user space), through the pixel renderer first when software_first is set.
[[nodiscard]] bool draw_image_region(cairo_t* cr, const Image& image, bool repeat_x, bool repeat_y,
                                     bool nearest, std::uint64_t tint, BitmapRect source,
                                     BitmapRect destination, double tile_scale, double opacity,
                                     bool software_first);

// Computes every covered device pixel itself for an axis-aligned, positively
// scaled context: kRenderDeclined for any other transformation, kRenderFailed
// or kRenderDrawn otherwise.
[[nodiscard]] std::uint16_t render_image_pixels(cairo_t* cr, const Image& image, bool nearest,
                                                std::uint32_t tint_color, bool tint_on, bool fixed,
                                                BitmapRect source, BitmapRect destination,
                                                double opacity);

// How many gdk-pixbuf loaders decoding has created in this process (for tests
// that prove bytes were refused before any loader saw them).
[[nodiscard]] std::uint64_t bitmap_loaders_created();

}  // namespace Tesselink::Linux
