#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/port/menu_model.h"
#include "ui/port/menu_scroll.h"
#include "ui/port/surface_image.h"

typedef struct _cairo cairo_t;

namespace Tesselink::Linux {
struct NativeMenuFrame;
}

namespace Tesselink::UI {

// A render's image never passes kMaxSurfaceBytes nor this many pixels a side: a
// preview that would take the image past either is left out of that render.
inline constexpr std::int32_t kMaxMenuImageSide = 4096;

// The image of a shown menu: the main panel, the open submenu beside it and the
// hovered child's preview beside that, in a fixed light look. Writes the state's
// bounds (the screen rectangle the image covers), submenu_rect and preview fields.
// Empty when nothing may be shown: no entries or more than 16, a scale that is not
// finite or outside 0.5..4, an empty menu rectangle, an empty or unconvertible
// label, text that cannot be laid out, or a cairo failure; the geometry and preview
// bookkeeping done before the failure remain. Backend thread; never throws.
[[nodiscard]] std::optional<SurfaceImage> render_menu(MenuScroll& state,
                                                      const Linux::NativeMenuFrame& frame,
                                                      const std::vector<std::u16string>& hints);

// One panel into a context translated to the panel's origin and scaled by `scale`:
// rows first .. first + count - 1 of `items`, hints by visible row, `highlighted` a
// visible row (outside 0..count-1: none). False when a row cannot be drawn.
[[nodiscard]] bool draw_menu_column(cairo_t* cr, const std::vector<MenuItem>& items,
                                    std::size_t first, std::size_t count,
                                    const std::vector<std::u16string>& hints,
                                    std::int32_t highlighted, double scale);

// A closed path of four quarter circles of `radius`, from the top right corner
// clockwise.
void rounded_rectangle_path(cairo_t* cr, double x, double y, double width, double height,
                            double radius);

}  // namespace Tesselink::UI
