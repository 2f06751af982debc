#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "skin/toolbar_metadata.h"

// Where the buttons of the toolbar go and which icon each shows. Item codes are
// -1 for the edit button ("editStatusBar", always first) and 0 … 10 for the
// toolbar items; 3 ("account") never becomes a button. All three layouts only
// compute; any thread.
namespace Tesselink::Linux {

inline constexpr std::int32_t kToolbarEditItem = -1;
// A button drawn from a skin item that is no toolbar item of its own.
inline constexpr std::int32_t kToolbarDecorationItem = -2;

// The input state the toolbar shows. The mask has bit n for item n.
struct ToolbarState {
    std::uint32_t visible_items = 0;
    bool horizontal = true;  // false: top to bottom
    bool english_mode = false;
    bool show_chinese_icon = false;
    bool half_width = false;
    bool english_punctuation = false;
    bool simplified = false;
    bool double_pinyin = false;
    bool caps_lock = false;
    bool wubi = false;
    std::optional<std::uint32_t> icon_color;  // RGB; read by the drawing only

    friend bool operator==(const ToolbarState&, const ToolbarState&) = default;
};

// A skin's toolbar item as the strip layout matches it: code and rectangle in
// skin pixels.
struct ToolbarItemRect {
    std::int32_t code = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct ToolbarButton {
    std::int32_t code = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::string_view icon;        // a static name; empty for an item without icon
    std::int32_t skin_item = -1;  // index of the last skin item with this code

    friend bool operator==(const ToolbarButton&, const ToolbarButton&) = default;
};

// All zero when no layout applies.
struct ToolbarButtonLayout {
    double width = 0;
    double height = 0;
    std::vector<ToolbarButton> buttons;  // display order
    double origin_x = 0;
    double origin_y = 0;
    double content_width = 0;
    double content_height = 0;

    friend bool operator==(const ToolbarButtonLayout&, const ToolbarButtonLayout&) = default;
};

struct ToolbarCell {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const ToolbarCell&, const ToolbarCell&) = default;
};

struct ToolbarStageLayout {
    std::int32_t width = 0;
    std::int32_t height = 0;
    double stage_x = 0;
    double stage_y = 0;
    double scale = 1;  // applied to the stage picture
    std::vector<ToolbarCell> buttons;

    friend bool operator==(const ToolbarStageLayout&, const ToolbarStageLayout&) = default;
};

// The edit button, then every shown item in display order (search before
// toolbox); "account" is left out.
[[nodiscard]] std::vector<std::int32_t> toolbar_button_codes(std::uint32_t visible_items);

// The icon a button of `code` shows in `state`; empty for codes without one.
[[nodiscard]] std::string_view toolbar_icon_name(std::int32_t code, const ToolbarState& state);

// On the strip geometry of an editable skin customization, in skin pixels.
[[nodiscard]] ToolbarButtonLayout layout_toolbar_buttons(
    const ToolbarState& state, const std::vector<ToolbarItemRect>& skin_items,
    const StaticSkin::ToolbarMetadata& customization);

// On the built-in geometry in logical pixels, edges on the device grid of
// `scale` (0.5 to 4; else all zero).
[[nodiscard]] ToolbarButtonLayout layout_default_toolbar_buttons(const ToolbarState& state,
                                                                 double scale);

// A grid of `count` (1 to 11, the edit button included) buttons beside, above or
// below the stage picture, with the column count that leaves the picture
// largest.
[[nodiscard]] ToolbarStageLayout layout_stage_buttons(const StaticSkin::ToolbarStage& stage,
                                                      bool horizontal, int count);

}  // namespace Tesselink::Linux
