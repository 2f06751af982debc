/*
 * Rebuilds the whole panel frame from the editor's settings, rules, busy flag and status text. The
 * small helpers turn design units into snapped rectangles and fill in default shapes and items;
 * draw() then lays out shadow, card, item cells, colour swatches, layout choices and footer from
 * top to bottom. Each draw takes a new revision, and handle_event accepts only events that carry
 * it. The item ids set here are the ones handle_event decodes, so both sides must change together.
 */
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "ui/native_toolbar_customization_impl.h"

// The editor's frame. The panel is laid out in design units, 1.5 to a logical
// pixel, and every snapped rectangle lands on the device pixel grid.
namespace Tesselink::Linux {
namespace {

// The card's 480 design units therefore make 320 logical pixels.
constexpr double kDesignPerPixel = 1.5;
constexpr double kMargin = 19;  // around the card, for its shadow
constexpr int kShadowSteps = 20;

constexpr char kTitle[] = "自定义状态栏";
// Searched for in the status text; it occurs in the messages for a failed load, a failed save and
// a failed reread.
constexpr char kFailureMark[] = "失败";

constexpr std::uint32_t kTextColour = 0xFF111111;
constexpr std::uint32_t kCardColour = 0xFFFFFFFF;
constexpr std::uint32_t kFooterColour = 0xFFF9F9FB;
constexpr std::uint32_t kDividerColour = 0xFFF2F5F7;
constexpr std::uint32_t kSecondaryColour = 0xFF7F7F7F;
constexpr std::uint32_t kIconColour = 0xFF6AA3F3;
// The icon colour with alpha 0x73, 115 of 255 or about 0.45, to match kDisabledOpacity: icons are
// separate shapes and do not take an item's opacity.
constexpr std::uint32_t kDimIconColour = 0x736AA3F3;
constexpr std::uint32_t kCellSelectedColour = 0xFFDCE9FB;
constexpr std::uint32_t kCellHoverColour = 0xFFEFF5FF;

// Item cells in design units: five to a row, the row a little wider than the
// dividers so the longest name fits.
constexpr double kCellWidth = 82;
constexpr double kCellPitch = 84;
constexpr double kCellTextSize = 10;

// Style codes the panel painter draws items by.
constexpr std::int32_t kStyleReload = 1;
constexpr std::int32_t kStyleItemCell = 5;
constexpr std::int32_t kStyleLayout = 7;
constexpr std::int32_t kStyleSwatch = 8;
constexpr std::int32_t kStyleClose = 9;
constexpr std::int32_t kStyleReset = 11;

constexpr std::int32_t kCentred = 1;
constexpr double kItemRadius = 4.0;
constexpr double kDisabledOpacity = 0.45;

// Scales below 1 count as 1, so the grid is never coarser than one logical pixel. At scale 1.25,
// 31 design units are 20.667 pixels, or 25.83 device pixels, which round to 26 and give 20.8.
class Grid {
public:
    explicit Grid(double scale) : s_(std::max(scale, 1.0)) {}

    // A length in design units as device-aligned logical pixels.
    [[nodiscard]] double snap(double design) const {
        return std::round(design / kDesignPerPixel * s_) / s_;
    }
    // Snaps both edges and takes the size from their difference, so rectangles that share a design
    // edge meet without a gap. At scale 1, x 412 and width 40 give edges 275 and 301 and so a
    // width of 26, where snapping the width alone would give 27.
    [[nodiscard]] PanelRect rect(double x, double y, double w, double h) const {
        const double left = snap(x);
        const double top = snap(y);
        return {kMargin + left, kMargin + top, snap(x + w) - left, snap(y + h) - top};
    }
    // A length in logical pixels rounded to the device grid.
    [[nodiscard]] double pixels(double logical) const { return std::round(logical * s_) / s_; }

private:
    double s_;
};

// Also the base for text() and icon(), which replace the kind and add their own fields.
PanelDrawCommand fill(const PanelRect& rect, std::uint32_t colour, double radius) {
    PanelDrawCommand shape;
    shape.kind = PanelDrawCommand::kRoundedRect;
    shape.rect = rect;
    shape.colour = colour;
    shape.radius = radius;
    shape.font_size = 13;
    shape.stroke_width = 1.0;
    return shape;
}

PanelDrawCommand text(const PanelRect& rect, std::string words, std::uint32_t colour,
                      double size = 13) {
    PanelDrawCommand shape = fill(rect, colour, 0);
    shape.kind = PanelDrawCommand::kText;
    shape.text = std::move(words);
    shape.font_size = size;
    return shape;
}

// Icons lie on their item cells, so they are drawn above the items.
PanelDrawCommand icon(const PanelRect& rect, std::string_view name, std::uint32_t colour) {
    PanelDrawCommand shape = fill(rect, colour, 0);
    shape.kind = 2;
    shape.icon = std::string(name);
    shape.overlay = true;
    return shape;
}

// The common defaults for every item; draw() then sets the fields that differ. The disabled
// opacity is stored for enabled items too.
PanelItem item(std::int64_t id, const PanelRect& rect, std::int32_t style, double size,
               bool enabled) {
    PanelItem entry;
    entry.id = id;
    entry.rect = rect;
    entry.kind = style;
    entry.font_size = size;
    entry.enabled = enabled;
    entry.alignment = kCentred;
    entry.radius = kItemRadius;
    entry.opacity = kDisabledOpacity;
    return entry;
}

// Drops the alpha byte: 0xFF6AA3F3 becomes #6AA3F3. Eight bytes are needed with the final zero, so
// the buffer has room.
std::string hex_colour(std::uint32_t argb) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "#%06X", static_cast<unsigned>(argb & 0xFFFFFFu));
    return buffer;
}

