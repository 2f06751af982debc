#pragma once

#include <cstdint>

#include "skin/toolbar_drawing.h"

typedef struct _cairo cairo_t;

// The steps of draw_toolbar after the layout: how one button is drawn.
namespace Tesselink::Linux {

struct ToolbarItem;

// Everything a button's drawing reads beside the button itself.
struct ToolbarPainting {
    const PreparedNativeSkin& skin;
    const ToolbarState& state;  // the effective state
    const ToolbarDrawContext& context;
    std::int32_t hovered_widget = 0;
    std::int32_t pressed_widget = 0;
    double scale = 1;
    bool stage = false;
    double stage_factor = 1;  // the stage picture's factor; below 1 it is shrunk
};

// The widget code a button without skin item stands for.
[[nodiscard]] std::int32_t default_toolbar_widget(std::int32_t code);

// Draws `button` (toolbar units) on `cr`, which is scaled to the toolbar, and
// appends its hit when it is clickable. False fails the whole toolbar.
[[nodiscard]] bool draw_toolbar_button(cairo_t* cr, const ToolbarButton& button,
                                       const ToolbarPainting& painting,
                                       std::vector<ToolbarHit>& hits);

}  // namespace Tesselink::Linux
