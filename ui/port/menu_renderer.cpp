/*
 * Draws a menu into one image: the main panel, an open submenu beside it and, when there is room,
 * a preview picture beside both. render_menu_image works out the rectangles in 64-bit device
 * pixels, unites them into the bounds and paints each part at its offset from the bounds' corner.
 * draw_menu_column paints one panel in logical pixels and serves both the main panel and the
 * submenu. The geometry goes back into MenuScroll, whose hit tests read submenu_rect, so pointer
 * positions match a newly opened submenu only after a render.
 */
#include "ui/port/menu_renderer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

#include "common/utf8.h"
#include "skin/native_text_runs.h"
#include "ui/port/native_menu_frame.h"
#include "ui/port/surface_painter.h"
#include "ui/port/surface_scale.h"

namespace Tesselink::UI {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::size_t kMaxLabelCodePoints = 128;
constexpr double kTextGrey = 0.2;
constexpr double kBorderGrey = 0.8;
constexpr double kDarkBackdrop = 0.16;
// In logical pixels, so the chevron thickens with the scale, while a panel's outline is 1 / scale
// and stays one device pixel wide.
constexpr double kChevronLineWidth = 1.25;
// Both preview limits are logical pixels and are multiplied by the scale before they bound the
// picture.
constexpr double kPreviewMaxWidth = 260;
constexpr double kPreviewMaxHeight = 180;

struct Rgb {
    double r, g, b;
};
constexpr Rgb kHighlightFill{224 / 255.0, 240 / 255.0, 1};
constexpr Rgb kHighlightBorder{176 / 255.0, 208 / 255.0, 240 / 255.0};
constexpr Rgb kArrow{0.3, 0.44, 0.57};

void set_rgb(cairo_t* cr, const Rgb& c) {
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

// A rectangle in 64-bit device pixels while the geometry is worked out.
struct Box {
    std::int64_t x = 0, y = 0, width = 0, height = 0;

    [[nodiscard]] std::int64_t right() const { return x + width; }
    [[nodiscard]] std::int64_t bottom() const { return y + height; }
};

Box box(const MenuRect& r) {
    return {r.x, r.y, r.width, r.height};
}

Box unite(const Box& a, const Box& b) {
    const std::int64_t x = std::min(a.x, b.x);
    const std::int64_t y = std::min(a.y, b.y);
    return {x, y, std::max(a.right(), b.right()) - x, std::max(a.bottom(), b.bottom()) - y};
}

bool fits_int32(const Box& b) {
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    return b.x >= lo && b.y >= lo && b.right() <= hi && b.bottom() <= hi && b.width >= 0 &&
           b.height >= 0;
}

// The casts check nothing, so a box must first lie within bounds that passed fits_int32 and
// sendable; the submenu qualifies as a part of the united bounds.
MenuRect rect(const Box& b) {
    return {static_cast<std::int32_t>(b.x), static_cast<std::int32_t>(b.y),
            static_cast<std::int32_t>(b.width), static_cast<std::int32_t>(b.height)};
}

// Within what one surface may carry.
bool sendable(const Box& b) {
    // Negative sizes have to be ruled out by fits_int32 beforehand, since the casts to unsigned
    // would turn them into huge values.
    return b.width <= kMaxMenuImageSide && b.height <= kMaxMenuImageSide &&
           std::uint64_t(b.width) * std::uint64_t(b.height) * 4 <= kMaxSurfaceBytes;
}

// v within lo..max(lo, hi): a panel wider than the work area keeps to its left edge.
std::int64_t clamp_into(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    // With lo 0 and hi -50, a panel 50 pixels too wide, the inner max makes the range 0..0 and the
    // result is 0.
    return std::max(lo, std::min(v, std::max(lo, hi)));
}

// 32767 is the largest side a cairo image surface accepts. The exact size test, four bytes a pixel
// and no row padding, is what lets draw_preview pass the buffer on with a stride of width * 4.
bool picture_usable(const MenuPreview& p) {
    return p.width >= 1 && p.height >= 1 && p.width <= 32767 && p.height <= 32767 &&
           std::uint64_t(p.pixels.size()) == std::uint64_t(p.width) * std::uint64_t(p.height) * 4;
}

// The first 128 code points of a label as UTF-16; empty for a value that is no
// Unicode scalar.
std::optional<std::u16string> label_text(const std::wstring& label) {
    std::string bytes;
    // Each wchar_t counts as one code point here, so the limit never splits one.
    const std::size_t n = std::min(label.size(), kMaxLabelCodePoints);
    bytes.reserve(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<std::uint32_t>(label[i]);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        Storage::append_utf8(bytes, static_cast<char32_t>(c));
    }
    // Only scalars went in, so the decoder gives them back unchanged.
    return Storage::decode_utf8_lossy(bytes, false);
}

Linux::NativeTextRuns::Styles menu_styles() {
    Linux::NativeTextRuns::Styles styles;
    for (auto& style : styles) {
        style.size = 13;
        style.latin_size = 13;
    }
    return styles;
}

void arrow(cairo_t* cr, double x0, double y0, double x1, double y1, double x2, double y2,
           double line_width) {
    set_rgb(cr, kArrow);
    cairo_set_line_width(cr, line_width);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    cairo_stroke(cr);
}

}  // namespace

void rounded_rectangle_path(cairo_t* cr, double x, double y, double width, double height,
                            double radius) {
    // Without a new sub-path the first arc would be joined by a line to whatever current point the
    // context still has. The straight sides need no calls of their own, because cairo_arc draws a
    // line from the current point to its start.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - radius, y + radius, radius, -kPi / 2, 0);
    cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, kPi / 2);
    cairo_arc(cr, x + radius, y + height - radius, radius, kPi / 2, kPi);
    cairo_arc(cr, x + radius, y + radius, radius, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

bool draw_menu_column(cairo_t* cr, const std::vector<MenuItem>& items, std::size_t first,
                      std::size_t count, const std::vector<std::u16string>& hints,
                      std::int32_t highlighted, double scale) {
    // Compared by subtraction because first + count could wrap around; the test before it keeps
    // the subtraction from going below zero.
    if (cr == nullptr || first > items.size() || count > items.size() - first) return false;
    if (!std::isfinite(scale) || scale <= 0) return false;
    // Half a device pixel in logical units. Moving the outline inwards by it centres a one-pixel
    // stroke on a pixel row instead of smearing it over two: at scale 2, h is 0.25 and the left
    // edge runs at 1.25, which is device position 2.5.
    const double h = 0.5 / scale;
    rounded_rectangle_path(cr, 1 + h, 1 + h, 200 - 2 * h, double(count) * 32 + 12 - 2 * h,
                           std::max(4 - h, 0.0));
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, kBorderGrey, kBorderGrey, kBorderGrey);
    cairo_set_line_width(cr, 1 / scale);
    cairo_stroke(cr);

    Linux::NativeTextRuns runs(cr, menu_styles(), nullptr, false);
    // This value outlives a row: once a row with children has set it to the chevron's width, later
    // highlight borders and the scroll arrows are stroked with that width too.
    double line_width = 1 / scale;
    for (std::size_t i = 0; i < count; ++i) {
        const MenuItem& item = items[first + i];
        const double top = MenuScroll::kFirstRowTop + 32.0 * double(i);
        if (item.label.empty()) return false;
        std::optional<std::u16string> text = label_text(item.label);
        if (!text) return false;
        // The hint is appended after the label was limited to 128 code points, so a long label
        // does not push it out.
        const bool hinted = i < hints.size() && !hints[i].empty();
        if (hinted) {
            text->append(u" (");
            text->append(hints[i]);
            text->append(u")");
        }
        const std::optional<TextMetrics> metrics = runs.measure(*text);
        if (!metrics) return false;
        double w = metrics->width;
        const double text_height = metrics->height;

        if (std::int64_t(i) == highlighted) {
            rounded_rectangle_path(cr, 7 + h, top + h, 188 - 2 * h, 32 - 2 * h,
                                   std::max(2 - h, 0.0));
            set_rgb(cr, kHighlightFill);
            cairo_fill_preserve(cr);
            set_rgb(cr, kHighlightBorder);
            cairo_set_line_width(cr, line_width);
            cairo_stroke(cr);
        }
        // Set again for each row because the highlight leaves its border colour behind; the cut
        // marks and the chevron use this grey as well.
        cairo_set_source_rgb(cr, kTextGrey, kTextGrey, kTextGrey);
        const bool parent = !item.children.empty();
        // Text starts at 15 and may run to 185; a row with children ends at 169 to leave room for
        // the chevron at 181..185.
        const double avail = parent ? 154 : 170;
        double squeeze = 1;
        // Only a hinted row is narrowed to fit. A width of 200 in 170 gives a squeeze of 0.85, and
        // w then equals avail, so the width no longer causes a cut.
        if (hinted && w > avail) {
            squeeze = avail / w;
            w = avail;
        }
        // The 0.01 absorbs rounding in the measured width. A label beyond the code point limit
        // counts as cut even if its shortened text fits.
        const bool cut = w > avail + 0.01 || item.label.size() > kMaxLabelCodePoints;

        cairo_save(cr);
        // The clip is set before the squeeze so that it stays in unsqueezed logical pixels. A cut
        // row gives up its last 9 units to the three dots.
        cairo_rectangle(cr, 15, top, cut ? avail - 9 : avail, 32);
        cairo_clip(cr);
        cairo_translate(cr, 15, 0);
        cairo_scale(cr, squeeze, 1);
        // One measure call precedes the draw in each row, so i is also this text's position among
        // those measured; keep the two calls paired.
        const bool drawn = runs.draw(cr, i, 0, top + (32 - text_height) / 2);
        // Restored before the result is checked, so a failed draw also leaves the save and restore
        // balanced.
        cairo_restore(cr);
        if (!drawn) return false;

        if (cut) {
            // For avail 170 the dots start at 182, 179 and 176, and the text clip ends at 176, so
            // they never overlap the text.
            for (double dx : {3.0, 6.0, 9.0}) cairo_rectangle(cr, 15 + avail - dx, top + 22, 1, 1);
            cairo_fill(cr);
        }
        if (parent) {
            line_width = kChevronLineWidth;
            cairo_set_line_width(cr, line_width);
            cairo_move_to(cr, 181, top + 12);
            cairo_line_to(cr, 185, top + 16);
            cairo_line_to(cr, 181, top + 20);
            cairo_stroke(cr);
        }
    }
    // The arrows sit in the 7-unit margins above the first row and below the last, and appear only
    // when entries lie outside the shown range. The main panel passes all its items and so gets
    // neither.
    if (first > 0) arrow(cr, 189, 7, 192, 3, 195, 7, line_width);
    if (first + count < items.size()) {
        const double base = double(count) * 32 + 7;
        arrow(cr, 189, base, 192, base + 4, 195, base, line_width);
    }
    return true;
}

namespace {

void draw_preview(cairo_t* cr, const MenuPreview& picture, const Box& place, const Box& bounds,
                  bool dark) {
    // Drops the panel's scale and offset, since the preview's box is already in device pixels.
    cairo_identity_matrix(cr);
    cairo_translate(cr, double(place.x - bounds.x), double(place.y - bounds.y));
    // The clip is not undone afterwards, so the preview has to be the last thing painted on this
    // context.
    cairo_rectangle(cr, 0, 0, double(place.width), double(place.height));
    cairo_clip(cr);
    // The backdrop shows through wherever the picture is transparent.
    const double backdrop = dark ? kDarkBackdrop : 1;
    cairo_set_source_rgb(cr, backdrop, backdrop, backdrop);
    cairo_paint(cr);
    cairo_scale(cr, double(place.width) / picture.width, double(place.height) / picture.height);
    // cairo only reads a source surface, so the shared picture stays unchanged.
    cairo_surface_t* source = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(picture.pixels.data()), CAIRO_FORMAT_ARGB32, picture.width,
        picture.height, picture.width * 4);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    // Replacing the source makes the context let go of the surface, which only borrows the
    // picture's pixels, so it does not hold on to them beyond this call.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_surface_destroy(source);
}

std::optional<SurfaceImage> render_menu_image(MenuScroll& state,
                                              const Linux::NativeMenuFrame& frame,
                                              const std::vector<std::u16string>& hints) {
    // Must come first: the indexing of items and children below relies on the ranges it restores.
    state.normalize(frame);
    const std::vector<MenuItem>& items = frame.request.items;
    const double scale = state.scale;
    if (items.empty() || items.size() > Linux::NativeMenuFrame::kMaxTopLevelItems) return {};
    if (!surface_scale_usable(scale)) return {};
    if (state.menu_rect.width < 1 || state.menu_rect.height < 1) return {};

    const Box work = box(state.work_area);
    const Box menu = box(state.menu_rect);
    Box bounds = menu;
    // Reset before the geometry is known, so that a failure further down leaves no submenu
    // rectangle from an earlier render for hit tests to use.
    state.bounds = state.menu_rect;
    state.submenu_rect = {};

    // Submenu beside the main panel, its first row level with the parent row.
    std::optional<Box> submenu;
    std::size_t sub_rows = 0;
    if (state.open_submenu >= 0) {
        const std::vector<MenuItem>& children = items[state.open_submenu].children;
        // normalize keeps submenu_first at or below the child count minus the visible rows, so the
        // subtraction cannot wrap and at least one row remains.
        sub_rows = std::min<std::size_t>(std::size_t(state.visible_rows()),
                                         children.size() - std::size_t(state.submenu_first));
        Box sub;
        sub.width = menu.width;
        sub.height = std::int64_t(std::ceil((double(sub_rows) * 32 + 14) * scale));
        bool right;
        // The right side is preferred, then the left, then whichever has more room. In a work area
        // of 0..1000, a panel at 700..902 would push the submenu to 1104, so it goes left to 498.
        // In the last case clamping lets it overlap the main panel.
        if (menu.right() + sub.width <= work.right()) {
            right = true;
        } else if (menu.x - sub.width >= work.x) {
            right = false;
        } else {
            right = work.right() - menu.right() > menu.x - work.x;
        }
        sub.x =
            clamp_into(right ? menu.right() : menu.x - sub.width, work.x, work.right() - sub.width);
        // Puts the submenu's top edge at the top of the parent row: row 2 at scale 1.5 gives 71 *
        // 1.5 = 106.5, rounded to 107.
        const auto offset = std::int64_t(std::round((state.open_submenu * 32.0 + 7) * scale));
        sub.y = clamp_into(menu.y + offset, work.y, work.bottom() - sub.height);
        bounds = unite(bounds, sub);
        submenu = sub;
    }
    if (!fits_int32(bounds) || !sendable(bounds)) return {};
    if (submenu) state.submenu_rect = rect(*submenu);
    state.bounds = rect(bounds);

    // Runs only once the panels are known to fit, so a menu that cannot be shown asks for no
    // preview here.
    state.refresh_preview(frame);

    std::optional<Box> preview;
    const MenuPreview* picture = state.shown_preview.get();
    if (submenu && state.has_shown_preview && picture != nullptr && picture_usable(*picture)) {
        const double pw = picture->width;
        const double ph = picture->height;
        const auto gap = std::max<std::int64_t>(std::int64_t(std::round(6 * scale)), 1);
        const std::int64_t room_left = bounds.x - work.x;
        const std::int64_t room_right = work.right() - bounds.right();
        const double room = double(std::max(room_left, room_right) - gap);
        // The tightest limit wins and the aspect ratio is kept: a 1040 x 360 picture at scale 1
        // gets min(0.25, 0.5) = 0.25 and becomes 260 x 90, given enough room. Small pictures are
        // enlarged by the same rule.
        const double factor =
            std::min({kPreviewMaxWidth * scale / pw, kPreviewMaxHeight * scale / ph, room / pw,
                      double(work.height) / ph});
        // A room smaller than the gap makes the factor negative; a picture under 40 x 20 device
        // pixels is left out.
        if (factor > 0 && pw * factor >= 40 && ph * factor >= 20) {
            Box place;
            place.width = std::int64_t(pw * factor);
            place.height = std::int64_t(ph * factor);
            place.x = room_right >= room_left ? bounds.right() + gap : bounds.x - place.width - gap;
            // Uses the row stored with the picture, not the hovered one, because an older picture
            // may stay up while the next is being made.
            place.y = submenu->y + std::int64_t((double(state.shown_preview_row) * 32 + 7) * scale);
            if (place.y < work.y) {
                place.y = work.y;
            } else {
                place.y = std::min(place.y, work.bottom() - place.height);
            }
            // A union past what one surface carries would keep the whole menu off
            // the screen; the menu without its picture still fits.
            const Box grown = unite(bounds, place);
            if (fits_int32(grown) && sendable(grown)) {
                preview = place;
                bounds = grown;
                state.bounds = rect(bounds);
            }
        }
    }

    const MenuRect menu_at = state.menu_rect;
    const std::int32_t open = state.open_submenu;
    const std::int32_t first = state.submenu_first;
    const std::int32_t hovered = state.hovered;
    const std::int32_t sub_hovered = state.submenu_hovered;
    return paint_surface(
        static_cast<std::int32_t>(bounds.width), static_cast<std::int32_t>(bounds.height),
        [&](cairo_t* cr) {
            // The image's origin is the bounds' corner, so with a submenu at 498 and the menu at
            // 700 the main panel is drawn 202 pixels in.
            cairo_translate(cr, double(menu_at.x - bounds.x), double(menu_at.y - bounds.y));
            cairo_scale(cr, scale, scale);
            if (!draw_menu_column(cr, items, 0, items.size(), hints, hovered, scale)) return false;
            if (submenu) {
                cairo_identity_matrix(cr);
                cairo_translate(cr, double(submenu->x - bounds.x), double(submenu->y - bounds.y));
                cairo_scale(cr, scale, scale);
                // The highlight is a visible row, so the scroll offset is subtracted; no hover, or
                // a child scrolled out of view, falls outside the drawn rows and marks nothing.
                if (!draw_menu_column(cr, items[open].children, std::size_t(first), sub_rows, {},
                                      sub_hovered - first, scale)) {
                    return false;
                }
            }
            if (preview) draw_preview(cr, *picture, *preview, bounds, frame.request.dark);
            return true;
        });
}

}  // namespace

std::optional<SurfaceImage> render_menu(MenuScroll& state, const Linux::NativeMenuFrame& frame,
                                        const std::vector<std::u16string>& hints) {
    try {
        return render_menu_image(state, frame, hints);
    } catch (...) {
        // Copying a preview function may run out of memory: no image, as for any failure.
        return std::nullopt;
    }
}

}  // namespace Tesselink::UI
