/*
 * Turns colours, rounded rectangles and lines into cairo calls on the caller's context. The
 * rounded shapes all go through one path builder, and line width and transform stay as the caller
 * set them.
 */
#include "skin/candidate_op_drawing.h"

#include <cairo.h>

#include <algorithm>
#include <numbers>

namespace Tesselink::Linux {

void set_source_argb(cairo_t* cr, std::uint32_t argb) {
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                          (argb & 0xFF) / 255.0, (argb >> 24) / 255.0);
}

void round_rect_path(cairo_t* cr, double x0, double y0, double x1, double y1, double radius) {
    constexpr double pi = std::numbers::pi;
    // A box 10 wide and 4 high with radius 3 gets min(2, 5, 3) = 2. The outer max turns a negative
    // radius or an inverted box into 0.
    const double r = std::max(0.0, std::min({(y1 - y0) / 2, (x1 - x0) / 2, radius}));
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - r, y0 + r, r, -pi / 2, 0);
    cairo_arc(cr, x1 - r, y1 - r, r, 0, pi / 2);
    cairo_arc(cr, x0 + r, y1 - r, r, pi / 2, pi);
    cairo_arc(cr, x0 + r, y0 + r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

void rounded_rectangle(cairo_t* cr, double x, double y, double w, double h, double r) {
    round_rect_path(cr, x, y, x + w, y + h, r);
}

void draw_round_rect(cairo_t* cr, const UI::CandidateRoundRect& op) {
    round_rect_path(cr, op.x0, op.y0, op.x1, op.y1, op.radius);
    set_source_argb(cr, op.fill);
    if (op.has_border) {
        // The fill has to keep the path, because the border stroke below uses the same one.
        cairo_fill_preserve(cr);
        set_source_argb(cr, op.border);
        cairo_stroke(cr);
    } else {
        cairo_fill(cr);
    }
}

void draw_line(cairo_t* cr, double x0, double y0, double x1, double y1, std::uint32_t argb) {
    set_source_argb(cr, argb);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
}

}  // namespace Tesselink::Linux
