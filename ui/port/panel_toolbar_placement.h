#pragma once

// Where a panel opened from the toolbar goes: its card beside the toolbar (above it,
// or below when there is no room above) or the panel centred above or below it; to
// the toolbar's left or right, whichever has more room, when neither above nor below
// holds it. The whole window stays clear of the toolbar so that the toolbar stays
// visible and clickable, unless no side of it holds the window. Pure arithmetic shared by both
// display backends; the units are the caller's (root pixels on X11, logical pixels on the shell),
// with `scale` device pixels per logical unit of the frame.

#include <cstdint>
#include <functional>
#include <optional>

#include "ui/port/menu_scroll.h"
#include "ui/port/native_panel_frame.h"

namespace Tesselink::UI {

// The toolbar as shown.
struct ToolbarBox {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct PanelPlacement {
    Linux::NativePanelScreenPoint origin;
    MenuRect work_area;
};

// The work area at a point.
using WorkAreaAt = std::function<MenuRect(std::int32_t x, std::int32_t y)>;

// The toolbar-relative rule a panel opened from the toolbar is placed by: the card it
// draws when it has one (its rectangle, its gap, its mode, its margin), otherwise the
// whole panel kept 4 units from the toolbar.
[[nodiscard]] Linux::NativePanelToolbarSlot toolbar_slot_of(const Linux::NativePanelFrame& frame);

// Where `frame` opens at `scale`; `toolbar` is the shown toolbar, none when it is not
// shown. Empty when the panel cannot be placed: a panel beside the toolbar needs the
// toolbar.
[[nodiscard]] std::optional<PanelPlacement> place_panel_frame(const Linux::NativePanelFrame& frame,
                                                              double scale,
                                                              std::optional<ToolbarBox> toolbar,
                                                              const WorkAreaAt& work_area_at);

}  // namespace Tesselink::UI
