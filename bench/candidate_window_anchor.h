#pragma once

// The anchor the candidate window's benchmarks are measured beside.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <numbers>
#include <string>

namespace Tesselink::Bench {

// The least a candidate window costs: one surface, one rounded rectangle, one
// shaped layout of the same texts.
inline void anchor_frame(int width, int height, double scale, const std::string& text) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    const double w = width / scale, h = height / scale, r = 4;
    constexpr double pi = std::numbers::pi;
    cairo_new_sub_path(cr);
    cairo_arc(cr, w - r, r, r, -pi / 2, 0);
    cairo_arc(cr, w - r, h - r, r, 0, pi / 2);
    cairo_arc(cr, r, h - r, r, pi / 2, pi);
    cairo_arc(cr, r, r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.98, 0.98, 0.98);
    cairo_fill(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* description = pango_font_description_from_string("微软雅黑");
    pango_font_description_set_absolute_size(description, 20 * PANGO_SCALE);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_text(layout, text.data(), int(text.size()));
    cairo_set_source_rgb(cr, 0.13, 0.13, 0.13);
    cairo_move_to(cr, 6, 4);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_surface_flush(surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace Tesselink::Bench
