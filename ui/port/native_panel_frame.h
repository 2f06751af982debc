#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/shared_flag.h"
#include "ui/port/native_panel_records.h"

namespace Tesselink::Linux {

// Panel geometry is in logical pixels; colours are 32-bit ARGB, not premultiplied.
struct PanelRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const PanelRect&, const PanelRect&) = default;
};

struct PanelPoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const PanelPoint&, const PanelPoint&) = default;
};

using PanelColour = std::optional<std::uint32_t>;
using PanelStroke = std::vector<PanelPoint>;

// The card a panel surface draws: its rectangle within the panel, and how the panel
// stands by the toolbar when opened from it (the gap kept to the toolbar, the mode,
// the margin kept to the work area; toolbar_slot_of turns it into the rule).
struct NativePanelCard {
    PanelRect rect;
    double margin = 0;
    std::int32_t mode = 0;
    double extra = 0;

    friend bool operator==(const NativePanelCard&, const NativePanelCard&) = default;
};

// Where a panel opened from the toolbar goes, relative to the toolbar window: the
// slot (the card's offset and size within the panel, whose right edge meets the
// toolbar's), the gap kept between it and the toolbar, the mode (2 centred above or
// below, any other value the card above or below) and the margin kept to the work
// area's edges. Logical pixels.
struct NativePanelToolbarSlot {
    PanelRect slot;
    double gap = 0;
    std::int32_t mode = 1;
    double margin = 0;

    friend bool operator==(const NativePanelToolbarSlot&, const NativePanelToolbarSlot&) = default;
};

// One button or control of a panel.
struct PanelItem {
    std::int64_t id = 0;  // 0: inert, never hovered or pressed
    std::string text;
    std::string tooltip;
    PanelRect rect;
    bool enabled = true;
    bool selected = false;
    double font_size = 0;
    PanelColour colour;  // a swatch's colour
    std::int32_t kind = 0;
    std::string icon;            // built-in icon name
    std::string detail;          // second, smaller line
    std::int32_t alignment = 0;  // 0 left, 2 right, other values centre
    bool multiline = false;
    bool bold = false;
    PanelColour text_colour;
    PanelColour fill;
    PanelColour selected_fill;
    std::optional<PanelRect> clip;
    bool top_layer = false;
    std::optional<PanelRect> text_rect;
    std::optional<PanelRect> detail_rect;
    PanelColour hover_fill;
    PanelColour pressed_fill;
    PanelColour border;
    double radius = 0;   // 0..1024
    double opacity = 1;  // 0..1, the alpha of a disabled control

    friend bool operator==(const PanelItem&, const PanelItem&) = default;
};

// One free drawing step of the custom layout.
struct PanelDrawCommand {
    enum Kind : std::int32_t { kRoundedRect = 0, kText = 1 };  // any other value: an icon

    std::int32_t kind = kRoundedRect;
    PanelRect rect;
    std::string text;
    std::uint32_t colour = 0;
    double radius = 0;
    double font_size = 0;
    std::string icon;
    std::int32_t alignment = 0;
    bool bold = false;
    PanelColour stroke_colour;
    double stroke_width = 0;  // 0..32
    bool overlay = false;     // drawn after the lower item layer instead of first

    friend bool operator==(const PanelDrawCommand&, const PanelDrawCommand&) = default;
};

// One panel as its model describes it. Copied whole, strings, vectors and the alive
// flag included; the backend takes a copy in show_panel.
struct NativePanelFrame {
    static constexpr std::size_t kMaxInputText = 65536;
    // The clipboard panel's multi-line text box.
    static constexpr std::size_t kMaxLongInputText = 262144;

    NativePanelKind kind = PanelKind::kSymbols;
    std::uint64_t panel_generation = 0;  // 0: no panel
    std::uint64_t panel_revision = 0;    // 1 at open, raised by each change
    SharedFlag alive;                    // the panel is live while it holds true
    std::string title;
    std::string footer;
    std::string input_text;
    std::string input_placeholder = "搜索";
    bool dark = false;
    bool input_field = false;
    bool input_multiline = false;
    double width = 480;
    double height = 380;
    double scale = 1.0;
    NativePanelScreenPoint origin;  // where the panel was opened
    // Set: the panel is placed by the shown toolbar instead of at `origin`.
    std::optional<NativePanelToolbarSlot> toolbar_slot;
    std::optional<NativePanelCard> card;
    std::vector<PanelItem> items;
    std::optional<PanelRect> drawing_area;  // handwriting area
    std::vector<PanelStroke> strokes;
    bool custom_layout = false;
    std::vector<PanelDrawCommand> commands;
    std::optional<PanelRect> input_rect;
    std::optional<PanelRect> close_rect;
    std::optional<PanelRect> drag_rect;
    std::optional<PanelRect> footer_rect;
    std::optional<PanelRect> viewport;
    bool tooltips = false;
    bool handles_close = false;  // the model answers a close request itself
    bool modal_layer = false;
    bool stay_on_top = false;
    std::string input_icon;
    double input_text_inset = 8;
    double input_font_size = 13;
    PanelColour input_fill;
    PanelColour input_text_colour;
    PanelColour input_border;
    double footer_font_size = 11;
    std::int32_t footer_alignment = 0;  // 0 left, 2 right, other values centre
    std::uint64_t field_id = 0;         // a change empties the field's undo history
    bool show_input_box = false;
    bool composes = false;  // keys typed into the panel run as a composition
    PanelColour drawing_background;
    PanelColour stroke_colour;
    PanelColour footer_colour;
    bool footer_multiline = false;

    // The most bytes `input_text` may hold.
    [[nodiscard]] std::size_t input_text_limit() const {
        return kind == PanelKind::kClipboard && input_multiline ? kMaxLongInputText : kMaxInputText;
    }
};

}  // namespace Tesselink::Linux
