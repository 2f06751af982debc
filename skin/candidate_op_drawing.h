#pragma once

#include <cstdint>

#include "skin/candidate_layout.h"

typedef struct _cairo cairo_t;

// Shape drawing shared by the candidate painter, the highlight glide and the toolbar.
namespace Tesselink::Linux {

// An ARGB colour (not premultiplied) as the context's source.
void set_source_argb(cairo_t* cr, std::uint32_t argb);

// The closed four-arc path of a rounded rectangle; the radius is limited to
// half the width and half the height, and never below 0.
void round_rect_path(cairo_t* cr, double x0, double y0, double x1, double y1, double radius);

// The same path from the top-left corner and the size.
void rounded_rectangle(cairo_t* cr, double x, double y, double w, double h, double r);

// Filled with `fill`, then stroked with `border` when it has one. The line
// width is the context's.
void draw_round_rect(cairo_t* cr, const UI::CandidateRoundRect& op);

void draw_line(cairo_t* cr, double x0, double y0, double x1, double y1, std::uint32_t argb);

}  // namespace Tesselink::Linux