// Compares all 32 bits, so a palette colour with a different alpha does not match.
bool in_palette(std::uint32_t colour) {
    for (const std::uint32_t entry : accent_palette) {
        if (entry == colour) return true;
    }
    return false;
}

}  // namespace

// Does nothing while closed. Must run after each change of settings, busy or status, since the
// frame is not updated in any other way.
void NativeToolbarCustomization::Impl::draw() {
    if (frame.panel_generation == 0) return;
    // Closes instead of wrapping, because a repeated revision could let an old event match a new
    // frame.
    if (draw_counter == std::numeric_limits<std::uint64_t>::max()) {
        close();
        return;
    }
    const Grid grid(frame.scale);
    const PanelRect card = grid.rect(0, 0, 480, 572);
    const double radius = grid.pixels(10.667);
    const bool can_edit = usable();
    // The reload item needs this weaker test: it has to work when the settings are not ok, and
    // can_edit is false then.
    const bool open_and_alive = frame.panel_generation != 0 && flag_set(frame.alive);

    frame.kind = PanelKind::kToolbarEditor;
    frame.panel_revision = ++draw_counter;
    frame.title = kTitle;
    frame.custom_layout = true;
    frame.tooltips = true;
    frame.width = card.width + 2 * kMargin;
    frame.height = card.height + 2 * kMargin;
    frame.card = NativePanelCard{card, std::max(kMargin, grid.pixels(13.333)), 1, 0};
    frame.items.clear();
    frame.commands.clear();
    frame.footer = status;

    auto& shapes = frame.commands;
    // Drawn from the widest ring inwards, so the overlapping layers grow darker towards the card.
    // The widest reaches 0.8 * 20 = 16 pixels, within the margin of 19. Alpha is 6 for n = 1 and
    // rounds to 0 for n = 20.
    for (int n = kShadowSteps; n >= 1; --n) {
        const double d = 0.8 * n;
        const auto alpha =
            static_cast<std::uint32_t>(std::round((1.0 - n / 21.0) * 66.3 / kShadowSteps * 2));
        shapes.push_back(fill({card.x - d, card.y - d, card.width + 2 * d, card.height + 2 * d},
                              alpha << 24, radius + d));
    }
    shapes.push_back(fill(card, kCardColour, radius));
    shapes.push_back(fill(grid.rect(0, 492, 480, 80), kFooterColour, radius));
    // A square strip over the top 16 units of the rounded footer, so that only its bottom corners
    // stay round.
    shapes.push_back(fill(grid.rect(0, 492, 480, 16), kFooterColour, 0));
    PanelDrawCommand title = text(grid.rect(36, 31, 360, 40), kTitle, kTextColour);
    title.bold = true;
    shapes.push_back(std::move(title));
    shapes.push_back(fill(grid.rect(0, 86, 480, 1.5), kDividerColour, 0));
    for (const double y : {250.0, 372.0}) {
        shapes.push_back(fill(grid.rect(36, y, 408, 1.5), kDividerColour, 0));
    }
    shapes.push_back(text(grid.rect(36, 106, 100, 28), "图标", kTextColour));
    shapes.push_back(text(grid.rect(36, 274, 100, 28), "颜色", kTextColour));
    shapes.push_back(text(grid.rect(36, 396, 100, 28), "布局", kTextColour));

    PanelItem close_button = item(-1, grid.rect(412, 31, 40, 40), kStyleClose, 13, true);
    close_button.icon = "close";
    close_button.text_colour = kSecondaryColour;
    frame.close_rect = close_button.rect;
    frame.drag_rect = card;
    frame.items.push_back(std::move(close_button));
    frame.footer_rect = grid.rect(36, 513, 286, 40);

    // A negative stored set means that none was chosen, and the skin's default set is shown
    // instead.
    const std::uint32_t shown =
        static_cast<std::uint32_t>(settings.item_info < 0 ? default_items : settings.item_info);
    for (std::size_t k = 0; k < status_bar_items.size(); ++k) {
        const StatusBarItem& entry = status_bar_items[k];
        const double column = static_cast<double>(k % 5);
        const double row = static_cast<double>(k / 5);
        const auto code = static_cast<std::uint32_t>(entry.code);
        // The range test guards the shift. A forbidden item is still drawn with its present state
        // but cannot be clicked.
        const bool allowed = code < 11 && rules.editable && (rules.allowed_items >> code & 1u) != 0;
        // The icon above the item's name, in a cell as wide as its column: a name
        // beside a check box would not fit.
        const double x = 30 + kCellPitch * column;
        // Index 7 falls in column 2, row 1, at x 198 and y 192. A second row ends at 242, just
        // above the divider at 250, so a third row would run across it.
        const double y = 138 + 54 * row;
        PanelItem cell = item(100 + entry.code, grid.rect(x, y, kCellWidth, 50), kStyleItemCell,
                              kCellTextSize, can_edit && allowed);
        cell.text = std::string(entry.label);
        cell.text_rect = grid.rect(x, y + 29, kCellWidth, 19);
        cell.selected = (shown >> code & 1u) != 0;
        cell.hover_fill = kCellHoverColour;
        cell.pressed_fill = kCellSelectedColour;
        cell.selected_fill = kCellSelectedColour;
        if (cell.selected) cell.border = kIconColour;
        frame.items.push_back(std::move(cell));
        // Icons dim only when the whole panel cannot be edited, not when a single item is
        // forbidden.
        shapes.push_back(icon(grid.rect(x + (kCellWidth - 24) / 2, y + 5, 24, 24), entry.icon,
                              can_edit ? kIconColour : kDimIconColour));
    }

    // A stored colour outside the palette would leave every swatch below unselected, so it gets
    // its own sample and hex value here.
    if (settings.color != 0 && !in_palette(settings.color)) {
        shapes.push_back(fill(grid.rect(130, 274, 26, 26), settings.color, grid.pixels(2.667)));
        shapes.push_back(
            text(grid.rect(166, 274, 150, 26), hex_colour(settings.color), kSecondaryColour, 11));
    }

    const bool colours = can_edit && rules.allow_color;
    for (std::size_t i = 0; i < 10; ++i) {
        const std::uint32_t colour = i == 0 ? skin_color : accent_palette[i - 1];
        PanelItem swatch = item(200 + static_cast<std::int64_t>(i),
                                grid.rect(31 + static_cast<double>(i) * 382 / 9, 317, 36, 36),
                                kStyleSwatch, 12, colours);
        swatch.colour = colour;
        swatch.detail = i == 0 ? "恢复原色" : hex_colour(colour);
        // The first swatch is selected by the stored value 0 and not by comparing colours, so it
        // stays right when the skin colour changes.
        swatch.selected = i == 0 ? settings.color == 0 : settings.color == colour;
        frame.items.push_back(std::move(swatch));
    }

    const bool layouts = can_edit && rules.allow_layout;
    struct LayoutOption {
        std::int64_t id;
        const char* caption;
        double x;
    };
    for (const LayoutOption& option :
         {LayoutOption{300, "横向布局", 36}, LayoutOption{301, "纵向布局", 191}}) {
        PanelItem entry =
            item(option.id, grid.rect(option.x, 442, 108, 26), kStyleLayout, 12, layouts);
        entry.text = option.caption;
        entry.text_rect = grid.rect(option.x + 36, 442, 72, 26);
        // The stored layout is the id less 300, the same offset handle_event uses.
        entry.selected = settings.layout == option.id - 300;
        frame.items.push_back(std::move(entry));
    }

    // Needs only can_edit; the separate colour and layout permissions are not consulted.
    PanelItem reset = item(400, grid.rect(338, 512, 106, 40), kStyleReset, 9, can_edit);
    reset.text = "恢复默认";
    frame.items.push_back(std::move(reset));
    // Offered when the settings cannot be used, and also after a failed save, where ok may still
    // be true. It is left out while a job runs, since submit would refuse it.
    if (!busy && (!settings.ok || status.find(kFailureMark) != std::string::npos)) {
        PanelItem reload = item(401, grid.rect(36, 512, 108, 40), kStyleReload, 11, open_and_alive);
        reload.text = "重新载入";
        frame.items.push_back(std::move(reload));
        // The button takes up 36 to 144, so the status text moves to 154 and ends at 324, before
        // the reset item at 338.
        frame.footer_rect = grid.rect(154, 513, 170, 40);
    }
}

}  // namespace Tesselink::Linux
