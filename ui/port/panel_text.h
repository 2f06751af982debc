#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/port/native_panel_frame.h"

typedef struct _cairo cairo_t;

namespace Tesselink::UI {

// Text and shape helpers of the panel renderer. Texts are UTF-8, sizes pixels,
// rectangles logical pixels of the context's user space. Backend thread; never
// throw. Each drawing helper leaves the context's state as it found it.

// Alignment codes of panel texts: 0 left, 2 right, anything else centre.
inline constexpr std::int32_t kAlignLeft = 0;
inline constexpr std::int32_t kAlignCentre = 1;
inline constexpr std::int32_t kAlignRight = 2;

// The fixed layout's text in "Sans" at `size` clamped to 8..40, wrapped by words
// and characters, ellipsized at the end, in the layout's greys. Draws nothing for
// an empty text, a rectangle that is not finite or has no area, more than 1 MiB or
// text that is not strict UTF-8. Vertically centred unless `top`.
void draw_card_text(cairo_t* cr, std::string_view text, double size, std::int32_t alignment,
                    bool dark, const Linux::PanelRect& rect, bool dim, bool top);

// The custom layout's text in `colour` (ARGB), "Sans" at `size` clamped to 8..64,
// weight 500 when bold. With `shrink`, a text wider than the rectangle is laid out
// again smaller (never below 10 pixels). Single paragraph unless `multiline`.
// Draws nothing for an empty or invalid text or a rectangle without area.
void draw_panel_text(cairo_t* cr, std::string_view text, std::uint32_t colour,
                     std::int32_t alignment, bool multiline, double size,
                     const Linux::PanelRect& rect, bool bold, bool top, bool shrink);

// The width in pixels of `text` in "Sans" at `size` pixels; 0 for text that is
// empty or not valid UTF-8.
[[nodiscard]] double panel_text_width(cairo_t* cr, std::string_view text, double size);

// rounded_rectangle_path with the radius limited to 0..half the smaller side.
void rounded_rect_path(cairo_t* cr, const Linux::PanelRect& rect, double radius);

// Width and height finite and above 0.
[[nodiscard]] bool rect_has_area(const Linux::PanelRect& rect);

// Position finite and rect_has_area.
[[nodiscard]] bool rect_is_finite_with_area(const Linux::PanelRect& rect);

// At most 65536 bytes of strict UTF-8 (no overlong forms, surrogates, values above
// U+10FFFF or truncated sequences).
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// `text` as pango takes it: a NUL byte, which pango refuses, becomes U+FFFD.
[[nodiscard]] std::string pango_text(std::string_view text);

// Sets the context's source to an ARGB colour (not premultiplied).
void set_argb(cairo_t* cr, std::uint32_t argb);

}  // namespace Tesselink::UI
