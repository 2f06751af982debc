// Build-time artwork of the built-in default skin: the embedded theme archive
// (theme.json and the 41 resources of each appearance, images drawn with cairo
// and pango, in a stored ZIP with fixed timestamps) and the two ready-made menu
// preview pictures, written as constant data of one C++ source file.
//
//   tesselink-skin-theme-assets --work-dir DIR --out-cpp FILE
//
// DIR receives the archive and the pictures as files too. The font is pinned
// through FONTCONFIG_FILE, so the bytes are the same on every machine that has
// the same WenQuanYi file.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/asset_support.h"
#include "tools/skin_theme_records.h"

namespace {

namespace fs = std::filesystem;
using namespace Tesselink::Tools;

// Both text helpers ask for this family by name. main calls pin_font before the first picture, so
// that the lookup already runs under the pinned configuration.
constexpr char kFontFamily[] = "WenQuanYi Micro Hei";

// The colours of one appearance; the palette of resource 95 and the artwork
// both come from here.
struct Palette {
    // The folder of this appearance inside the archive; it has to equal the value that
    // theme_manifest lists under "variants".
    const char* folder;
    std::uint32_t surface;
    std::uint32_t border;
    std::uint32_t divider;
    std::uint32_t preedit;
    std::uint32_t body;
    std::uint32_t selected;
    std::uint32_t cursor;
    std::uint32_t toolbar_surface;
    std::uint32_t glyph;
    std::uint32_t selection;  // the plate behind the selected candidate
};

// Initialised by position, in the order of the fields above: a field inserted in the middle would
// shift the colours behind it without a compile error, as they share one type. Colours are
// 0xRRGGBB.
constexpr Palette kLight{"light",  0xFFFFFF, 0xC6CEDE, 0xE3EAF1, 0x3B78DD, 0x3B78DD,
                         0xEA3323, 0xEA3323, 0xF9F9FB, 0x6AA3F3, 0xE8F0FC};
constexpr Palette kDark{"dark",   0x2C2C2E, 0x545458, 0x3A3A3C, 0x6AA3F3, 0xA1A1A6,
                        0x6AA3F3, 0xFFFFFF, 0x2C2C2E, 0x6AA3F3, 0x3A3F4A};

// Splits 0xRRGGBB into cairo's 0 to 1 channels: 0x3B78DD becomes 59/255, 120/255 and 221/255.
void set_rgb(cairo_t* cr, std::uint32_t rgb, double alpha = 1.0) {
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                          (rgb & 0xFF) / 255.0, alpha);
}

// '#', six digits and the terminator fill the eight bytes exactly; the mask keeps a value with
// high bits set from needing more digits.
std::string hex(std::uint32_t rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", rgb & 0xFFFFFFu);
    return text;
}

// Draws into a new surface of the format and returns its PNG; empty on failure.
std::string picture(cairo_format_t format, int width, int height,
                    const std::function<void(cairo_t*)>& draw) {
    cairo_surface_t* surface = cairo_image_surface_create(format, width, height);
    cairo_t* cr = cairo_create(surface);
    draw(cr);
    // One check after drawing is enough, because a cairo context keeps its first error and ignores
    // later calls. A surface that could not be created shows up here too, through the context made
    // on it.
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    std::string png;
    const bool encoded = drawn && encode_png(surface, png);
    cairo_surface_destroy(surface);
    return encoded ? png : std::string();
}

// A new ARGB32 surface is fully transparent, so whatever `draw` leaves untouched, such as the area
// outside rounded corners, stays see-through.
std::string image(int width, int height, const std::function<void(cairo_t*)>& draw) {
    return picture(CAIRO_FORMAT_ARGB32, width, height, draw);
}

// Text centred on (cx, cy) by its ink extents.
void centred_text(cairo_t* cr, const char* text, double pixels, double cx, double cy) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string(kFontFamily);
    // An absolute size is in device units times PANGO_SCALE, so the text does not change with the
    // resolution set for the font map, as a size in points would.
    pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, text, -1);
    PangoRectangle ink{};
    pango_layout_get_pixel_extents(layout, &ink, nullptr);
    // ink.x and ink.y are the offsets of the visible shape from the layout's origin, so they are
    // taken off as well. With cx = 10 and ink 13 wide starting at 1, the origin is 10 - 6.5 - 1 =
    // 2.5, rounded to 3; whole pixels keep the glyph's edges crisp.
    cairo_move_to(cr, std::round(cx - ink.width / 2.0 - ink.x),
                  std::round(cy - ink.height / 2.0 - ink.y));
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

