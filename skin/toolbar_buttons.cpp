/*
 * Draws one toolbar button with cairo and records where it can be hit. draw_toolbar_button
 * resolves the skin item and the interaction, then either passes a built-in skin to its own
 * routine or picks a picture, tint and frame and draws them in the button's rectangle. Built-in
 * skins' glyphs and skin icons are usually rendered to device-size pictures, held in two shared,
 * mutex-guarded caches, and then pasted. A hit is appended after the picture is drawn, so a button
 * that returns false adds none.
 */
#include "skin/toolbar_buttons.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "skin/admitted_buffers.h"
#include "skin/candidate_op_drawing.h"
#include "skin/native_bitmaps.h"
#include "skin/prepared_native_skin.h"
#include "skin/toolbar_tooltip.h"

namespace Tesselink::Linux {
namespace {

// The icon colour that means "as drawn": icons in it are not recoloured.
constexpr std::uint32_t kPlainIconColour = 0x6AA3F3;
// 16 MiB, which is a 2048 × 2048 picture at four bytes a pixel; draw_skin_icon refuses larger
// ones.
constexpr std::uint64_t kMostIconBytes = 16777216;
constexpr double kBuiltinPlateRadius = 4;
// The same blue as kPlainIconColour in cairo's 0 to 1 range: 0x6A is 106, and 106 / 255 = 0.4157.
constexpr double kBuiltinPlateRgb[] = {0.41568627450980394, 0.6392156862745098, 0.9529411764705882};
constexpr double kBuiltinPressedAlpha = 40;
constexpr double kBuiltinHoveredAlpha = 24;
constexpr double kGlyphBox = 16;  // logical side of a built-in glyph
constexpr double kFanGlyphSize = 17.655172413793103;
constexpr double kFullGlyphSize = 24;

// draw_toolbar_button uses these values as frame numbers in a sheet of three, so renumbering them
// would show the wrong frame.
enum Interaction : std::int32_t { kNormal = 0, kHovered = 1, kPressed = 2 };

// Bit 32 marks that a tint is present, which keeps opaque black, 0x1FF000000, apart from 0 for no
// tint. The top byte of `rgb` is ignored.
std::uint64_t tint_of(std::uint32_t rgb) {
    return std::uint64_t{1} << 32 | 0xFF000000u | (rgb & 0xFFFFFFu);
}

void set_rgb_alpha(cairo_t* cr, std::uint32_t rgb, double alpha) {
    cairo_set_source_rgba(cr, double((rgb >> 16) & 0xFF) / 255, double((rgb >> 8) & 0xFF) / 255,
                          double(rgb & 0xFF) / 255, alpha);
}

BitmapRect rect_of(double x, double y, double w, double h) {
    return {{float(x), float(y)}, {float(x + w), float(y + h)}};
}

// Pictures drawn once at device size and pasted afterwards, by what they show:
// tinting a glyph costs hundreds of masks and scaling a skin's icon a resampling,
// pasting their picture one blit. Shared by every thread that draws toolbars; each
// entry keeps its image table alive, so an address is never taken for another
// table's. Bounded in entries and bytes; a full cache starts again.
struct DevicePicture {
    std::shared_ptr<const NativeBitmaps> pinned;
    std::int32_t width = 0, height = 0, stride = 0;
    std::vector<unsigned char> pixels;  // premultiplied ARGB32, never written once shared
};

template <typename Key>
class DevicePictures {
public:
    // One object per key type, so glyphs and skin icons have separate locks and separate limits.
    static DevicePictures& instance() {
        static DevicePictures pictures;
        return pictures;
    }

