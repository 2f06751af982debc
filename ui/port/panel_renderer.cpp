/*
 * Turns a panel frame into an image and maps pointer positions back to item ids. Rendering checks
 * texts, then sizes, counts and ink, and only then paints, through draw_fixed for the standard
 * card or draw_custom for a layout that brings its own rectangles and commands. The drawing code
 * works in panel units, with the scale applied once to the cairo context. A failed check at any
 * stage yields an empty result instead of a partial picture. panel_item_at repeats the geometry
 * and layer rules of the painting code, so the two must be changed together.
 */
#include "ui/port/panel_renderer.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "common/utf8.h"
#include "ui/port/builtin_icons.h"
#include "ui/port/panel_controls.h"
#include "ui/port/panel_text.h"
#include "ui/port/surface_painter.h"
#include "ui/port/surface_scale.h"

namespace Tesselink::UI {
namespace {

using Linux::NativePanelFrame;
using Linux::PanelItem;
using Linux::PanelRect;

constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

constexpr std::uint32_t kInk = rgb(17, 17, 17);
constexpr std::uint32_t kMuted = rgb(141, 150, 167);
constexpr std::uint32_t kSurface = rgb(249, 249, 251);
constexpr std::uint32_t kBoxBorder = rgb(228, 231, 237);
constexpr std::uint32_t kWhite = rgb(255, 255, 255);
constexpr std::uint32_t kBubbleBorder = rgb(106, 163, 243);
constexpr std::uint32_t kBubbleDetail = rgb(51, 82, 122);
constexpr std::uint32_t kBubbleText = rgb(26, 26, 26);
// Has the same value as ControlKind::kCell and selects the bubble form of tooltip.
constexpr std::int32_t kCellKind = 5;
constexpr double kInkWidth = 2.5;

void grey(cairo_t* cr, double light_value, double dark_value, bool dark) {
    const double v = dark ? dark_value : light_value;
    cairo_set_source_rgb(cr, v, v, v);
}

// The right and bottom edges are excluded, so two touching rectangles never both claim a point: x
// 10 with width 20 holds 10 up to but not including 30. A malformed rectangle contains nothing.
bool inside(const PanelRect& r, double x, double y) {
    return rect_is_finite_with_area(r) && x >= r.x && x < r.x + r.width && y >= r.y &&
           y < r.y + r.height;
}

// Finite, with 0 < width, height <= 8192.
bool drawable(const PanelRect& r) {
    return rect_is_finite_with_area(r) && r.width <= kMaxPanelDevicePixels &&
           r.height <= kMaxPanelDevicePixels;
}

bool optional_drawable(const std::optional<PanelRect>& r) {
    return !r || drawable(*r);
}

// A multiline box takes the panel height less 134, but at least 84: a panel 300 high gives 166,
// one 200 high gives 84.
double box_height(const NativePanelFrame& frame) {
    return frame.input_multiline ? std::max(frame.height - 134, 84.0) : 32;
}

bool strokes_valid(const NativePanelFrame& frame) {
    std::size_t points = 0;
    for (const auto& stroke : frame.strokes) {
        // The limit covers all strokes together. Testing it before the inner loop means an
        // oversized stroke is refused without being scanned.
        points += stroke.size();
        if (points > kMaxPanelInkPoints) return false;
        for (const auto& p : stroke) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
        }
    }
    return true;
}

// Uses the source colour already set on the context, so the caller must choose it first. Width,
// cap and join stay changed afterwards unless the caller restores them.
void draw_strokes(cairo_t* cr, const NativePanelFrame& frame) {
    cairo_set_line_width(cr, kInkWidth);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (const auto& stroke : frame.strokes) {
        // front() below needs at least one point.
        if (stroke.empty()) continue;
        cairo_move_to(cr, stroke.front().x, stroke.front().y);
        for (std::size_t i = 1; i < stroke.size(); ++i) cairo_line_to(cr, stroke[i].x, stroke[i].y);
        // A single point still shows, as a dot.
        if (stroke.size() == 1) cairo_rel_line_to(cr, 0.1, 0.1);
        cairo_stroke(cr);
    }
}

bool draw_fixed(cairo_t* cr, const NativePanelFrame& f, std::int64_t hovered,
                std::int64_t pressed) {
    const bool dark = f.dark;
    rounded_rect_path(cr, {1, 1, f.width - 2, f.height - 2}, 8);
    grey(cr, 0.99, 0.13, dark);
    cairo_fill_preserve(cr);
    grey(cr, 0.8, 0.3, dark);
    // Dividing by the scale keeps the outline one device pixel wide: at scale 2 it is 0.5 units.
    cairo_set_line_width(cr, 1 / f.scale);
    cairo_stroke(cr);

    draw_card_text(cr, f.title, 14, kAlignLeft, dark, {14, 7, f.width - 56, 26}, false, false);
    // This box spans width - 34 to width - 6 and 6 to 34, the same area panel_item_at reports as
    // the close button when the frame gives no close_rect.
    draw_card_text(cr, "×", 20, kAlignCentre, dark, {f.width - 34, 6, 28, 28}, false, false);

    if (f.input_field) {
        const double h = box_height(f);
        rounded_rect_path(cr, {12, 42, f.width - 24, h}, 4);
        grey(cr, 0.95, 0.21, dark);
        cairo_fill(cr);
        const bool placeholder = f.input_text.empty();
        draw_card_text(cr, placeholder ? f.input_placeholder : f.input_text, 13, kAlignLeft, dark,
                       {20, 46, f.width - 40, h - 8}, placeholder, f.input_multiline);
    }

    if (f.drawing_area) {
        const PanelRect& area = *f.drawing_area;
        if (!rect_is_finite_with_area(area)) return false;
        cairo_save(cr);
        cairo_rectangle(cr, area.x, area.y, area.width, area.height);
        cairo_clip(cr);
        grey(cr, 0.96, 0.2, dark);
        cairo_paint(cr);
        grey(cr, 0.1, 0.94, dark);
        draw_strokes(cr, f);
        cairo_restore(cr);
    }

    for (const PanelItem& item : f.items) {
        // The text length is bounded here because panel_texts_valid passes every fixed layout
        // unchecked.
        if (!rect_is_finite_with_area(item.rect) ||
            item.text.size() > NativePanelFrame::kMaxInputText) {
            return false;
        }
        const PanelRect& r = item.rect;
        rounded_rect_path(cr, r, 4);
        // Pressed comes first, then selected, then hovered, so hovering a selected item changes
        // nothing here, unlike in the custom layout. The tints are translucent and replace the
        // grey fill, so the panel background shows through. Id 0 never reacts, since 0 also stands
        // for no item.
        if (item.id != 0 && item.id == pressed) {
            cairo_set_source_rgba(cr, 0.23, 0.52, 0.95, 0.3);
        } else if (item.selected) {
            cairo_set_source_rgba(cr, 0.23, 0.52, 0.95, 0.22);
        } else if (item.id != 0 && item.id == hovered) {
            cairo_set_source_rgba(cr, 0.23, 0.52, 0.95, 0.12);
        } else {
            grey(cr, 0.96, 0.19, dark);
        }
        cairo_fill(cr);
        double inset = 4;
        if (item.colour) {
            // The colour square is at most 16 wide and starts 8 in, so it ends at 24 and the text
            // inset of 30 leaves a gap of 6.
            const double side = std::min(r.height - 8, 16.0);
            cairo_rectangle(cr, r.x + 8, r.y + (r.height - side) / 2, side, side);
            set_argb(cr, *item.colour);
            cairo_fill(cr);
            inset = 30;
        }
        // Sizes are whole pixels here; the card text clamps them to 8..40.
        const double size = std::isfinite(item.font_size) ? std::trunc(item.font_size) : 0;
        draw_card_text(cr, item.text, size, kAlignCentre, dark,
                       {r.x + inset, r.y + 2, r.width - inset - 4, r.height - 4}, !item.enabled,
                       false);
    }

    draw_card_text(cr, f.footer, 11, kAlignLeft, dark, {12, f.height - 27, f.width - 24, 20}, true,
                   false);
    return true;
}

// Applies to every kind of command, so even a text or icon needs a finite radius and a stroke
// width from 0 to 32.
bool command_valid(const Linux::PanelDrawCommand& c) {
    return drawable(c.rect) && std::isfinite(c.radius) && std::isfinite(c.font_size) &&
           std::isfinite(c.stroke_width) && c.stroke_width >= 0 && c.stroke_width <= 32;
}

// All checks come before the first drawing call. Without input_rect the box falls where the fixed
// layout puts it.
bool draw_input_box(cairo_t* cr, const NativePanelFrame& f) {
    const PanelRect box = f.input_rect.value_or(PanelRect{12, 42, f.width - 24, box_height(f)});
    if (!drawable(box)) return false;
    const double inset = f.input_text_inset;
    if (!std::isfinite(inset) || inset < 0 || inset > 512 || !std::isfinite(f.input_font_size)) {
        return false;
    }
    rounded_rect_path(cr, box, 4);
    set_argb(cr, f.input_fill.value_or(kWhite));
    cairo_fill_preserve(cr);
    set_argb(cr, f.input_border.value_or(kBoxBorder));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // The icon covers 8 to 24 from the left edge but does not push the text along; the frame must
    // supply an input_text_inset that clears it.
    if (!f.input_icon.empty()) {
        builtin_icons().draw(cr, f.input_icon, {box.x + 8, box.y + (box.height - 16) / 2, 16, 16},
                             f.input_text_colour.value_or(kMuted));
    }
    const bool placeholder = f.input_text.empty();
    // A colour set on the frame also applies to the placeholder; the muted default is used only
    // without one.
    const std::uint32_t colour = f.input_text_colour.value_or(placeholder ? kMuted : kInk);
    // The text keeps 8 units free on the right and never gets narrower or lower than 1. A box 100
    // wide with inset 28 leaves 64.
    const PanelRect text =
        f.input_multiline
            ? PanelRect{box.x + inset, box.y + 10, std::max(box.width - inset - 8, 1.0),
                        std::max(box.height - 20, 1.0)}
            : PanelRect{box.x + inset, box.y + 2, std::max(box.width - inset - 8, 1.0),
                        std::max(box.height - 4, 1.0)};
    draw_panel_text(cr, placeholder ? f.input_placeholder : f.input_text, colour, kAlignLeft,
                    f.input_multiline, f.input_font_size, text, false, f.input_multiline, false);
    return true;
}

bool draw_footer(cairo_t* cr, const NativePanelFrame& f) {
    // A bad rectangle or font size fails the whole render; draw_custom skips this function when
    // the footer text is empty.
    if (!optional_drawable(f.footer_rect) || !std::isfinite(f.footer_font_size)) {
        return false;
    }
    const PanelRect rect = f.footer_rect.value_or(PanelRect{12, f.height - 27, f.width - 24, 20});
    draw_panel_text(cr, f.footer, f.footer_colour.value_or(kMuted), f.footer_alignment,
                    f.footer_multiline, f.footer_font_size, rect, false, f.footer_multiline, false);
    return true;
}

// Expects a non-zero id, as id 0 would match items that cannot be hovered. An item that fails the
// second test does not end the search, so a later one with the same id can still supply the
// tooltip.
const PanelItem* tooltip_item(const NativePanelFrame& f, std::int64_t hovered) {
    for (const PanelItem& item : f.items) {
        if (item.id != hovered) continue;
        if (!item.enabled || item.tooltip.empty() || (f.modal_layer && !item.top_layer)) continue;
        return &item;
    }
    return nullptr;
}

void draw_bubble(cairo_t* cr, const NativePanelFrame& f, const PanelItem& item) {
    const std::string_view tip = item.tooltip;
    const std::size_t brk = tip.find('\n');
    // Only the part after the first line break is shown, or the whole tooltip if there is none:
    // "Name\nMore" gives "More". A tooltip ending at its first break leaves this empty, and the
    // bubble shrinks from 50 to 36 high.
    const std::string_view detail = brk == std::string_view::npos ? tip : tip.substr(brk + 1);
    const double text_width =
        std::max(panel_text_width(cr, item.text, 18), panel_text_width(cr, detail, 11));
    const double width = std::min(std::max(text_width + 20, 76.0), f.width - 12);
    const double height = detail.empty() ? 36 : 50;
    const PanelRect& r = item.rect;
    // Keeps a margin of 6 on both sides. In a panel 300 wide, a bubble 100 wide for an item at x
    // 250 moves to 194. The inner max keeps the upper bound from dropping below the lower one,
    // which std::clamp does not allow.
    const double x = std::clamp(r.x, 6.0, std::max(f.width - width - 6, 6.0));
    // Near the bottom the bubble slides up and may cover its item; it does not flip to the other
    // side.
    const double y = std::clamp(r.y + r.height + 4, 6.0, std::max(f.height - height - 6, 6.0));
    rounded_rect_path(cr, {x, y, width, height}, 4);
    set_argb(cr, kWhite);
    cairo_fill(cr);
    rounded_rect_path(cr, {x + 0.5, y + 0.5, width - 1, height - 1}, 4);
    set_argb(cr, kBubbleBorder);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    if (!detail.empty()) {
        draw_panel_text(cr, detail, kBubbleDetail, kAlignCentre, false, 11,
                        {x + 10, y + 6, width - 20, 14}, false, false, false);
    }
    draw_panel_text(cr, item.text, kBubbleText, kAlignCentre, false, 18,
                    {x + 10, detail.empty() ? y + 7 : y + 23, width - 20, 22}, false, false, false);
}

void draw_classic_tooltip(cairo_t* cr, const NativePanelFrame& f, const PanelItem& item) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    pango_font_description_set_absolute_size(font, 13 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    // Line breaks no longer start new paragraphs, so the tooltip stays on one line.
    pango_layout_set_single_paragraph_mode(layout, true);
    const std::string text = pango_text(item.tooltip);
    pango_layout_set_text(layout, text.data(), int(text.size()));
    int text_w = 0;
    int text_h = 0;
    // Measured before any width is set, to learn the natural size of the text. Pango reports it in
    // units of 1/PANGO_SCALE.
    pango_layout_get_size(layout, &text_w, &text_h);
    // Padding of 6 on each side, capped at 250 and at the panel width less 12. The floor of 13
    // leaves at least 1 unit for text. Text 400 wide in a panel 300 wide gives 250.
    const double width =
        std::max(std::min({double(text_w) / PANGO_SCALE + 12, 250.0, f.width - 12}), 13.0);
    const double height = double(text_h) / PANGO_SCALE + 12;
    const PanelRect& r = item.rect;
    double x = std::round(r.x + (r.width - width) / 2);
    x = x < 6 ? 6 : std::min(x, f.width - width - 6);
    // Sits 3 above the item and moves below it if that would come within 6 of the top edge. With
    // the item at y 20 and a tooltip 22 high, the first try is -5, so it goes below.
    double y = r.y - height - 3;
    if (y < 6) y = r.y + r.height + 3;
    y = std::round(y);
    y = y < 6 ? 6 : std::min(y, std::max(f.height - height - 6, 6.0));

    cairo_rectangle(cr, x + 1, y + 1, width, height);
    cairo_set_source_rgba(cr, 12 / 255.0, 12 / 255.0, 12 / 255.0, 128 / 255.0);
    cairo_fill(cr);
    cairo_rectangle(cr, x, y, width, height);
    set_argb(cr, rgb(255, 255, 220));
    cairo_fill(cr);
    cairo_rectangle(cr, x + 0.5, y + 0.5, width - 1, height - 1);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // Now the layout is limited to the space inside the padding, and longer text ends in an
    // ellipsis.
    pango_layout_set_width(layout, int((width - 12) * PANGO_SCALE));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    cairo_move_to(cr, x + 6, y + 6);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

bool draw_custom(cairo_t* cr, const NativePanelFrame& f, std::int64_t hovered,
                 std::int64_t pressed) {
    if (f.commands.size() > kMaxPanelCommands) return false;
    // Every command is checked before the first is painted, overlays included, because
    // draw_panel_command does no checking. Painting then runs from back to front: plain commands,
    // ink, input box, lower items, overlay commands, top items, footer, tooltip.
    for (const auto& command : f.commands) {
        if (!command_valid(command)) return false;
    }
    for (const auto& command : f.commands) {
        if (!command.overlay) draw_panel_command(cr, command);
    }
    if (f.drawing_area) {
        const PanelRect& area = *f.drawing_area;
        if (!drawable(area)) return false;
        cairo_save(cr);
        cairo_rectangle(cr, area.x, area.y, area.width, area.height);
        cairo_clip(cr);
        set_argb(cr, f.drawing_background.value_or(kSurface));
        cairo_paint(cr);
        // Ink is forced opaque whatever alpha the frame carries: 0x00FF0000 becomes 0xFFFF0000.
        set_argb(cr, f.stroke_colour.value_or(kInk) | 0xFF000000u);
        draw_strokes(cr, f);
        cairo_restore(cr);
    }
    if ((f.input_field || f.show_input_box) && !draw_input_box(cr, f)) return false;
    // draw_panel_items clips to the viewport without checking it, so this test has to come first.
    if (!optional_drawable(f.viewport)) return false;
    if (!draw_panel_items(cr, f, hovered, pressed, false)) return false;
    for (const auto& command : f.commands) {
        if (command.overlay) draw_panel_command(cr, command);
    }
    if (!draw_panel_items(cr, f, hovered, pressed, true)) return false;
    if (!f.footer.empty() && !draw_footer(cr, f)) return false;
    // A pressed item hides the tooltip. Malformed tooltip text merely leaves the tooltip out,
    // whereas other malformed text in a custom layout fails the render.
    if (f.tooltips && hovered != 0 && pressed == 0) {
        const PanelItem* item = tooltip_item(f, hovered);
        if (item != nullptr && is_valid_utf8(item->tooltip)) {
            if (item->kind == kCellKind) {
                draw_bubble(cr, f, *item);
            } else {
                draw_classic_tooltip(cr, f, *item);
            }
        }
    }
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool panel_texts_valid(const NativePanelFrame& frame) {
    // The fixed layout leaves a bad text out instead.
    if (!frame.custom_layout) return true;
    const auto valid = [](const std::string& text) { return is_valid_utf8(text); };
    if (!std::all_of(frame.commands.begin(), frame.commands.end(),
                     [&](const Linux::PanelDrawCommand& c) { return valid(c.text); })) {
        return false;
    }
    // The input texts count only when the box is going to be drawn. The entered text must also fit
    // the frame's byte limit.
    if ((frame.input_field || frame.show_input_box) &&
        (frame.input_text.size() > frame.input_text_limit() ||
         !Storage::is_well_formed_utf8(frame.input_text) || !valid(frame.input_placeholder))) {
        return false;
    }
    return std::all_of(
               frame.items.begin(), frame.items.end(),
               [&](const PanelItem& item) { return valid(item.text) && valid(item.detail); }) &&
           valid(frame.footer);
}

std::optional<SurfaceImage> render_panel_surface(const NativePanelFrame& frame,
                                                 std::int64_t hovered, std::int64_t pressed) {
    if (!panel_texts_valid(frame)) return {};
    return render_checked_panel_surface(frame, hovered, pressed);
}

// For callers that already know panel_texts_valid holds for this frame; texts are not checked
// again here. An empty result means the frame was refused or painting failed.
std::optional<SurfaceImage> render_checked_panel_surface(const NativePanelFrame& frame,
                                                         std::int64_t hovered,
                                                         std::int64_t pressed) {
    const double w = frame.width;
    const double h = frame.height;
    const double s = frame.scale;
    // NaN compares false with everything and would slip past the minimum tests alone, hence the
    // explicit finite checks.
    if (!std::isfinite(w) || w < kMinPanelWidth || !std::isfinite(h) || h < kMinPanelHeight) {
        return {};
    }
    if (!surface_scale_usable(s)) return {};
    if (frame.items.size() > kMaxPanelItems || frame.strokes.size() > kMaxPanelStrokes) return {};
    // Must precede the casts below, as converting a double outside the integer range is undefined.
    // Rounding up keeps a partly covered last pixel: width 301 at scale 1.25 is 376.25 and becomes
    // 377.
    if (w * s > kMaxPanelDevicePixels || h * s > kMaxPanelDevicePixels) return {};
    const auto width = static_cast<std::int32_t>(std::ceil(w * s));
    const auto height = static_cast<std::int32_t>(std::ceil(h * s));
    const std::int32_t stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    // Cairo returns a negative stride for a width it cannot handle. That is ruled out before the
    // conversion to unsigned, and the product is taken in 64 bits so it cannot wrap.
    if (stride <= 0 || std::uint64_t(stride) * std::uint64_t(height) > kMaxSurfaceBytes) return {};
    if (!strokes_valid(frame)) return {};

    return paint_surface(width, height, [&](cairo_t* cr) {
        cairo_scale(cr, s, s);
        return frame.custom_layout ? draw_custom(cr, frame, hovered, pressed)
                                   : draw_fixed(cr, frame, hovered, pressed);
    });
}

// Takes panel units, not device pixels. Returns -1 for the close button, 0 for nothing, otherwise
// the id of the item hit.
std::int64_t panel_item_at(const NativePanelFrame& frame, double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0) return 0;
    if (!(x < frame.width) || !(y < frame.height)) return 0;
    // A modal layer blocks the close button too. Otherwise close_rect replaces the standard corner
    // box, and a custom layout without one has no close area.
    if (!frame.modal_layer) {
        if (frame.close_rect) {
            if (inside(*frame.close_rect, x, y)) return -1;
        } else if (!frame.custom_layout && x >= frame.width - 34 && x < frame.width - 6 && y >= 6 &&
                   y < 34) {
            return -1;
        }
    }
    // Searched backwards because later items of a layer are painted over earlier ones. Disabled
    // items and those with id 0 are passed over, so an item beneath them can still be hit.
    for (auto it = frame.items.rbegin(); it != frame.items.rend(); ++it) {
        const PanelItem& item = *it;
        if (!item.enabled || item.id == 0) continue;
        // With a modal layer only top items respond. Otherwise a lower item counts only inside the
        // viewport, matching the clip used when painting.
        if (frame.modal_layer) {
            if (!item.top_layer) continue;
        } else if (frame.viewport && !item.top_layer && !inside(*frame.viewport, x, y)) {
            continue;
        }
        if (!inside(item.rect, x, y)) continue;
        // A point in a clipped-off part of an item falls through to whatever lies below.
        if (item.clip && !inside(*item.clip, x, y)) continue;
        return item.id;
    }
    return 0;
}

}  // namespace Tesselink::UI
