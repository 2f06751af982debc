// Build-time artwork of the built-in icons: draws the page-arrow, 繁 and
// full-width strips with cairo (pango and WenQuanYi for the character), and
// writes them with the SVG sources as constant data of one C++ source file.
//
//   tesselink-skin-icon-assets --svg-dir DIR --png-dir DIR --out-cpp FILE
//
// The font is pinned through FONTCONFIG_FILE, so the strips are the same bytes
// on every machine that has the same WenQuanYi file.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/asset_support.h"

namespace {

namespace fs = std::filesystem;
using Tesselink::Tools::read_file;
using Tesselink::Tools::rounded_rect;
using Tesselink::Tools::write_file;

// Components run from 0 to 1, as cairo takes them.
struct Rgba {
    double r, g, b, a;
};

Rgba hex(std::uint32_t rgb, double alpha = 1.0) {
    // 0x6AA3F3 splits into 106, 163 and 243, giving about 0.416, 0.639 and 0.953.
    return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha};
}

void set_colour(cairo_t* cr, Rgba c) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

// One strip of equal frames side by side; `draw` paints frame i into a context
// whose origin is the frame's top-left corner.
struct Strip {
    // Serves both as the PNG's file name without its extension and as the icon's key in the
    // generated table.
    std::string name;
    int frame_width;
    int height;
    int frames;
    std::function<void(cairo_t*, int)> draw;
};