// Text from (x, baseline-free top y); returns its logical width.
double text_at(cairo_t* cr, const char* text, double pixels, double x, double y) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string(kFontFamily);
    pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, text, -1);
    int width = 0;
    int height = 0;
    // The logical width counts the advance, including the space around the glyphs that an ink
    // width leaves out, so draw_sample_window can add it up to place the next candidate.
    pango_layout_get_pixel_size(layout, &width, &height);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    return width;
}

// A window background: surface, one-pixel border, rounded corners.
std::string window_image(const Palette& p, int width, int height, std::uint32_t surface,
                         double radius) {
    return image(width, height, [&](cairo_t* cr) {
        // A one-pixel stroke reaches half a pixel to either side of its path. Inset by 0.5, the
        // path of a 120 wide window runs from 0.5 to 119.5 and its border fills the outermost
        // pixels instead of blurring over two or being cut off.
        rounded_rect(cr, 0.5, 0.5, width - 1.0, height - 1.0, radius);
        set_rgb(cr, surface);
        // The path is kept for the border, which is drawn second so that it covers the edge of the
        // fill.
        cairo_fill_preserve(cr);
        set_rgb(cr, p.border);
        cairo_set_line_width(cr, 1.0);
        cairo_stroke(cr);
    });
}

std::string arrow_image(const Palette& p, bool next) {
    // Drawn at twice the 6 × 10 that page_buttons records for it. The next arrow runs (4.5, 6),
    // (7.5, 10), (4.5, 14) and points right; swapping the two x values mirrors it about x = 6 for
    // the previous page.
    return image(12, 20, [&](cairo_t* cr) {
        const double x0 = next ? 4.5 : 7.5;
        const double x1 = next ? 7.5 : 4.5;
        cairo_move_to(cr, x0, 6.0);
        cairo_line_to(cr, x1, 10.0);
        cairo_line_to(cr, x0, 14.0);
        cairo_set_line_width(cr, 1.6);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        set_rgb(cr, p.body);
        cairo_stroke(cr);
    });
}

// These settings stay in the context until they are changed, so a glyph that mixes fills and
// strokes sets them once; fills ignore them.
void stroke_style(cairo_t* cr, double width) {
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
}

