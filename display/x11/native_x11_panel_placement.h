#pragma once

// Where the X thread opens a panel: at the frame's own position, or by the shown
// toolbar (beside the button that opened it, or centred above or below the
// toolbar), and which rectangle a clipboard panel keeps clear of: the caret, or
// the focused application window when that does not hold the caret. Pure
// arithmetic; the caller reads the desktop.

#include <cstdint>
#include <functional>
#include <optional>

#include "display/x11/native_focus_queries.h"
#include "display/x11/native_monitors.h"
#include "ui/port/menu_scroll.h"
#include "ui/port/native_panel_frame.h"
#include "ui/port/panel_toolbar_placement.h"

namespace Tesselink::X11 {

// Toolbar-relative placement, in root pixels at the frame's scale.
using UI::PanelPlacement;
using UI::ToolbarBox;
using UI::WorkAreaAt;

// Where `frame` opens; `toolbar` is the mapped toolbar window, none when it is not
// shown. Empty when the panel cannot be placed: a side-by-side panel needs the
// toolbar.
[[nodiscard]] inline std::optional<PanelPlacement> place_panel_frame(
    const Linux::NativePanelFrame& frame, std::optional<ToolbarBox> toolbar,
    const WorkAreaAt& work_area_at) {
    return UI::place_panel_frame(frame, frame.scale, toolbar, work_area_at);
}

struct PanelAvoid {
    std::optional<UI::MenuRect> rect;
    std::int32_t margin = 0;
};

// What a clipboard panel keeps clear of: the caret box (clipped to `work`, with a
// margin of 6 caret-scaled pixels) unless the focused window exists and does not
// hold it; then, or without a caret, the focused window with 6 panel-scaled pixels.
[[nodiscard]] PanelAvoid panel_avoid(const ScreenCaret& caret, double caret_scale,
                                     const UI::MenuRect& work, const FocusRect& focused,
                                     double panel_scale);

}  // namespace Tesselink::X11