// A page arrow in a 12 × 20 frame; `next` points right.
void draw_arrow(cairo_t* cr, bool next, Rgba colour) {
    // The two directions mirror each other about x = 6, the middle of the frame: the tip is at 7.5
    // for next and at 4.5 otherwise. The height from 6 to 14 is centred on 10.
    const double x0 = next ? 4.5 : 7.5;
    const double x1 = next ? 7.5 : 4.5;
    cairo_move_to(cr, x0, 6.0);
    cairo_line_to(cr, x1, 10.0);
    cairo_line_to(cr, x0, 14.0);
    cairo_set_line_width(cr, 1.6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    set_colour(cr, colour);
    cairo_stroke(cr);
}

// The hover and pressed backplates of a toolbar frame.
void draw_backplate(cairo_t* cr, int frame, double w, double h, double scale) {
    // Frame 0 is the normal state and has no plate.
    if (frame == 0) {
        return;
    }
    // The plate is inset by one unit on each side, so a 22 × 24 frame gets 20 × 22 and the doubled
    // frame 40 × 44.
    rounded_rect(cr, 1.0 * scale, 1.0 * scale, w - 2.0 * scale, h - 2.0 * scale, 4.0 * scale);
    set_colour(cr, hex(0x6AA3F3, frame == 1 ? 0.14 : 0.26));
    cairo_fill(cr);
}

Rgba toolbar_glyph_colour(int frame) {
    // Only the pressed frame changes the glyph's colour; a hovered one differs from the normal one
    // by its plate alone.
    return frame == 2 ? hex(0x4A86E0) : hex(0x6AA3F3);
}

void draw_fan(cairo_t* cr, int frame, double scale) {
    const double w = 22.0 * scale;
    const double h = 24.0 * scale;
    draw_backplate(cr, frame, w, h, scale);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("WenQuanYi Micro Hei");
    // An absolute size is in device units, not points, so the glyph does not depend on a screen
    // resolution setting.
    pango_font_description_set_absolute_size(font, 15.0 * scale * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    // The layout keeps its own copy of the description, so this one can be freed here.
    pango_font_description_free(font);
    pango_layout_set_text(layout, "繁", -1);
    PangoRectangle ink{};
    pango_layout_get_pixel_extents(layout, &ink, nullptr);
    // Centres the visible ink rather than the line box. The layout's origin is not where its ink
    // starts, so ink.x and ink.y are taken off: with a width of 22, ink 14 wide and ink.x 1, the
    // origin is 3 and the ink spans 4 to 18. Rounding keeps the origin on whole pixels.
    cairo_move_to(cr, std::round((w - ink.width) / 2.0 - ink.x),
                  std::round((h - ink.height) / 2.0 - ink.y));
    set_colour(cr, toolbar_glyph_colour(frame));
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

void draw_full(cairo_t* cr, int frame) {
    // This icon exists only at the doubled size, so the plate gets scale 2 and the circle's
    // measures are written out for a 44 × 48 frame.
    draw_backplate(cr, frame, 44.0, 48.0, 2.0);
    cairo_arc(cr, 22.0, 24.0, 14.0, 0, 2 * M_PI);
    set_colour(cr, toolbar_glyph_colour(frame));
    cairo_fill(cr);
}

std::vector<Strip> strips() {
    // Same order of states as the dark set below.
    const Rgba light[4] = {hex(0x6E6E73), hex(0x3B78DD), hex(0x2A5DB0), hex(0xC8C8CC)};
    // Normal, hovered, pressed and, last, the arrow of a page that does not
    // exist: a dim neutral tone on either surface.
    const Rgba dark[4] = {hex(0xB8BCC6), hex(0x6AA3F3), hex(0x4A86E0), hex(0x55585F)};
    std::vector<Strip> out;
    for (const bool next : {true, false}) {
        const std::string dir = next ? "down" : "up";
        out.push_back({"candidate_page_" + dir + "_dark", 12, 20, 4,
                       [next, dark](cairo_t* cr, int i) { draw_arrow(cr, next, dark[i]); }});
        out.push_back({"candidate_page_" + dir + "_light", 12, 20, 4,
                       [next, light](cairo_t* cr, int i) { draw_arrow(cr, next, light[i]); }});
    }
    // Both sizes are drawn by the same code at their own scale, so the larger one is not an
    // enlarged bitmap. Toolbar strips have three frames, without the arrows' fourth.
    out.push_back({"toolbar_fan", 22, 24, 3, [](cairo_t* cr, int i) { draw_fan(cr, i, 1.0); }});
    out.push_back(
        {"toolbar_fan_highres", 44, 48, 3, [](cairo_t* cr, int i) { draw_fan(cr, i, 2.0); }});
    out.push_back({"toolbar_full", 44, 48, 3, [](cairo_t* cr, int i) { draw_full(cr, i); }});
    return out;
}

bool render(const Strip& strip, std::string& png) {
    cairo_surface_t* surface = cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, strip.frame_width * strip.frames, strip.height);
    cairo_t* cr = cairo_create(surface);
    for (int i = 0; i < strip.frames; ++i) {
        cairo_save(cr);
        // Frame 2 of a strip with frames 12 wide starts at x = 24. The clip keeps a drawing out of
        // its neighbours, and the restore undoes clip, offset and colour before the next frame.
        cairo_translate(cr, strip.frame_width * i, 0);
        cairo_rectangle(cr, 0, 0, strip.frame_width, strip.height);
        cairo_clip(cr);
        strip.draw(cr, i);
        cairo_restore(cr);
    }
    // A cairo context keeps its first error, so one test after the loop covers all the frames. It
    // has to be read before the context is destroyed.
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    const bool written = drawn && Tesselink::Tools::encode_png(surface, png);
    cairo_surface_destroy(surface);
    return written;
}

std::string source_file(const std::map<std::string, std::string>& icons) {
    std::ostringstream out;
    out << "// Generated by tesselink-skin-icon-assets from skin/icons and its drawn strips.\n"
           "#include \"skin/builtin_icon_data.h\"\n\n"
           "namespace Tesselink::Linux {\nnamespace {\n";
    // Both loops walk the same map, so icon N in the second is the array written as N in the
    // first. The map sorts by name, which makes the output independent of the order in which the
    // directory lists its files.
    int index = 0;
    for (const auto& [name, bytes] : icons) {
        out << Tesselink::Tools::byte_array("icon" + std::to_string(index++), bytes);
    }
    out << "constexpr BuiltinIconData table[] = {\n";
    index = 0;
    for (const auto& [name, bytes] : icons) {
        out << "    {\"" << name << "\", icon" << index << ", sizeof icon" << index << "},\n";
        ++index;
    }
    out << "};\n}  // namespace\n\n"
           "std::span<const BuiltinIconData> builtin_icon_data() { return table; }\n\n"
           "}  // namespace Tesselink::Linux\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, fs::path> options;
    for (int i = 1; i + 1 < argc; i += 2) {
        options[argv[i]] = argv[i + 1];
    }
    // The program name plus whole pairs makes argc odd, 7 for the three options; an even count
    // means an option without its value, which the loop above leaves out.
    if (argc % 2 != 1 || !options.contains("--svg-dir") || !options.contains("--png-dir") ||
        !options.contains("--out-cpp")) {
        std::fprintf(stderr, "usage: %s --svg-dir DIR --png-dir DIR --out-cpp FILE\n", argv[0]);
        return 2;
    }
    const fs::path png_dir = options["--png-dir"];
    std::error_code error;
    fs::create_directories(png_dir, error);
    // Has to come before the first text is laid out, because fontconfig reads FONTCONFIG_FILE when
    // it loads its configuration.
    Tesselink::Tools::pin_font(png_dir);

    std::map<std::string, std::string> icons;
    // If the directory cannot be opened, the loop runs zero times and error stays set until the
    // test before the source is written.
    for (const auto& entry : fs::directory_iterator(options["--svg-dir"], error)) {
        if (entry.path().extension() != ".svg") {
            continue;
        }
        std::string text;
        // The text must begin with the tag itself, so an XML declaration or a byte order mark in
        // front of it is refused.
        if (!read_file(entry.path(), text) || !text.starts_with("<svg")) {
            std::fprintf(stderr, "skin icon assets: unreadable SVG %s\n", entry.path().c_str());
            return 1;
        }
        icons[entry.path().stem().string()] = std::move(text);
    }
    for (const Strip& strip : strips()) {
        std::string png;
        if (!render(strip, png) || !write_file(png_dir / (strip.name + ".png"), png)) {
            std::fprintf(stderr, "skin icon assets: cannot draw %s\n", strip.name.c_str());
            return 1;
        }
        // Moved only after the file is written, so the PNG on disk and the embedded bytes are the
        // same. A strip replaces an SVG with the same stem.
        icons[strip.name] = std::move(png);
    }
    // error is tested first, so no source is written when the SVG directory could not be read.
    if (error || !write_file(options["--out-cpp"], source_file(icons))) {
        std::fprintf(stderr, "skin icon assets: cannot write the icon source\n");
        return 1;
    }
    return 0;
}
