#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "ui/port/surface_image.h"

// Reading rendered surfaces back in the menu and panel tests: colours are probed at
// device pixels, glyphs only counted as drawn or not. Every image a test makes is
// also written as PNG to the test output folder, for people to look at.
namespace Tesselink::UI::Testing {

// One pixel with its alpha taken out again, 0..255 per channel.
struct Rgba {
    int r = 0;
    int g = 0;
    int b = 0;
    int a = 0;

    friend bool operator==(const Rgba&, const Rgba&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Rgba& c) {
        return out << "rgba(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
    }
};

inline constexpr Rgba opaque(int r, int g, int b) {
    return {r, g, b, 255};
}
inline constexpr Rgba grey(double v) {
    const int c = int(v * 255 + 0.5);
    return {c, c, c, 255};
}

[[nodiscard]] Rgba pixel(const SurfaceImage& image, std::int32_t x, std::int32_t y);

// Every channel within `tolerance`.
[[nodiscard]] bool close_to(const Rgba& got, const Rgba& want, int tolerance = 2);

// Pixels in [x0, x1) × [y0, y1) that differ from `background` by more than
// `tolerance` in a channel.
[[nodiscard]] int count_unlike(const SurfaceImage& image, std::int32_t x0, std::int32_t y0,
                               std::int32_t x1, std::int32_t y1, const Rgba& background,
                               int tolerance = 8);

// Writes test-output/<name>.png; the image is not compared.
void write_png(const SurfaceImage& image, const std::string& name);

// Points fontconfig at the pinned test fonts; call before any text is laid out.
void pin_fonts();

}  // namespace Tesselink::UI::Testing
