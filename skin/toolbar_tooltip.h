#pragma once

#include <cstdint>
#include <string>

#include "skin/hotkey_table.h"
#include "skin/toolbar_draw_context.h"

namespace Tesselink::Linux {

// What the tooltips read beside the drawing's context: whether the skin's
// customization is editable and whether the state shows half width.
struct ToolbarTooltipState {
    bool editable = false;
    bool half_width = false;
};

// The tooltip of one toolbar button: an "unavailable" text for items the
// window cannot offer now, else the window's override, the skin's own text or
// the system's name, with the item's shortcut where it has one. `skin_item` is
// the button's skin item index or -1, `skin_text` that item's text. Pure.
[[nodiscard]] std::u16string toolbar_tooltip(const ToolbarDrawContext& context,
                                             ToolbarTooltipState state, std::int32_t code,
                                             std::int32_t widget, std::int32_t skin_item,
                                             const std::u16string& skin_text);

// `text` followed by " (" shortcut ")" when item `code` (0 … 10) has an
// enabled shortcut; "未设置" stands for a shortcut without a name.
[[nodiscard]] std::u16string append_hotkey_hint(const HotkeyTable& hotkeys, std::int32_t code,
                                                std::u16string text);

}  // namespace Tesselink::Linux