    // Hands out a share, so a picture being pasted survives another thread clearing the cache.
    std::shared_ptr<const DevicePicture> find(const Key& key) {
        std::lock_guard lock(mutex_);
        const auto found = pictures_.find(key);
        return found == pictures_.end() ? nullptr : found->second;
    }
    // Offers a picture to the cache without promising to keep it: one over 1 MiB, such as 600 ×
    // 600 pixels, is passed over. Callers therefore paint from their own pointer.
    void add(const Key& key, std::shared_ptr<const DevicePicture> picture) {
        const std::size_t size = picture->pixels.size();
        if (size > kMostPictureBytes) return;
        std::lock_guard lock(mutex_);
        if (pictures_.size() >= kMostPictures || bytes_ + size > kMostBytes) {
            pictures_.clear();
            bytes_ = 0;
        }
        // Two threads may draw the same key at once; the first one in stays, and the second must
        // not be counted, or bytes_ would drift from what is held.
        if (pictures_.emplace(key, std::move(picture)).second) bytes_ += size;
    }

private:
    static constexpr std::size_t kMostPictures = 256;
    static constexpr std::size_t kMostBytes = 16u << 20;
    static constexpr std::size_t kMostPictureBytes = 1u << 20;
    std::mutex mutex_;
    std::map<Key, std::shared_ptr<const DevicePicture>> pictures_;
    std::size_t bytes_ = 0;
};

// A built-in glyph by icon, tint and scale.
struct GlyphKey {
    const NativeBitmaps* icons;
    std::int32_t icon, underlay;
    std::uint32_t colour;
    // The doubles compare exactly, so each scale has pictures of its own. Position is left out
    // because the glyph sits at a fixed place in its picture.
    double scale, offset, size;
    bool wide;
    auto operator<=>(const GlyphKey&) const = default;
};
using GlyphPictures = DevicePictures<GlyphKey>;

// A skin's icon as a button draws it: the image, its cut into frames and the frame,
// the tint, and its device and logical sizes.
struct SkinIconKey {
    const NativeBitmaps* images;
    std::int32_t image, slicing, frame;
    bool oversized;
    std::uint64_t tint;  // 0: none, else 2^32 and the ARGB tint
    std::int64_t device_width, device_height;
    double width, height, scale;
    auto operator<=>(const SkinIconKey&) const = default;
};
using SkinIconPictures = DevicePictures<SkinIconKey>;

// The device position of user point (x, y) when `cr` maps user space to
// whole device pixels at `scale` with no rotation; nothing otherwise.
std::optional<std::pair<double, double>> device_grid_origin(cairo_t* cr, double scale) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // The comparisons are exact: an offset of (12, 30) passes, one of 12.5 does not, and the
    // caller then draws straight onto the toolbar.
    if (m.xx != scale || m.yy != scale || m.xy != 0 || m.yx != 0) return std::nullopt;
    if (m.x0 != std::round(m.x0) || m.y0 != std::round(m.y0)) return std::nullopt;
    return std::pair{m.x0, m.y0};
}

// The item a button without skin item stands for.
ToolbarItem default_item(std::int32_t code) {
    ToolbarItem item;
    item.item = code;
    item.widget_code = default_toolbar_widget(code);
    item.status_icon = true;
    return item;
}

// Picks the slot in the item's images for the current state. Caps lock is tested before English
// mode and so wins with slot 2; codes without states use slot 0.
std::int32_t image_index(std::int32_t code, const ToolbarState& state) {
    switch (code) {
        case 0:
            if (state.caps_lock) return 2;
            if (state.english_mode) return state.show_chinese_icon ? 0 : 1;
            return 0;
        case 1:
            return state.half_width ? 0 : 1;
        case 2:
            return state.english_punctuation ? 1 : 0;
        case 7:
            return state.double_pinyin ? 1 : 0;
        case 8:
            return state.simplified ? 0 : 1;
        default:
            return 0;
    }
}

Interaction interaction_of(const ToolbarPainting& p, std::int32_t code, std::int32_t widget) {
    // A press on an unavailable item is not shown as one; the item can still appear hovered.
    if (widget == p.pressed_widget &&
        is_toolbar_item_available(p.context, p.skin.toolbar_customization, code, widget)) {
        return kPressed;
    }
    return widget == p.hovered_widget ? kHovered : kNormal;
}

ToolbarHit hit_of(const ToolbarButton& b, const ToolbarItem& item, std::int32_t skin_item,
                  const ToolbarPainting& p) {
    ToolbarHit hit;
    // Edges are rounded by themselves, so adjoining buttons share them: at scale 1.25 a button
    // from 10 to 35 ends at lround(43.75) = 44, where the next one starts. Rounding widths instead
    // could leave gaps or overlaps.
    hit.left = std::int32_t(std::lround(p.scale * b.x));
    hit.top = std::int32_t(std::lround(p.scale * b.y));
    hit.right = std::int32_t(std::lround(p.scale * (b.x + b.width)));
    hit.bottom = std::int32_t(std::lround(p.scale * (b.y + b.height)));
    hit.code = b.code;
    hit.widget = item.widget_code;
    hit.tooltip = toolbar_tooltip(
        p.context, {p.skin.toolbar_customization.editable, p.state.half_width}, b.code,
        item.widget_code, skin_item, skin_item >= 0 ? item.text : std::u16string());
    hit.skin_item = skin_item;
    hit.available = is_toolbar_item_available(p.context, p.skin.toolbar_customization, b.code,
                                              item.widget_code);
    return hit;
}

// A weighted sum of the raw channel values, from 0 for black to 1 for white. kPlainIconColour
// comes to about 0.61, below the 0.75 at which the logo loses its underlay.
double luminance(std::uint32_t rgb) {
    return (0.2126 * double((rgb >> 16) & 0xFF) + 0.7152 * double((rgb >> 8) & 0xFF) +
            0.0722 * double(rgb & 0xFF)) /
           255;
}

// The built-in skins' buttons: a soft plate under the pointer and the glyph
// tinted in the bar's icon colour, on the device grid.
bool draw_builtin_button(cairo_t* cr, const ToolbarButton& b, const ToolbarItem& item,
                         Interaction s, const ToolbarPainting& p, std::vector<ToolbarHit>& hits) {
    const PreparedNativeSkin& skin = p.skin;
    const double scale = p.scale;
    // Later sources win: the state's colour over the skin's, and that over the plain one. The
    // glyph is tinted with the result even when it is the plain colour.
    std::uint32_t c = kPlainIconColour;
    if (skin.toolbar_customization.icon_color) c = *skin.toolbar_customization.icon_color;
    if (p.state.icon_color) c = *p.state.icon_color;

    const double plate = s == kPressed   ? kBuiltinPressedAlpha
                         : s == kHovered ? kBuiltinHoveredAlpha
                                         : 0;
    if (plate > 0) {
        rounded_rectangle(cr, b.x, b.y, b.width, b.height, kBuiltinPlateRadius);
        cairo_set_source_rgba(cr, kBuiltinPlateRgb[0], kBuiltinPlateRgb[1], kBuiltinPlateRgb[2],
                              plate / 255);
        cairo_fill(cr);
    }

    const std::string name(b.code == 1 && !p.state.half_width ? std::string_view("toolbar_full")
                                                              : b.icon);
    const auto id = skin.builtin_icon_ids.find(name);
    // `pinned` below repeats this choice, and the two must agree: the key holds this table's
    // address, and the pin keeps that table alive.
    const NativeBitmaps* icons = skin.builtin_icons ? skin.builtin_icons.get() : skin.images.get();
    if (id == skin.builtin_icon_ids.end() || icons == nullptr) return false;
    const bool wide = name == "toolbar_fan" || name == "toolbar_full";
    double factor = 1.0;
    if (name == "toolbar_ch" || name == "toolbar_jian" || name == "toolbar_half") factor = 0.9375;
    if (name == "toolbar_voice" || name == "toolbar_settings") factor = 1.0625;
    // Snaps the glyph box to whole device pixels: at scale 1.5 a button at 10, 31 wide, gives 17.5
    // × 1.5 = 26.25, rounded to 26. The paste below relies on this.
    const double bx = std::round(((b.width - kGlyphBox) * 0.5 + b.x) * scale) / scale;
    const double by = std::round(((b.height - kGlyphBox) * 0.5 + b.y) * scale) / scale;
    double size = std::round(factor * kGlyphBox * scale) / scale;
    if (name == "toolbar_fan") size = kFanGlyphSize;
    if (name == "toolbar_full") size = kFullGlyphSize;
    // Centres the glyph in its box and is negative for glyphs larger than it: at scale 2 a size of
    // 15 gives 0.5 and 17 gives -0.5.
    const double o = std::round((kGlyphBox - size) * 0.5 * scale) / scale;
    std::int32_t underlay_id = 0;
    if (const auto underlay = skin.builtin_icon_underlays.find(name);
        underlay != skin.builtin_icon_underlays.end() &&
        !(name == "toolbar_logo" && luminance(c) >= 0.75)) {
        underlay_id = underlay->second;
    }
    // The glyph at (gx, gy): its underlay, then the icon in the tint.
    const auto glyph = [&](cairo_t* target, double gx, double gy) {
        BitmapRect icon = rect_of(gx + o, gy + o, size, size);
        cairo_save(target);
        if (wide) {
            // Uses the middle 44/48 of the width: with size 24 and o = -4 the icon spans gx - 3 to
            // gx + 19, and the clip cuts it to the 16-wide box.
            icon.min.x = float(gx + o + size * 2 / 48);
            icon.max.x = float(gx + o + size * 46 / 48);
            cairo_rectangle(target, gx, gy, kGlyphBox, kGlyphBox);
            cairo_clip(target);
        }
        bool drawn =
            underlay_id == 0 || icons->draw(target, underlay_id, 1, 1, 0, icon, 1.0, 0, false);
        drawn = drawn && icons->draw(target, id->second, 1, 1, 0, icon, 1.0, tint_of(c), false);
        cairo_restore(target);
        return drawn;
    };
    const auto origin = device_grid_origin(cr, scale);
    const std::shared_ptr<const NativeBitmaps> pinned =
        skin.builtin_icons ? skin.builtin_icons : skin.images;
    // Off the device grid a pasted picture would be resampled, so the glyph is drawn directly and
    // not cached.
    if (!origin || !pinned) {
        if (!glyph(cr, bx, by)) return false;
        hits.push_back(hit_of(b, item, -1, p));
        return true;
    }
    // The picture holds the glyph box and a margin for glyphs larger than it,
    // on the same device grid as the toolbar, so pasting it changes no pixel.
    const double margin = std::ceil(4 * scale);
    const GlyphKey key{icons, id->second, underlay_id, c, scale, o, size, wide};
    auto picture = GlyphPictures::instance().find(key);
    if (!picture) {
        auto made = std::make_shared<DevicePicture>();
        made->pinned = pinned;
        // At scale 1.5 this is 24 pixels of box plus a margin of 6 on each side, 36 in all.
        made->width = made->height = std::int32_t(std::ceil(kGlyphBox * scale) + 2 * margin);
        made->stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, made->width);
        made->pixels.assign(std::size_t(made->stride) * std::size_t(made->height), 0);
        cairo_surface_t* surface = cairo_image_surface_create_for_data(
            made->pixels.data(), CAIRO_FORMAT_ARGB32, made->width, made->height, made->stride);
        cairo_t* offscreen = cairo_create(surface);
        // Translated before scaling, so the margin counts in device pixels.
        cairo_translate(offscreen, margin, margin);
        cairo_scale(offscreen, scale, scale);
        const bool drawn =
            glyph(offscreen, 0, 0) && cairo_status(offscreen) == CAIRO_STATUS_SUCCESS;
        // Cairo must be finished with the pixels before the picture becomes visible to other
        // threads.
        cairo_destroy(offscreen);
        cairo_surface_flush(surface);
        cairo_surface_destroy(surface);
        if (!drawn) return false;
        GlyphPictures::instance().add(key, made);
        picture = std::move(made);
    }
    // Cairo asks for a writable pointer, but this surface serves as a source, so the shared pixels
    // are just read.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(picture->pixels.data()), CAIRO_FORMAT_ARGB32, picture->width,
        picture->height, picture->stride);
    cairo_save(cr);
    // Works in device pixels from here, adding the origin by hand: origin 12, glyph box at 26 and
    // margin 6 put the picture at 32. The caller's clip stays in force.
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, surface, origin->first + std::round(bx * scale) - margin,
                             origin->second + std::round(by * scale) - margin);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(surface);
    hits.push_back(hit_of(b, item, -1, p));
    return true;
}

