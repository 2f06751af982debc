#pragma once

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace Tesselink::Linux {

// Owns the cairo surface and context of one painting or measuring pass; either
// may be left null.
struct CairoCanvas {
    CairoCanvas() = default;
    CairoCanvas(const CairoCanvas&) = delete;
    CairoCanvas& operator=(const CairoCanvas&) = delete;
    ~CairoCanvas();

    // True when the surface or the context is in an error state.
    [[nodiscard]] bool failed() const;

    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
};

}  // namespace Tesselink::Linux
