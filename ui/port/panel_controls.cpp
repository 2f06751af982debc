/*
 * Paints a panel's items and free drawing commands with cairo. draw_panel_items walks one layer of
 * a frame in list order, checks each item, sets its clips and hands it to draw_panel_control. That
 * picks the fill and text colour from kind, selection and pointer state, then paints from back to
 * front: fill, border, check or radio glyph, icon, text. Both layers go through the same path, so
 * a caller paints a whole frame with two calls, the lower layer first. draw_panel_command paints
 * one shape, text or icon and leaves all checking to its caller.
 */
#include "ui/port/panel_controls.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "ui/port/builtin_icons.h"
#include "ui/port/panel_text.h"

namespace Tesselink::UI {
namespace {

using Linux::PanelItem;
using Linux::PanelRect;
using Colour = std::optional<std::uint32_t>;

// Packs an opaque 0xAARRGGBB value. The channels are not masked, so each must be 0 to 255 or it
// spills into its neighbour; rgb(17, 17, 17) gives 0xFF111111.
constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

constexpr std::uint32_t kAccent = rgb(106, 163, 243);
constexpr std::uint32_t kWhite = rgb(255, 255, 255);
constexpr std::uint32_t kInk = rgb(17, 17, 17);
constexpr std::uint32_t kSurface = rgb(249, 249, 251);
constexpr std::uint32_t kSelected = rgb(220, 233, 251);
constexpr std::uint32_t kListSelected = rgb(234, 241, 251);
constexpr std::uint32_t kSoftHover = rgb(239, 245, 255);
constexpr std::uint32_t kCellHover = rgb(218, 236, 255);
constexpr std::uint32_t kSoftPressed = rgb(220, 233, 251);
constexpr std::uint32_t kStrongHover = rgb(88, 149, 231);
constexpr std::uint32_t kStrongPressed = rgb(67, 134, 221);
constexpr std::uint32_t kFocusRing = rgb(102, 181, 255);
constexpr std::uint32_t kIconBackdrop = rgb(48, 52, 59);
constexpr std::uint32_t kDetail = rgb(141, 150, 167);
constexpr double kIconGap = 5.33;

// An empty result means no fill is painted and whatever lies behind shows through. A fill set on
// the item wins for every kind. Buttons, swatches and unknown kind numbers end at the surface
// colour.
Colour resting_fill(const PanelItem& item) {
    if (item.fill) return item.fill;
    switch (item.kind) {
        case ControlKind::kFlat:
        case ControlKind::kLabel:
        case ControlKind::kTab:
        case ControlKind::kListRow:
        case ControlKind::kCell:
        case ControlKind::kCheck:
        case ControlKind::kRadio:
        case ControlKind::kIconButton:
        case ControlKind::kPlain:
            return std::nullopt;
        case ControlKind::kAccent:
            return kAccent;
        default:
            return kSurface;
    }
}

// The selected fill, or the resting one for kinds whose selection keeps it.
Colour selected_fill_of(const PanelItem& item) {
    switch (item.kind) {
        case ControlKind::kLabel:
        case ControlKind::kCheck:
        case ControlKind::kRadio:
        case ControlKind::kSwatch:
            return resting_fill(item);
        default:
            break;
    }
    if (item.selected_fill) return item.selected_fill;
    if (item.kind == ControlKind::kTab) return kAccent;
    if (item.kind == ControlKind::kListRow) return kListSelected;
    return kSelected;
}

// The item's own colour wins in every state. A selected tab turns white because its default
// selected fill is the accent, while a selected check or radio turns accent because selection
// leaves its fill alone.
std::uint32_t text_colour(const PanelItem& item) {
    if (item.text_colour) return *item.text_colour;
    if (item.kind == ControlKind::kAccent) return kWhite;
    if (!item.selected) return kInk;
    if (item.kind == ControlKind::kTab) return kWhite;
    if (item.kind == ControlKind::kCheck || item.kind == ControlKind::kRadio) return kAccent;
    return kInk;
}

// Pressed beats hovered, and hovered beats selected, so a selected row under the pointer shows the
// hover colour. Labels and swatches ignore the pointer. Kinds without a resting fill still gain
// one while hovered or pressed.
Colour control_fill(const PanelItem& item, bool hovered, bool pressed) {
    if (item.kind == ControlKind::kLabel || item.kind == ControlKind::kSwatch) {
        return resting_fill(item);
    }
    // These already rest on the accent colour under white text, so they need the darker hover and
    // pressed shades instead of the pale ones.
    const bool strong =
        item.kind == ControlKind::kAccent || (item.kind == ControlKind::kTab && item.selected);
    if (pressed) {
        if (item.pressed_fill) return item.pressed_fill;
        return strong ? kStrongPressed : kSoftPressed;
    }
    if (hovered) {
        if (item.hover_fill) return item.hover_fill;
        if (strong) return kStrongHover;
        return item.kind == ControlKind::kCell ? kCellHover : kSoftHover;
    }
    if (item.selected) return selected_fill_of(item);
    return resting_fill(item);
}

// Weighted brightness from 0 to 255; alpha is ignored. White gives 255 and counts as light, while
// the accent (106, 163, 243) gives about 157 and does not.
bool light(std::uint32_t argb) {
    const double r = (argb >> 16) & 0xFF;
    const double g = (argb >> 8) & 0xFF;
    const double b = argb & 0xFF;
    return 0.2126 * r + 0.7152 * g + 0.0722 * b > 191;
}

// Moves a panel coordinate to the nearest device pixel. At scale 1.5, 10.3 becomes 15.45, rounds
// to 15 and comes back as 10.
double on_device_pixels(double value, double scale) {
    return std::round(value * scale) / scale;
}

bool optional_rect_ok(const std::optional<PanelRect>& rect) {
    return !rect || rect_is_finite_with_area(*rect);
}

bool item_valid(const PanelItem& item) {
    return rect_is_finite_with_area(item.rect) && std::isfinite(item.font_size) &&
           std::isfinite(item.radius) && item.radius >= 0 && item.radius <= 1024 &&
           std::isfinite(item.opacity) && item.opacity >= 0 && item.opacity <= 1 &&
           optional_rect_ok(item.clip) && optional_rect_ok(item.text_rect) &&
           optional_rect_ok(item.detail_rect);
}

// Cairo intersects a new clip with the current one and can widen it again only by a restore or
// reset, so callers bracket this with cairo_save and cairo_restore.
void clip_to(cairo_t* cr, const PanelRect& rect) {
    cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    cairo_clip(cr);
}

}  // namespace

void draw_panel_control(cairo_t* cr, const PanelItem& item, bool hovered, bool pressed,
                        double scale) {
    const PanelRect& r = item.rect;
    const bool square = item.kind == ControlKind::kListRow || item.kind == ControlKind::kCell;
    const double radius = square ? 0 : item.radius;
    const std::uint32_t ink = text_colour(item);

    if (const Colour fill = control_fill(item, hovered, pressed)) {
        rounded_rect_path(cr, r, radius);
        set_argb(cr, *fill);
        cairo_fill(cr);
    }
    if (item.border) {
        // A stroke is centred on its path, so the half-unit inset keeps the 1-unit line inside the
        // item. With x 10 and width 100 the path runs from 10.5 to 109.5 and the ink from 10 to
        // 110.
        rounded_rect_path(cr, {r.x + 0.5, r.y + 0.5, r.width - 1, r.height - 1}, radius);
        set_argb(cr, *item.border);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }
    if (item.kind == ControlKind::kSwatch) {
        if (item.selected) {
            rounded_rect_path(cr, {r.x + 1, r.y + 1, r.width - 2, r.height - 2}, 5);
            set_argb(cr, kFocusRing);
            cairo_set_line_width(cr, 1.67);
            cairo_stroke(cr);
        }
        // The colour chip leaves 10/3 free on each side, which keeps it clear of the selection
        // ring; a swatch 20 wide gets a chip about 13.3 wide. Swatches end here, without icon or
        // text.
        rounded_rect_path(
            cr, {r.x + 10.0 / 3, r.y + 10.0 / 3, r.width - 20.0 / 3, r.height - 20.0 / 3}, 8.0 / 3);
        set_argb(cr, item.colour.value_or(ink));
        cairo_fill(cr);
        return;
    }

    double inset = item.kind == ControlKind::kListRow ? 8 : item.kind == ControlKind::kCell ? 0 : 4;
    if (item.kind == ControlKind::kCheck || item.kind == ControlKind::kRadio) {
        const char* glyph = item.kind == ControlKind::kCheck
                                ? (item.selected ? "check_on" : "check_off")
                                : (item.selected ? "radio_on" : "radio_off");
        PanelRect at{r.x, r.y + (r.height - 16) / 2, 16, 16};
        // Only the radio glyph is snapped to device pixels, both position and size, so its edges
        // fall on the pixel grid at fractional scales.
        if (item.kind == ControlKind::kRadio) {
            at = {on_device_pixels(at.x, scale), on_device_pixels(at.y, scale),
                  on_device_pixels(16, scale), on_device_pixels(16, scale)};
        }
        builtin_icons().draw(cr, glyph, at, std::nullopt);
        inset = 24;
    }
    if (!item.icon.empty()) {
        // Leaves 2 units above and below, up to 16. A height of 4 or less gives no positive size,
        // and the icon is skipped.
        const double size = std::min(r.height - 4, 16.0);
        const double x =
            item.kind == ControlKind::kIconButton ? r.x + (r.width - size) / 2 : r.x + inset;
        const PanelRect square_at{x, r.y + (r.height - size) / 2, size, size};
        if (size > 0) {
            // The icon is tinted with the text colour, so a light tint gets a dark plate behind it
            // to stay visible on pale fills.
            if (light(ink)) {
                rounded_rect_path(cr, square_at, 2);
                set_argb(cr, kIconBackdrop);
                cairo_fill(cr);
            }
            builtin_icons().draw(cr, item.icon, square_at, ink);
        }
        inset += size + kIconGap;
    }
    if (item.kind == ControlKind::kIconButton) return;

    const bool full_width = item.kind == ControlKind::kCell || item.kind == ControlKind::kCheck ||
                            item.kind == ControlKind::kRadio;
    const PanelRect text{r.x + inset, r.y + 2,
                         std::max(r.width - inset - (full_width ? 0 : 4), 1.0), r.height - 4};
    if (!item.detail.empty()) {
        const double third = r.height / 3;
        // A third of the height held between 10 and 16: heights 24, 36 and 60 give 10, 12 and 16.
        const double detail_height = third > 10 ? std::min(third, 16.0) : 10;
        const PanelRect main = item.text_rect.value_or(
            PanelRect{text.x, text.y, text.width, std::max(text.height - detail_height, 1.0)});
        // By default the detail starts where the main text ends. At height 36 the main text covers
        // 2 to 22 and the detail 22 to 34. Either rectangle can be replaced by the item without
        // moving the other.
        const PanelRect detail = item.detail_rect.value_or(
            PanelRect{text.x, r.y + r.height - detail_height - 2, text.width, detail_height});
        draw_panel_text(cr, item.text, ink, item.alignment, item.multiline, item.font_size, main,
                        item.bold, true, false);
        draw_panel_text(cr, item.detail, kDetail, item.alignment, false, 11, detail, false, false,
                        false);
        return;
    }
    draw_panel_text(cr, item.text, ink, item.alignment, item.multiline, item.font_size,
                    item.text_rect.value_or(text), item.bold, item.kind == ControlKind::kListRow,
                    item.kind == ControlKind::kCell);
}

void draw_panel_command(cairo_t* cr, const Linux::PanelDrawCommand& command) {
    if (command.kind == Linux::PanelDrawCommand::kRoundedRect) {
        rounded_rect_path(cr, command.rect, command.radius);
        set_argb(cr, command.colour);
        if (command.stroke_colour) {
            // Filling normally consumes the path; preserving it lets the outline below reuse the
            // same shape.
            cairo_fill_preserve(cr);
            set_argb(cr, *command.stroke_colour);
            cairo_set_line_width(cr, command.stroke_width);
            cairo_stroke(cr);
        } else {
            cairo_fill(cr);
        }
        return;
    }
    if (command.kind == Linux::PanelDrawCommand::kText) {
        draw_panel_text(cr, command.text, command.colour, command.alignment, false,
                        command.font_size, command.rect, command.bold, false, false);
        return;
    }
    builtin_icons().draw(cr, command.icon, command.rect, command.colour);
}

bool draw_panel_items(cairo_t* cr, const Linux::NativePanelFrame& frame, std::int64_t hovered,
                      std::int64_t pressed, bool top) {
    for (const PanelItem& item : frame.items) {
        if (item.top_layer != top) continue;
        // Checked before cairo_save, so an early return leaves the save stack balanced. Items
        // already painted stay on the surface, and the caller has to discard it. Items of the
        // other layer are not checked in this call.
        if (!item_valid(item)) return false;
        cairo_save(cr);
        // The viewport confines the lower layer only. An item's own clip then narrows it further,
        // in either layer.
        if (!top && frame.viewport) clip_to(cr, *frame.viewport);
        if (item.clip) clip_to(cr, *item.clip);
        if (item.enabled) {
            draw_panel_control(cr, item, item.id != 0 && item.id == hovered,
                               item.id != 0 && item.id == pressed, frame.scale);
        } else {
            // A disabled item is painted into a group first and faded as one picture. Fading each
            // part separately would let the fill show through the border and text. Opacity has no
            // effect on enabled items.
            cairo_push_group(cr);
            draw_panel_control(cr, item, false, false, frame.scale);
            cairo_pop_group_to_source(cr);
            cairo_paint_with_alpha(cr, item.opacity);
        }
        cairo_restore(cr);
    }
    return true;
}

}  // namespace Tesselink::UI
