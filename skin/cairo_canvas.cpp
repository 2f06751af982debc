/*
 * Releases the context and surface, skipping null ones, and reports cairo's sticky errors, so one
 * check after drawing suffices.
 */
#include "skin/cairo_canvas.h"

#include <cairo.h>

namespace Tesselink::Linux {

CairoCanvas::~CairoCanvas() {
    if (cr != nullptr) cairo_destroy(cr);
    if (surface != nullptr) cairo_surface_destroy(surface);
}

bool CairoCanvas::failed() const {
    return cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
           cairo_status(cr) != CAIRO_STATUS_SUCCESS;
}

}  // namespace Tesselink::Linux