// A comma: a dot with a tail curling down to the left.
void draw_comma(cairo_t* cr, double cx, double cy, double r) {
    // Filling empties the path, so the tail starts afresh on the right edge of the dot. Its tip
    // lies at (cx - 0.8r, cy + 2.8r): for the comma at (6, 6.5) with r = 2.3 that is about (4.2,
    // 12.9), which the caller has to leave room for.
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_move_to(cr, cx + r, cy);
    cairo_curve_to(cr, cx + r, cy + 1.6 * r, cx, cy + 2.4 * r, cx - 0.8 * r, cy + 2.8 * r);
    cairo_curve_to(cr, cx - 0.2 * r, cy + 2 * r, cx, cy + 1.2 * r, cx, cy + r);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// The toolbar item glyphs, 20 × 20 in the glyph colour, by resource number.
void draw_glyph(cairo_t* cr, int number) {
    // The caller sets the colour beforehand. A number without a case draws nothing, and the result
    // is a valid transparent PNG that raises no error, so a number added to kGlyphImages needs its
    // case here.
    switch (number) {
        case 62:
            centred_text(cr, "中", 15, 10, 10);
            break;
        case 63:
            centred_text(cr, "En", 12, 10, 10);
            break;
        case 64:  // crescent: a disc with an offset disc cut away
            cairo_arc(cr, 10, 10, 7, 0, 2 * M_PI);
            cairo_fill(cr);
            // CLEAR erases to transparent inside the path, so the toolbar behind shows through the
            // cut. OVER is restored afterwards, or any later drawing on this context would erase
            // as well.
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_arc(cr, 13.5, 7.5, 6, 0, 2 * M_PI);
            cairo_fill(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            break;
        case 65:
        // 882 is the "fullWidth" glyph named in toolbar_customization and shares the disc of 65.
        case 882:
            cairo_arc(cr, 10, 10, 7, 0, 2 * M_PI);
            cairo_fill(cr);
            break;
        case 66:  // full-width comma above left, hollow full stop below right
            draw_comma(cr, 6, 6.5, 2.3);
            stroke_style(cr, 1.4);
            cairo_arc(cr, 14, 14, 2.6, 0, 2 * M_PI);
            cairo_stroke(cr);
            break;
        case 67:  // the same, smaller, with a solid dot
            draw_comma(cr, 6.5, 7.5, 1.7);
            cairo_arc(cr, 13.5, 13.5, 1.7, 0, 2 * M_PI);
            cairo_fill(cr);
            break;
        case 68:  // keyboard
            stroke_style(cr, 1.4);
            rounded_rect(cr, 2.5, 5.5, 15, 10, 2);
            cairo_stroke(cr);
            // The keys start at x = 5, 8, 11 and 14 and at y = 8 and 11. They gather in one path
            // with the space bar below, which begins at 12.6, where the second row ends (11 +
            // 1.6), and a single fill paints them all.
            for (int row = 0; row < 2; ++row) {
                for (int key = 0; key < 4; ++key) {
                    cairo_rectangle(cr, 5 + 3 * key, 8 + 3 * row, 1.6, 1.6);
                }
            }
            cairo_rectangle(cr, 7, 12.6, 6, 1.4);
            cairo_fill(cr);
            break;
        case 69:  // shirt
            stroke_style(cr, 1.4);
            cairo_move_to(cr, 7, 3.5);
            cairo_line_to(cr, 2.5, 6.5);
            cairo_line_to(cr, 4.5, 10);
            cairo_line_to(cr, 6, 9.2);
            cairo_line_to(cr, 6, 16.5);
            cairo_line_to(cr, 14, 16.5);
            cairo_line_to(cr, 14, 9.2);
            cairo_line_to(cr, 15.5, 10);
            cairo_line_to(cr, 17.5, 6.5);
            cairo_line_to(cr, 13, 3.5);
            // The collar: both control points lie at y = 5.5, so the curve back to the left
            // shoulder sags from 3.5 to 5 in the middle.
            cairo_curve_to(cr, 12, 5.5, 8, 5.5, 7, 3.5);
            cairo_close_path(cr);
            cairo_stroke(cr);
            break;
        case 72:  // symbols: a face
            stroke_style(cr, 1.4);
            cairo_arc(cr, 10, 10, 7, 0, 2 * M_PI);
            cairo_stroke(cr);
            cairo_arc(cr, 7.5, 8.5, 1, 0, 2 * M_PI);
            cairo_fill(cr);
            cairo_arc(cr, 12.5, 8.5, 1, 0, 2 * M_PI);
            cairo_fill(cr);
            // With y pointing down, angles grow clockwise on the picture, so 0.2π to 0.8π is the
            // lower part of the circle: a smile.
            cairo_arc(cr, 10, 11, 3.5, 0.2 * M_PI, 0.8 * M_PI);
            cairo_stroke(cr);
            break;
        case 73:  // search
            stroke_style(cr, 1.6);
            cairo_arc(cr, 8.5, 8.5, 5, 0, 2 * M_PI);
            cairo_stroke(cr);
            // The rim meets the diagonal at 8.5 + 5 × 0.707, about 12.04, so the handle begins
            // right at the lens.
            cairo_move_to(cr, 12.2, 12.2);
            cairo_line_to(cr, 16.5, 16.5);
            cairo_stroke(cr);
            break;
        case 75:
            centred_text(cr, "双", 15, 10, 10);
            break;
        case 76:
            centred_text(cr, "全", 15, 10, 10);
            break;
        case 77:
            centred_text(cr, "简", 15, 10, 10);
            break;
        case 78:
            centred_text(cr, "繁", 15, 10, 10);
            break;
        case 79:  // toolbox: a gear
            stroke_style(cr, 1.4);
            // Eight teeth, 45 degrees apart, run from radius 5 to 7.5. Each move_to starts a
            // separate line, so one stroke draws them all without joining them, and the ring of
            // radius 5 then covers their inner ends.
            for (int tooth = 0; tooth < 8; ++tooth) {
                const double a = tooth * M_PI / 4;
                cairo_move_to(cr, 10 + 5 * std::cos(a), 10 + 5 * std::sin(a));
                cairo_line_to(cr, 10 + 7.5 * std::cos(a), 10 + 7.5 * std::sin(a));
            }
            cairo_stroke(cr);
            cairo_arc(cr, 10, 10, 5, 0, 2 * M_PI);
            cairo_stroke(cr);
            cairo_arc(cr, 10, 10, 2, 0, 2 * M_PI);
            cairo_fill(cr);
            break;
        case 80:  // account: a person
            cairo_arc(cr, 10, 7, 3.2, 0, 2 * M_PI);
            cairo_fill(cr);
            // The upper half of a circle, from y = 11.5 down to its flat edge at 18; the fill
            // closes the open arc by itself.
            cairo_arc(cr, 10, 18, 6.5, M_PI, 2 * M_PI);
            cairo_fill(cr);
            break;
        case 81:  // voice: a microphone
            stroke_style(cr, 1.4);
            rounded_rect(cr, 7.5, 2.5, 5, 9, 2.5);
            cairo_fill(cr);
            // The lower half of a circle that cradles the body; its lowest point is 9 + 5 = 14,
            // where the stem starts.
            cairo_arc(cr, 10, 9, 5, 0, M_PI);
            cairo_stroke(cr);
            cairo_move_to(cr, 10, 14);
            cairo_line_to(cr, 10, 17.5);
            cairo_stroke(cr);
            break;
        case 883:
            centred_text(cr, "五", 15, 10, 10);
            break;
        default:
            break;
    }
}

// The colour is set first because draw_glyph relies on the current source for its text, fills and
// strokes alike.
std::string glyph_image(const Palette& p, int number) {
    return image(20, 20, [&](cairo_t* cr) {
        set_rgb(cr, p.glyph);
        draw_glyph(cr, number);
    });
}

// 81, 882 and 883 belong to no button of toolbar_buttons; toolbar_customization refers to them by
// number. The 19 images here, the 12 other pictures and the 10 data records make up the 41
// resources.
constexpr int kGlyphImages[] = {62, 63, 64, 65, 66, 67, 68, 69,  72, 73,
                                75, 76, 77, 78, 79, 80, 81, 882, 883};

// The toolbar: widget codes 38 to 48 (inputMode … toolbox) and their state images.
std::vector<StatusBarButton> toolbar_buttons() {
    // The row decides both the widget code and the place on the toolbar, so moving a row changes
    // what its button is. 0 fills the slots that have no image.
    const std::uint32_t images[11][3] = {
        {62, 63, 0},  // inputMode: 中, En
        {64, 65, 0},  // halfFull
        {66, 67, 0},  // punctuation
        {68, 0, 0},   // softKeyboard
        {80, 0, 0},   // account
        {69, 0, 0},   // skinManager
        {72, 0, 0},   // symbol
        {73, 0, 0},   // search
        {76, 75, 0},  // doublePinyin: 全, 双
        {77, 78, 0},  // simplifiedTraditional
        {79, 0, 0},   // toolbox
    };
    std::vector<StatusBarButton> buttons;
    for (int i = 0; i < 11; ++i) {
        StatusBarButton button;
        button.code = static_cast<std::uint16_t>(38 + i);
        // 27 is the button width 20 plus a gap of 7. The last button starts at 6 + 27 × 10 = 276
        // and ends at 296; the same margin of 6 gives the 302 that the status bar and its image 61
        // are wide.
        button.x = static_cast<std::int16_t>(6 + 27 * i);
        button.y = 6;
        button.width = 20;
        button.height = 20;
        for (int k = 0; k < 3; ++k) button.images[k] = images[i][k];
        buttons.push_back(button);
    }
    return buttons;
}

// Colours for the binary layouts pass through windows_colour here and in the headers, while the
// JSON takes them from hex; a raw palette value does not belong in a layout record.
Font text_font(std::uint32_t rgb) {
    return {"微软雅黑", "Arial", 18, 18, windows_colour(rgb)};
}

Slices window_slices(std::uint16_t left, std::uint16_t top, std::uint16_t right,
                     std::uint16_t bottom) {
    Slices s;
    s.mode = 1;
    // The slices of 8 are larger than the corner radius of 6 of the window images these layouts
    // use, so the rounded corners lie wholly within the corner slices and are not stretched.
    s.slice_top = s.slice_bottom = s.slice_left = s.slice_right = 8;
    s.margin_left = left;
    s.margin_top = top;
    s.margin_right = right;
    s.margin_bottom = bottom;
    return s;
}

// Previous-page (id 1) and next-page (id 0) buttons on images 16 and 17.
std::vector<Element> page_buttons(std::int32_t placement, std::int16_t prev_x,
                                  std::int16_t next_x) {
    // Placement and offsets go together: callers pass 12 and 26 with placement 6 for vertical
    // windows, but 31 and 17 with placement 8 for horizontal ones. Either way the buttons stand 14
    // apart.
    return {{1, 13, button_element({placement, prev_x, 23, 6, 10}, 16, "prev")},
            {0, 13, button_element({placement, next_x, 23, 6, 10}, 17, "next")}};
}

// The text margins place the composition and the candidates inside the
// window image, clear of its border and of the page buttons, as the default
// skin draws them.
std::string candidate_layout(const Palette& p, bool vertical) {
    LayoutHeader header;
    // The same four margins return in text_short below in another order: 11, 7, 60, 27 here are 7,
    // 27, 11, 60 there. Change both, or the candidates no longer fit the space the window image
    // reserves for them.
    header.image = vertical ? window_slices(11, 7, 60, 27) : window_slices(11, 7, 35, 10);
    header.cursor_colour = windows_colour(p.cursor);
    header.selected_text_colour = windows_colour(p.selected);
    header.selected_label_colour = windows_colour(p.selected);
    // Must name the window picture that appearance_resources draws for this layout: 10, taller
    // than wide, or 9, wider than tall.
    header.background_id = vertical ? 10 : 9;
    std::vector<Element> elements = {
        {3, 7,
         vertical ? text_long({0, 14, 7, 200, 24}, 7, 2, 14, 80, text_font(p.preedit))
                  : text_long({0, 14, 5, 200, 24}, 5, 4, 14, 70, text_font(p.preedit))},
        {4, 8,
         vertical ? text_short(7, 27, 11, 60, text_font(p.body))
                  : text_short(7, 10, 11, 35, text_font(p.body))},
        {5, 6, font_record(text_font(p.body)) + le32(0)},
    };
    const auto buttons = vertical ? page_buttons(6, 12, 26) : page_buttons(8, 31, 17);
    elements.insert(elements.end(), buttons.begin(), buttons.end());
    return layout_resource(header, elements);
}

// Split windows: composition panel and candidates window on their own images.
std::string split_layout(const Palette& p, std::uint32_t panel, std::uint32_t window,
                         bool vertical) {
    // `panel` and `window` are resource numbers, which have to exist as pictures in the same
    // appearance. The panels are shared: 11 serves layouts 2 and 4, and 13 serves layouts 3 and
    // 86, so redrawing one changes two layouts.
    SplitHeader header;
    header.panel_image = window_slices(14, 5, 14, 4);
    header.window_image = vertical ? window_slices(11, 7, 11, 27) : window_slices(11, 7, 35, 7);
    header.cursor_colour = windows_colour(p.cursor);
    header.panel_image_id = panel;
    header.selected_text_colour = windows_colour(p.selected);
    header.selected_label_colour = windows_colour(p.selected);
    header.window_image_id = window;
    const std::vector<Element> composition = {
        {3, 7, text_long({0, 14, 5, 200, 24}, 5, 4, 14, 14, text_font(p.preedit))}};
    std::vector<Element> candidates = {{4, 8,
                                        vertical ? text_short(7, 27, 11, 11, text_font(p.body))
                                                 : text_short(7, 7, 11, 35, text_font(p.body))}};
    // The page buttons belong to the candidates window, not to the composition panel.
    const auto buttons = vertical ? page_buttons(6, 12, 26) : page_buttons(8, 31, 17);
    candidates.insert(candidates.end(), buttons.begin(), buttons.end());
    return split_resource(header, composition, candidates);
}

// The selection plate: an opaque colour, stored 0xAABBGGRR, then 44 bytes of 0.
std::string selection_record(const Palette& p) {
    const std::uint32_t rgb = p.selection;
    // Swaps red and blue and sets full alpha: 0xE8F0FC becomes 0xFFFCF0E8. The green byte keeps
    // its place and needs no shift. With the zeros the record is 48 bytes long.
    const std::uint32_t abgr =
        0xFF000000u | (rgb & 0xFFu) << 16 | (rgb & 0xFF00u) | (rgb >> 16 & 0xFFu);
    return le32(abgr) + std::string(44, '\0');
}

// The text is joined without any escaping, which holds because the inserted values are colours
// from hex. "selectedBackground" is written as a constant with zero alpha; the plate colour goes
// into record 93 instead.
std::string candidate_style(const Palette& p) {
    return "{\"schema\":\"tesselink.candidate_style.v1\",\"ordinaryLabelColor\":\"" + hex(p.body) +
           "\",\"defaultPalette\":{\"surface\":\"" + hex(p.surface) + "\",\"border\":\"" +
           hex(p.border) + "\",\"divider\":\"" + hex(p.divider) + "\",\"preedit\":\"" +
           hex(p.preedit) + "\",\"body\":\"" + hex(p.body) + "\",\"selected\":\"" +
           hex(p.selected) + "\",\"cursor\":\"" + hex(p.cursor) +
           "\",\"selectedBackground\":\"#00000000\",\"toolbarSurface\":\"" +
           hex(p.toolbar_surface) + "\",\"toolbarGlyph\":\"" + hex(p.glyph) + "\"}}";
}

std::string toolbar_customization() {
    // Button size 20, margin 6 and gap 7 repeat the numbers that toolbar_buttons is built on; keep
    // them equal so that both descriptions of the toolbar space the buttons alike.
    const auto strip = [](int resource, int width, int height) {
        return "{\"resourceId\":" + std::to_string(resource) +
               ",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
               ",\"buttonWidth\":20,\"buttonHeight\":20,\"left\":6,\"right\":6,\"top\":6,"
               "\"bottom\":6,\"gap\":7}";
    };
    // Every entry of "defaultItems" also stands in "allowedItems", and the numbers under "glyphs"
    // have to be images that kGlyphImages draws.
    return "{\"schema\":\"tesselink.toolbar-customization\",\"version\":2,\"editable\":true,"
           "\"allowLayout\":true,\"allowColor\":true,\"allowedItems\":[0,1,2,4,5,6,7,8,9,10],"
           "\"defaultItems\":[0,1,2,9,10],\"layout\":\"strip\",\"horizontal\":" +
           strip(61, 224, 32) + ",\"vertical\":" + strip(886, 32, 224) +
           ",\"glyphs\":{\"voice\":81,\"fullWidth\":882,\"wubi\":883}}";
}

std::string resource_name(const Palette& p, int number, bool png) {
    char name[32];
    // Numbers are padded to three digits: 6 gives "light/resource_006.data", while 882 is written
    // as it is.
    std::snprintf(name, sizeof name, "%s/resource_%03d.%s", p.folder, number, png ? "png" : "data");
    return name;
}

// The 41 resources of one appearance, by number.
std::map<int, std::pair<bool, std::string>> appearance_resources(const Palette& p) {
    // The map keeps the resources sorted by number, so their order in the archive is the same for
    // every build. A number used twice would silently replace the earlier entry.
    std::map<int, std::pair<bool, std::string>> out;  // number -> (png, bytes)
    const auto data = [&out](int n, std::string bytes) { out[n] = {false, std::move(bytes)}; };
    const auto png = [&out](int n, std::string bytes) { out[n] = {true, std::move(bytes)}; };
    data(0, candidate_layout(p, false));
    data(1, candidate_layout(p, true));
    data(2, split_layout(p, 11, 12, false));
    data(3, split_layout(p, 13, 14, true));
    data(4, split_layout(p, 11, 15, false));
    data(86, split_layout(p, 13, 87, true));
    // 302 × 32 has to match picture 61 below and the extent of the buttons.
    data(6, status_bar_resource(302, 32, 61, toolbar_buttons()));
    data(93, selection_record(p));
    data(95, candidate_style(p));
    data(901, toolbar_customization());

    // The shortest side of any window picture here is 32, which leaves 16 pixels to stretch
    // between two slices of 8.
    png(9, window_image(p, 120, 56, p.surface, 6));
    png(10, window_image(p, 96, 160, p.surface, 6));
    png(11, window_image(p, 120, 32, p.surface, 6));
    png(12, window_image(p, 120, 44, p.surface, 6));
    png(13, window_image(p, 96, 32, p.surface, 6));
    png(14, window_image(p, 96, 160, p.surface, 6));
    png(15, window_image(p, 200, 40, p.surface, 6));
    png(16, arrow_image(p, false));
    png(17, arrow_image(p, true));
    png(87, window_image(p, 48, 200, p.surface, 6));
    png(61, window_image(p, 302, 32, p.toolbar_surface, 8));
    png(886, window_image(p, 32, 224, p.toolbar_surface, 8));
    for (const int n : kGlyphImages) png(n, glyph_image(p, n));
    return out;
}

// The dates and the revision are constants rather than taken from the clock, so the archive does
// not change from one build to the next. The values under "variants" are the folder names of
// kLight and kDark.
std::string theme_manifest() {
    return "{\"schema\":\"tesselink.skin-theme\",\"version\":2,"
           "\"guid\":\"6DE56851446D52CDA1559DBF4A7D3397\",\"name\":\"Tesselink默认皮肤\","
           "\"author\":\"Tesselink输入法\",\"createDate\":\"2026-10-11\",\"revision\":3,"
           "\"updateDate\":\"2026-10-13\",\"description\":\"默认皮肤；浅色与深色外观。\","
           "\"variants\":{\"light\":\"light\",\"dark\":\"dark\"}}";
}

// Empty when any image could not be drawn.
std::string theme_archive() {
    std::vector<ZipFile> files = {{"theme.json", theme_manifest()}};
    for (const Palette* p : {&kLight, &kDark}) {
        // The loop owns the returned map for its whole run, so the bytes can be moved out of it
        // instead of copied.
        for (auto& [number, resource] : appearance_resources(*p)) {
            // One failed picture gives up the whole archive: an empty result is the sign of
            // failure that main tests for, and no archive with a gap is built.
            if (resource.second.empty()) return {};
            files.push_back(
                {resource_name(*p, number, resource.first), std::move(resource.second)});
        }
    }
    return stored_zip(files);
}

// A sample candidate window: the preedit above four candidates, the first one
// selected, and a next-page arrow; `px` is the text size, the rest follows it.
struct SampleColours {
    std::uint32_t surface;
    // Applies to the surface alone; border and text are drawn opaque, so they stay readable over a
    // backdrop that shines through.
    double surface_alpha;
    std::uint32_t border;
    std::uint32_t preedit;
    std::uint32_t body;
    std::uint32_t selected;
};

// Vertical positions count from the middle of the window, in steps of the text size. For the
// default preview the middle is 112 + 160 / 2 = 192, so the preedit starts at 139.2, the
// candidates at 201.6, and the arrow is centred on 216.
void draw_sample_window(cairo_t* cr, double x, double y, double w, double h, double px,
                        const SampleColours& c) {
    rounded_rect(cr, x + 0.5, y + 0.5, w - 1, h - 1, px * 0.45);
    set_rgb(cr, c.surface, c.surface_alpha);
    cairo_fill_preserve(cr);
    set_rgb(cr, c.border);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);

    const double left = x + px;
    set_rgb(cr, c.preedit);
    text_at(cr, "tes'se'link'shu'ru'fa", px, left, y + h / 2 - 2.2 * px);
    const char* candidates[] = {"1.Tesselink输入法", "2.输入法", "3.Tesselink", "4.输入"};
    double at = left;
    for (int i = 0; i < 4; ++i) {
        set_rgb(cr, i == 0 ? c.selected : c.body);
        // text_at draws and returns the width, so each candidate starts 0.8 of the text size
        // behind the one before, 19.2 pixels at size 24. Nothing wraps, so the sample texts have
        // to fit the window width.
        at += text_at(cr, candidates[i], px, at, y + h / 2 + 0.4 * px) + 0.8 * px;
    }
    set_rgb(cr, c.body);
    stroke_style(cr, px / 10);
    const double ax = x + w - px;
    const double ay = y + h / 2 + 1.0 * px;
    cairo_move_to(cr, ax - px / 5, ay - px / 3);
    cairo_line_to(cr, ax + px / 10, ay);
    cairo_line_to(cr, ax - px / 5, ay + px / 3);
    cairo_stroke(cr);
}

// 640 × 384 RGBA: the light default skin on a clear ground.
std::string default_preview() {
    return picture(CAIRO_FORMAT_ARGB32, 640, 384, [](cairo_t* cr) {
        // The window is centred: 24 + 592 + 24 = 640 and 112 + 160 + 112 = 384. The ground is left
        // unpainted and so stays transparent.
        draw_sample_window(
            cr, 24, 112, 592, 160, 24,
            {kLight.surface, 1.0, kLight.border, kLight.preedit, kLight.body, kLight.selected});
    });
}

// 550 × 330 RGB: the portable glass skin over a soft backdrop it lets through.
std::string glass_preview() {
    // RGB24 has no alpha and a new surface is black, so the gradient is painted over the whole
    // picture first; the window's translucent surface then blends with it.
    return picture(CAIRO_FORMAT_RGB24, 550, 330, [](cairo_t* cr) {
        cairo_pattern_t* ground = cairo_pattern_create_linear(0, 0, 550, 330);
        cairo_pattern_add_color_stop_rgb(ground, 0, 0.80, 0.86, 0.97);
        cairo_pattern_add_color_stop_rgb(ground, 1, 0.93, 0.84, 0.90);
        cairo_set_source(cr, ground);
        cairo_paint(cr);
        // Can be released at once, as the context holds its own reference to the pattern.
        cairo_pattern_destroy(ground);
        // Centred as well: 22 + 506 + 22 = 550 and 99 + 132 + 99 = 330. The surface alpha 0xD6 /
        // 255 is about 0.84, so some 16 percent of the gradient shows through.
        draw_sample_window(cr, 22, 99, 506, 132, 20,
                           {0xF9F9FB, 0xD6 / 255.0, 0xC6CEDE, 0x141417, 0x141417, 0x141417});
    });
}

std::string source_file(const std::string& archive, const std::string& light_preview,
                        const std::string& glass) {
    std::string out =
        "// Generated by tesselink-skin-theme-assets: the default skin's theme archive and\n"
        "// its menu preview pictures.\n"
        "#include \"skin/builtin_skin_archive_data.h\"\n\n"
        "namespace Tesselink::Linux {\nnamespace {\n";
    // The three array names appear again in the accessor text below, which has to be changed with
    // them. Sizes come from sizeof because ZIP and PNG data contain zero bytes, at which a plain C
    // string would end.
    out += byte_array("archive", archive);
    out += byte_array("default_preview", light_preview);
    out += byte_array("glass_preview", glass);
    out +=
        "std::string_view view(const unsigned char* bytes, std::size_t size) {\n"
        "    return {reinterpret_cast<const char*>(bytes), size};\n}\n"
        "}  // namespace\n\n"
        "std::string_view builtin_skin_archive_bytes() { return view(archive, sizeof archive); }\n"
        "std::string_view builtin_default_preview_bytes() {\n"
        "    return view(default_preview, sizeof default_preview);\n}\n"
        "std::string_view builtin_glass_preview_bytes() {\n"
        "    return view(glass_preview, sizeof glass_preview);\n}\n\n"
        "}  // namespace Tesselink::Linux\n";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, fs::path> options;
    // Reads name and value pairs; a repeated option keeps its last value and an unknown one is
    // ignored. A trailing name without a value is left out here, and the test for an odd argc (the
    // program name plus whole pairs) then refuses the command line.
    for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
    if (argc % 2 != 1 || !options.contains("--work-dir") || !options.contains("--out-cpp")) {
        std::fprintf(stderr, "usage: %s --work-dir DIR --out-cpp FILE\n", argv[0]);
        return 2;
    }
    const fs::path work = options["--work-dir"];
    std::error_code error;
    fs::create_directories(work, error);
    if (error) {
        std::fprintf(stderr, "skin theme assets: cannot create %s\n", work.c_str());
        return 1;
    }
    // Comes after the folder is created, since it is given that folder, and before any text is
    // drawn, since the font has to be settled by then.
    pin_font(work);

    const std::string archive = theme_archive();
    const std::string light_preview = default_preview();
    const std::string glass = glass_preview();
    // All three results are checked before the first write, so a failed drawing leaves the files
    // of an earlier run untouched.
    if (archive.empty() || light_preview.empty() || glass.empty()) {
        std::fprintf(stderr, "skin theme assets: cannot draw the default skin\n");
        return 1;
    }
    // The C++ source comes last, and the chain stops at the first failure, so it is not written
    // unless the archive and both pictures were. The folder for --out-cpp is not created here,
    // unlike the work folder.
    if (!write_file(work / "builtin_theme.zip", archive) ||
        !write_file(work / "default_preview.png", light_preview) ||
        !write_file(work / "glass_preview.png", glass) ||
        !write_file(options["--out-cpp"], source_file(archive, light_preview, glass))) {
        std::fprintf(stderr, "skin theme assets: cannot write the theme source\n");
        return 1;
    }
    return 0;
}