// A skin icon drawn on its own surface at device size first, so that sheets
// of three frames sample cleanly; that picture is kept for the next toolbar.
bool draw_skin_icon(cairo_t* cr, const ToolbarButton& b, std::int32_t image, std::int32_t slicing,
                    bool oversized, std::int32_t frame, std::optional<std::uint32_t> tint,
                    const ToolbarPainting& p) {
    const double w = b.width;
    const double h = b.height;
    // At least one pixel, so a tiny button still yields a usable surface size and a non-zero scale
    // below.
    const std::int64_t sw = std::max<std::int64_t>(1, std::llround(p.scale * w));
    const std::int64_t sh = std::max<std::int64_t>(1, std::llround(p.scale * h));
    // 64-bit: two sides of up to 8192 pixels each overflow 32 bits.
    if (4 * std::uint64_t(sw) * std::uint64_t(sh) > kMostIconBytes) return false;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, int(sw));
    if (stride <= 0) return false;
    if (!p.skin.images) return false;
    const NativeBitmaps& images = *p.skin.images;
    const SkinIconKey key{&images, image, slicing, frame, oversized, tint ? tint_of(*tint) : 0,
                          sw,      sh,    w,       h,     p.scale};
    auto picture = SkinIconPictures::instance().find(key);
    if (!picture) {
        const std::size_t bytes = std::size_t(stride) * std::size_t(sh);
        // Charged while it is drawn; a kept picture is bounded by the cache instead.
        const auto charge = Skin::make_admitted_bytes(p.skin.admission, bytes, 0);
        if (!charge) return false;
        auto made = std::make_shared<DevicePicture>();
        made->pinned = p.skin.images;
        made->width = int(sw);
        made->height = int(sh);
        made->stride = stride;
        made->pixels.assign(bytes, 0);
        cairo_surface_t* surface = cairo_image_surface_create_for_data(
            made->pixels.data(), CAIRO_FORMAT_ARGB32, int(sw), int(sh), stride);
        cairo_t* icon_cr = cairo_create(surface);
        // Fits the drawing to the rounded pixel size: 25 wide at 1.25 is 31.25, so 31 pixels and a
        // factor of 1.24.
        cairo_scale(icon_cr, double(sw) / w, double(sh) / h);
        const std::int32_t columns = slicing == 1 ? 3 : 1;
        const std::int32_t rows = slicing == 2 ? 3 : 1;
        const BitmapRect box = rect_of(0, 0, w, h);
        const bool drawn = tint ? images.draw_tinted(icon_cr, image, columns, rows, frame, box,
                                                     p.scale, 0xFF000000u | *tint)
                                : images.draw(icon_cr, image, columns, rows, frame, box, 1.0, 0,
                                              slicing == 1 && !oversized);
        cairo_surface_flush(surface);
        const bool ok = drawn && cairo_status(icon_cr) == CAIRO_STATUS_SUCCESS &&
                        cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(icon_cr);
        cairo_surface_destroy(surface);
        if (!ok) return false;
        SkinIconPictures::instance().add(key, made);
        picture = std::move(made);
    }
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(picture->pixels.data()), CAIRO_FORMAT_ARGB32, picture->width,
        picture->height, picture->stride);
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_rectangle(cr, b.x, b.y, double(sw) / p.scale, double(sh) / p.scale);
    cairo_clip(cr);
    cairo_translate(cr, b.x, b.y);
    // Undoes the scale that the caller's context is expected to carry, so one picture pixel lands
    // on one device pixel.
    cairo_scale(cr, 1 / p.scale, 1 / p.scale);
    cairo_set_source_surface(cr, surface, 0, 0);
    // The filter belongs to the source pattern, so it has to be set after the source.
    cairo_pattern_set_filter(cairo_get_source(cr), slicing != 0 && !oversized
                                                       ? CAIRO_FILTER_NEAREST
                                                       : CAIRO_FILTER_BILINEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

}  // namespace

