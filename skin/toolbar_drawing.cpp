/*
 * Paints the whole toolbar into an ARGB pixel buffer and collects the clickable areas of its
 * buttons. draw_toolbar first cuts the requested state down to what the skin permits, then picks
 * one of several layouts, all of which end in the same ToolbarButtonLayout in toolbar units. The
 * layout's size is checked and turned into device pixels before a buffer is requested. The
 * background goes down first, then the buttons in layout order, with the cairo context scaled so
 * that drawing stays in toolbar units. A refusal at any step gives nullopt, so no partly drawn bar
 * gets out.
 */
#include "skin/toolbar_drawing.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "skin/admitted_buffers.h"
#include "skin/cairo_canvas.h"
#include "skin/candidate_op_drawing.h"
#include "skin/drawing_scale_range.h"
#include "skin/native_bitmaps.h"
#include "skin/prepared_native_skin.h"
#include "skin/toolbar_buttons.h"

namespace Tesselink::Linux {
namespace {

constexpr std::int32_t kMostSide = 8192;
// A second limit beside the side length: 8192 x 512 is exactly 4194304 and passes, 8192 x 513 does
// not.
constexpr std::int64_t kMostPixels = 4194304;
constexpr double kBuiltinBackgroundRadius = 16.0 / 3.0;

// Turns corner coordinates into position and size, keeping the order of the items. The right and
// bottom edges are widened to double before the subtraction.
std::vector<ToolbarItemRect> item_rects(const std::vector<ToolbarItem>& items) {
    std::vector<ToolbarItemRect> rects;
    rects.reserve(items.size());
    for (const auto& item : items) {
        rects.push_back({item.item, item.left, item.top, double(item.right) - item.left,
                         double(item.bottom) - item.top});
    }
    return rects;
}

// A skin's coordinate as a whole number, saturated: items come from the package.
std::int32_t whole(double value) {
    // The negated comparison also catches NaN, which becomes the smallest int32. Converting an
    // out-of-range double to an integer would be undefined behaviour.
    if (!(value > -2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    if (!(value < 2147483647.0)) return std::numeric_limits<std::int32_t>::max();
    return std::int32_t(value);
}

// A strip on the skin's own twelve items: the first gives the button size and
// the leading insets, the second the gap, the last the trailing inset.
StaticSkin::ToolbarMetadata strip_from_items(const PreparedNativeSkin& skin) {
    StaticSkin::ToolbarMetadata copy = skin.toolbar_customization;
    const auto& items = skin.toolbar_items;
    const ToolbarItem& first = items.front();
    const ToolbarItem& second = items[1];
    const ToolbarItem& last = items.back();
    const double bw = double(first.right) - first.left;
    const double bh = double(first.bottom) - first.top;
    StaticSkin::ToolbarStripGeometry strip;
    strip.button_width = whole(bw);
    strip.button_height = whole(bh);
    strip.left = whole(first.left);
    strip.top = whole(first.top);
    // The last item is taken to be as wide as the first. With a status bar 300 wide, a first item
    // from 10 to 30, a second starting at 34 and a last at 270, the right inset is 300 - 270 - 20
    // = 10 and the gap 34 - 10 - 20 = 4.
    strip.right = whole(double(skin.status_bar.width) - last.left - bw);
    strip.bottom = whole(double(skin.status_bar.height) - first.top - bh);
    strip.gap = whole(double(second.left) - first.left - bw);
    copy.horizontal = strip;
    return copy;
}

// A skin without an editable customization shows its own items where the
// skin put them; the bar grows to hold items outside the status bar.
ToolbarButtonLayout skin_item_layout(const PreparedNativeSkin& skin) {
    double min_x = 0;
    double min_y = 0;
    double max_x = skin.status_bar.width;
    double max_y = skin.status_bar.height;
    for (const auto& item : skin.toolbar_items) {
        min_x = std::min<double>(min_x, item.left);
        min_y = std::min<double>(min_y, item.top);
        max_x = std::max<double>(max_x, item.right);
        max_y = std::max<double>(max_y, item.bottom);
    }
    ToolbarButtonLayout layout;
    layout.width = max_x - min_x;
    layout.height = max_y - min_y;
    layout.origin_x = -min_x;
    layout.origin_y = -min_y;
    layout.content_width = skin.status_bar.width;
    layout.content_height = skin.status_bar.height;
    for (std::size_t i = 0; i < skin.toolbar_items.size(); ++i) {
        const ToolbarItem& item = skin.toolbar_items[i];
        ToolbarButton button;
        // The edit and search items of such a skin are the skin's own functions.
        button.code =
            item.item == kToolbarEditItem || item.item == 10 ? kToolbarDecorationItem : item.item;
        button.x = item.left - min_x;
        button.y = item.top - min_y;
        button.width = double(item.right) - item.left;
        button.height = double(item.bottom) - item.top;
        // An index into skin.toolbar_items, so the layout holds only for this skin and this order
        // of items.
        button.skin_item = std::int32_t(i);
        layout.buttons.push_back(button);
    }
    return layout;
}

// True when a backplate of the customization names this widget as its decoration; stage_layout
// leaves such items out.
bool is_decoration_widget(const StaticSkin::ToolbarMetadata& customization, std::int32_t widget) {
    return std::any_of(customization.backplates.begin(), customization.backplates.end(),
                       [&](const auto& plate) { return plate.decoration_id == widget; });
}

// The default buttons placed on the stage grid beside the skin's picture.
ToolbarButtonLayout stage_layout(const PreparedNativeSkin& skin, const ToolbarState& state,
                                 double scale, double& factor) {
    const auto& customization = skin.toolbar_customization;
    const StaticSkin::ToolbarStage& stage = *customization.stage;
    const ToolbarButtonLayout defaults = layout_default_toolbar_buttons(state, scale);
    const ToolbarStageLayout grid =
        layout_stage_buttons(stage, state.horizontal, int(defaults.buttons.size()));
    factor = grid.scale;

    ToolbarButtonLayout layout;
    layout.width = grid.width;
    layout.height = grid.height;
    layout.origin_x = grid.stage_x;
    layout.origin_y = grid.stage_y;
    layout.content_width = stage.stage_width * grid.scale;
    layout.content_height = stage.stage_height * grid.scale;
    const auto& items = skin.toolbar_items;
    // Image-only items of the picture come first, so the buttons added below are painted over
    // them. Their coordinates are in stage units and need both the factor and the stage's offset.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ToolbarItem& item = items[i];
        if (!item.image_only || is_decoration_widget(customization, item.widget_code)) continue;
        ToolbarButton button;
        button.code = kToolbarDecorationItem;
        button.x = item.left * grid.scale + grid.stage_x;
        button.y = item.top * grid.scale + grid.stage_y;
        button.width = (double(item.right) - item.left) * grid.scale;
        button.height = (double(item.bottom) - item.top) * grid.scale;
        button.skin_item = std::int32_t(i);
        layout.buttons.push_back(button);
    }
    // Stops at the shorter list, so neither the default buttons nor the grid cells are read past
    // their end.
    const std::size_t cells = std::min(defaults.buttons.size(), grid.buttons.size());
    for (std::size_t j = 0; j < cells; ++j) {
        const ToolbarCell& cell = grid.buttons[j];
        ToolbarButton button = defaults.buttons[j];
        // Cells on the device grid, never past the bar's far edge.
        button.x =
            std::min(std::round(cell.x * scale), std::floor((grid.width - cell.width) * scale)) /
            scale;
        // At scale 1.5, with a grid 40 high and a cell 29.5 high at y 10.5, rounding gives device
        // row 16, but the limit is floor(10.5 * 1.5) = 15. The cell starts at 15 / 1.5 = 10 and
        // ends at 39.5; row 16 would have pushed it past 40.
        button.y =
            std::min(std::round(cell.y * scale), std::floor((grid.height - cell.height) * scale)) /
            scale;
        button.width = cell.width;
        button.height = cell.height;
        button.skin_item = -1;
        // Searched from the back, so the last of several items with the same code wins. Without a
        // match the index stays -1 and the button has no skin item.
        for (std::size_t i = items.size(); i-- > 0;) {
            if (!items[i].image_only && items[i].item == button.code) {
                button.skin_item = std::int32_t(i);
                break;
            }
        }
        layout.buttons.push_back(button);
    }
    return layout;
}

}  // namespace

// `widget` matters just for decoration items; the other codes are decided by the context and the
// customization.
bool is_toolbar_item_available(const ToolbarDrawContext& context,
                               const StaticSkin::ToolbarMetadata& customization, std::int32_t code,
                               std::int32_t widget) {
    switch (code) {
        case 0:
        case 1:
        case 2:
        case 5:
        case 7:
        case 8:
        case 10:
            return true;
        case 4:
        case 6:
        case 9:
            return context.panels_available;
        case kToolbarEditItem:
            return context.panels_available && customization.editable;
        case kToolbarDecorationItem:
            // skin_feature_id is 0 unless set, so the test for a positive widget keeps a widget of
            // 0 from matching it.
            return context.panels_available && widget > 0 && widget == context.skin_feature_id;
        default:
            return false;  // "account" (3) among them
    }
}

std::optional<NativeToolbarImage> draw_toolbar(const PreparedNativeSkin& skin, ToolbarState state,
                                               std::int32_t hovered_widget,
                                               std::int32_t pressed_widget,
                                               const ToolbarDrawContext& context, double scale,
                                               const FrameAnchor& anchor) {
    // Overrides are keyed by skin item index, so those made for another skin could land on the
    // wrong buttons.
    if (!context.tooltip_overrides.empty() && context.overrides_skin != &skin) return std::nullopt;
    if (!skin.images) return std::nullopt;
    if (!drawing_scale_usable(scale)) return std::nullopt;

    const auto& customization = skin.toolbar_customization;
    const bool stage = !skin.builtin && customization.stage.has_value();
    // `state` is this function's own copy. The layout and the buttons both read it after this
    // narrowing, so it has to come first.
    if (customization.editable) {
        state.visible_items &= customization.allowed_items;
        if (!customization.allow_layout) state.horizontal = true;
        if (!customization.allow_color) state.icon_color.reset();
    } else {
        state.icon_color.reset();
        // A stage skin keeps the requested direction even when it is not editable, because its
        // grid is laid out for either one.
        if (!stage) state.horizontal = true;
    }

    ToolbarButtonLayout layout;
    double stage_factor = 1;
    const bool strip =
        customization.editable && customization.layout == StaticSkin::kToolbarLayoutStrip;
    if (stage) {
        layout = stage_layout(skin, state, scale, stage_factor);
    } else if (skin.builtin) {
        layout = layout_default_toolbar_buttons(state, scale);
    } else if (strip) {
        layout = layout_toolbar_buttons(state, item_rects(skin.toolbar_items), customization);
    } else if (customization.editable) {
        // strip_from_items reads the first, second and last item, which this count guarantees.
        if (skin.toolbar_items.size() == 12) {
            layout = layout_toolbar_buttons(state, item_rects(skin.toolbar_items),
                                            strip_from_items(skin));
        }
    } else {
        layout = skin_item_layout(skin);
    }

    // 64-bit and NaN-proof: the layout's numbers come from the skin.
    const double device_width = std::ceil(scale * layout.width);
    const double device_height = std::ceil(scale * layout.height);
    // Tested as doubles before the conversion to int32; NaN fails each comparison and so is
    // refused. At scale 1.5 a layout 101 wide needs ceil(151.5) = 152 device pixels.
    if (!(device_width >= 1 && device_width <= kMostSide && device_height >= 1 &&
          device_height <= kMostSide)) {
        return std::nullopt;
    }
    const std::int32_t width = std::int32_t(device_width);
    const std::int32_t height = std::int32_t(device_height);
    if (std::int64_t(width) * height > kMostPixels) return std::nullopt;
    // cairo chooses the row length its surface needs and returns -1 for a width it cannot handle.
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    if (stride <= 0) return std::nullopt;
    const std::size_t bytes = std::size_t(stride) * std::size_t(height);
    auto pixels = Skin::make_admitted_bytes(skin.admission, bytes, bytes);
    if (!pixels) return std::nullopt;

    NativeToolbarImage image;
    {
        // The block ends the canvas's life before the pixels are moved into the image. The surface
        // draws straight into that buffer without owning it.
        CairoCanvas canvas;
        canvas.surface = cairo_image_surface_create_for_data(pixels->data(), CAIRO_FORMAT_ARGB32,
                                                             width, height, stride);
        canvas.cr = cairo_create(canvas.surface);
        cairo_t* cr = canvas.cr;
        cairo_scale(cr, scale, scale);

        if (skin.builtin) {
            rounded_rectangle(cr, 0, 0, layout.width, layout.height, kBuiltinBackgroundRadius);
            set_source_argb(cr, skin.toolbar_background_color);
            cairo_fill(cr);
        } else {
            // A copy, so the strip's slices and the target rectangle below leave the skin
            // unchanged.
            UI::CandidateImageDraw background = skin.status_bar_background;
            if (strip) {
                const auto& geometry =
                    state.horizontal ? customization.horizontal : customization.vertical;
                // Without a geometry for the current direction the status bar's own picture and
                // slices stay in use.
                if (geometry) {
                    background.image = geometry->resource_id;
                    background.slice_left = geometry->left;
                    background.slice_right = geometry->right;
                    background.slice_top = geometry->top;
                    background.slice_bottom = geometry->bottom;
                    background.sliced = true;
                }
            }
            // An editable bar changes size with its buttons, so the background is stretched over
            // all of it. Otherwise the picture keeps its content size at the origin, and items or
            // stage buttons may lie outside it.
            if (customization.editable && !stage) {
                background.x0 = 0;
                background.y0 = 0;
                background.x1 = float(layout.width);
                background.y1 = float(layout.height);
            } else {
                background.x0 = float(layout.origin_x);
                background.y0 = float(layout.origin_y);
                background.x1 = float(layout.origin_x + layout.content_width);
                background.y1 = float(layout.origin_y + layout.content_height);
            }
            if (!skin.images->draw_sliced(cr, background)) return std::nullopt;
        }

        // Holds references to the skin, the narrowed state and the context, so it must not outlive
        // this call.
        const ToolbarPainting painting{skin,           state, context, hovered_widget,
                                       pressed_widget, scale, stage,   stage_factor};
        for (const auto& button : layout.buttons) {
            if (!draw_toolbar_button(cr, button, painting, image.hits)) return std::nullopt;
        }
        // cairo may hold back drawing; the flush completes it before the pixels are read directly.
        cairo_surface_flush(canvas.surface);
        // cairo's errors stick to the surface and the context and turn later calls into no-ops, so
        // one check after all drawing is enough.
        if (canvas.failed()) return std::nullopt;
    }
    image.anchor = anchor;
    image.width = width;
    image.height = height;
    image.stride = stride;
    image.pixels = std::move(pixels);
    return image;
}

}  // namespace Tesselink::Linux
