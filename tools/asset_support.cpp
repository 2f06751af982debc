/*
 * Supports tools that draw with cairo and store the result as files or source code. A picture goes
 * from the cairo surface through encode_png into a string, which write_file saves or byte_array
 * turns into C++ text. pin_font has to run before the first text is drawn, because fontconfig
 * reads its environment variable when it loads its configuration.
 */
#include "tools/asset_support.h"

#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace Tesselink::Tools {
namespace {

constexpr const char* kFontDir = "/usr/share/fonts/truetype/wqy";

// cairo hands over the PNG in pieces, in order; `closure` is the string that encode_png passed in.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

void pin_font(const std::filesystem::path& dir) {
    // fontconfig reads a relative FONTCONFIG_FILE against its own folder.
    std::error_code error;
    const std::filesystem::path root = std::filesystem::absolute(dir, error);
    const std::filesystem::path conf = root / "fonts.conf";
    std::ostringstream text;
    text << "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" << kFontDir << "</dir>\n  <cachedir>"
         << (root / "font-cache").string() << "</cachedir>\n</fontconfig>\n";
    // The variable is set only once the file is written; otherwise fontconfig keeps the
    // configuration it would have used anyway.
    if (write_file(conf, text.str())) setenv("FONTCONFIG_FILE", conf.c_str(), 1);
}

bool read_file(const std::filesystem::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return static_cast<bool>(in) || in.eof();
}

bool write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool encode_png(cairo_surface_t* surface, std::string& png) {
    // Finishes pending drawing first. When encoding fails midway, `png` may hold the pieces
    // received so far.
    cairo_surface_flush(surface);
    png.clear();
    return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
           cairo_surface_write_to_png_stream(surface, append_png, &png) == CAIRO_STATUS_SUCCESS;
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    // Starts without a current point, so no line is drawn from an earlier shape. The straight
    // edges come from cairo_arc, which joins each corner to the end of the one before.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

std::string byte_array(std::string_view name, std::string_view bytes) {
    std::string out = "constexpr unsigned char " + std::string(name) + "[] = {";
    // A byte takes at most five characters, as in " 255,".
    out.reserve(out.size() + bytes.size() * 5);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += i % 16 == 0 ? "\n    " : " ";
        // The inner cast keeps bytes from 128 up positive where char is signed: 0xFF becomes 255,
        // not 4294967295.
        out += std::to_string(static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
        out += ',';
    }
    out += "\n};\n";
    return out;
}

}  // namespace Tesselink::Tools