std::int32_t default_toolbar_widget(std::int32_t code) {
    // Widget codes of items 1 … 10; "account" (3) has none.
    constexpr std::int32_t kWidgets[] = {39, 40, 0, 41, 43, 44, 46, 47, 48, 45};
    if (code == kToolbarEditItem) return 54;
    if (code == 0) return 38;
    if (code >= 1 && code <= 10) return kWidgets[code - 1];
    return 0;
}

// Paints from back to front: backplate, button plate, then icon. On false the button gets no hit,
// but parts already painted stay on the canvas.
bool draw_toolbar_button(cairo_t* cr, const ToolbarButton& b, const ToolbarPainting& p,
                         std::vector<ToolbarHit>& hits) {
    const PreparedNativeSkin& skin = p.skin;
    const auto& customization = skin.toolbar_customization;
    const bool has_skin_item =
        b.skin_item >= 0 && std::size_t(b.skin_item) < skin.toolbar_items.size();
    const ToolbarItem item =
        has_skin_item ? skin.toolbar_items[std::size_t(b.skin_item)] : default_item(b.code);
    const std::int32_t skin_item = has_skin_item ? b.skin_item : -1;
    const Interaction s = interaction_of(p, b.code, item.widget_code);
    if (skin.builtin) return draw_builtin_button(cr, b, item, s, p, hits);

    if (item.image_only && p.context.image_hook) {
        UI::CandidateImageDraw op;
        op.x0 = float(b.x);
        op.y0 = float(b.y);
        op.x1 = float(b.x + b.width);
        op.y1 = float(b.y + b.height);
        op.image = item.images[0];
        op.nearest = true;
        op.control = item.widget_code;
        // false: the hook cannot paint it, and the item is left out.
        if (p.context.image_hook(cr, op)) return true;
    }

    const std::int32_t i = image_index(b.code, p.state);
    // A state without a picture of its own shows the first one.
    std::int32_t image =
        item.images[std::size_t(i)] != 0 ? item.images[std::size_t(i)] : item.images[0];
    const NativeBitmaps* source = skin.images.get();
    bool builtin_icon = false;
    // Non-zero when the skin names its own picture for this state; an editable toolbar uses it,
    // otherwise the item's picture stays. Where it is 0, codes 10 and 7 (in wubi) of an editable
    // toolbar, unless image-only, and buttons without a skin item take a built-in icon.
    std::int32_t glyph = 0;
    if (b.code == 10) glyph = customization.voice_glyph;
    if (b.code == 1 && !p.state.half_width) glyph = customization.full_width_glyph;
    if (b.code == 7 && p.state.wubi) glyph = customization.wubi_glyph;
    if (glyph != 0) {
        if (customization.editable) image = glyph;
    } else if ((customization.editable && !item.image_only &&
                (b.code == 10 || (b.code == 7 && p.state.wubi))) ||
               !has_skin_item) {
        const auto id = skin.builtin_icon_ids.find(std::string(b.icon));
        if (id == skin.builtin_icon_ids.end() || !skin.builtin_icons) return false;
        image = id->second;
        source = skin.builtin_icons.get();
        builtin_icon = true;
    }
    const auto [iw, ih] = source->pixel_size(image);
    if (iw <= 0 || ih <= 0) return false;

    if (p.stage && !item.image_only) {
        for (const auto& plate : customization.backplates) {
            if (plate.control_id != item.widget_code) continue;
            const auto [pw, ph] = skin.images->pixel_size(plate.resource_id);
            if (pw <= 0 || ph <= 0) return false;
            // Fits the plate inside the button without distortion and centres it: 64 × 32 in 40 ×
            // 40 gives k = 0.625, so 40 × 20, drawn 10 below the top.
            const double k = std::min(b.width / pw, b.height / ph);
            const double dw = pw * k;
            const double dh = ph * k;
            const double alpha = s == kPressed ? 0.82 : s == kHovered ? 0.94 : 1.0;
            if (!skin.images->draw(
                    cr, plate.resource_id, 1, 1, 0,
                    rect_of(b.x + (b.width - dw) / 2, b.y + (b.height - dh) / 2, dw, dh), alpha, 0,
                    false)) {
                return false;
            }
        }
    }

    // The item's own rectangle decides how its image is cut into frames.
    const double item_w = has_skin_item ? double(item.right) - item.left : b.width;
    const double item_h = has_skin_item ? double(item.bottom) - item.top : b.height;
    // Size alone tells a sheet of three from a single picture. For a 30 × 30 item, 90 × 30 is
    // three columns (90 >= 72, ratio 3 >= 2.2), 30 × 90 is three rows, and 90 × 90 is one picture,
    // since its ratio of 1 fits neither.
    std::int32_t slicing = 0;
    std::optional<std::uint32_t> tint;
    BitmapRect box = rect_of(b.x, b.y, b.width, b.height);
    const auto state_tint = [&]() -> std::optional<std::uint32_t> {
        if (p.state.icon_color && (item.status_icon || p.stage)) return *p.state.icon_color;
        return std::nullopt;
    };
    if (!builtin_icon && !item.image_only) {
        const double ratio = double(iw) / ih;
        if (iw >= 2.4 * item_w && ratio >= 2.2 * item_w / item_h) {
            slicing = 1;
        } else if (ih >= 2.4 * item_h && ratio <= (item_w / item_h) / 2.2) {
            slicing = 2;
        }
        tint = state_tint();
    } else if (builtin_icon && !customization.editable) {
        tint = state_tint();
    } else if (builtin_icon) {
        // Later lines win, ending with the state's colour. The plain colour leaves `tint` empty so
        // the icon keeps its own colours, while `c` still colours the plate below.
        std::uint32_t c = kPlainIconColour;
        if (skin.toolbar_icon_color) c = *skin.toolbar_icon_color;
        if (customization.icon_color) c = *customization.icon_color;
        if (!p.stage && item.icon_color) c = *item.icon_color;
        if (p.state.icon_color) c = *p.state.icon_color;
        if ((c & 0xFFFFFFu) != kPlainIconColour) tint = c;
        // A button without a skin item gets a plate to stand on, stronger under the pointer. For
        // 32 × 40 the corner radius is 8.
        if (!has_skin_item) {
            const double r = std::min(b.width, b.height) * 0.25;
            const double alpha = s == kPressed ? 0.23 : s == kHovered ? 0.15 : 0.07;
            rounded_rectangle(cr, b.x, b.y, b.width, b.height, r);
            set_rgb_alpha(cr, c, alpha);
            cairo_fill(cr);
            cairo_save(cr);
            // Inset by half the line width, so the one-unit outline stays within the plate's edge.
            rounded_rectangle(cr, b.x + 0.5, b.y + 0.5, b.width - 1, b.height - 1,
                              std::max(r - 0.5, 0.0));
            set_rgb_alpha(cr, c, 0.22);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
            cairo_restore(cr);
            if (b.code != 10) {
                // Leaves room around the glyph: a 32-unit side gives round(23.04) = 23, starting
                // 4.5 in.
                const double side = std::round(std::min(b.width, b.height) * 0.72);
                box = rect_of(b.x + (b.width - side) / 2, b.y + (b.height - side) / 2, side, side);
            }
        }
    }
    // Measured across the direction of the frames, where a sheet is one frame deep: a 180 × 60
    // sheet of columns on a 30-high button has 60 > 45. draw_skin_icon then pastes with the
    // bilinear filter instead of the nearest one.
    const bool oversized = slicing == 2 ? iw > 1.5 * b.width : ih > 1.5 * b.height;
    // Only a sheet of three has a frame per interaction state.
    const std::int32_t frame = slicing != 0 ? std::int32_t(s) : 0;

    // Skin pictures go through the cache; built-in icons and image-only items are drawn straight
    // from their table, uncut.
    if (!builtin_icon && !item.image_only) {
        if (!draw_skin_icon(cr, b, image, slicing, oversized, frame, tint, p)) return false;
    } else {
        const bool nearest = !(item.image_only && p.stage && p.stage_factor < 1);
        const std::uint64_t tint_word = tint ? tint_of(*tint) : 0;
        if (!source->draw(cr, image, 1, 1, 0, box, 1.0, tint_word, nearest)) return false;
    }
    // Image-only items take no hit, whether painted here or by the hook.
    if (!item.image_only) hits.push_back(hit_of(b, item, skin_item, p));
    return true;
}

}  // namespace Tesselink::Linux
