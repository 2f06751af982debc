#pragma once

// What the build-time artwork tools share: the pinned font, file writing, PNG
// encoding of a cairo surface and the C++ form of constant byte arrays.

#include <filesystem>
#include <string>
#include <string_view>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace Tesselink::Tools {

// Points fontconfig at the WenQuanYi folder alone (config and cache under
// `dir`), so that text is drawn with the same font file on every machine.
void pin_font(const std::filesystem::path& dir);

[[nodiscard]] bool read_file(const std::filesystem::path& path, std::string& out);
[[nodiscard]] bool write_file(const std::filesystem::path& path, std::string_view bytes);

// The surface as PNG bytes (8-bit RGBA for ARGB32, RGB for RGB24); false when
// cairo fails.
[[nodiscard]] bool encode_png(cairo_surface_t* surface, std::string& png);

// A closed rounded-rectangle path.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r);

// `constexpr unsigned char name[] = {...};` with `bytes`, sixteen to a line.
[[nodiscard]] std::string byte_array(std::string_view name, std::string_view bytes);

}  // namespace Tesselink::Tools
