#include "ui/port/panel_text.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/utf8.h"
#include "ui/port/menu_renderer.h"

namespace Tesselink::UI {
namespace {

constexpr std::size_t kMaxPanelText = 65536;
constexpr std::size_t kMaxCardText = 1048576;
constexpr double kMaxLayoutExtent = 8192;
// No character a box shows advances less than this part of the font size, and no
// line is lower than that part; combining marks and joiners, which advance less,
// ride on wider characters in any text a person reads.
constexpr double kNarrowestAdvance = 0.15;
constexpr double kLowestLine = 0.8;

// A size clamped to lo..hi; a size that is not a number is the smallest.
double clamp_size(double size, double lo, double hi) {
    if (std::isnan(size)) return lo;
    return std::clamp(size, lo, hi);
}

PangoAlignment pango_alignment(std::int32_t alignment) {
    if (alignment == kAlignLeft) return PANGO_ALIGN_LEFT;
    if (alignment == kAlignRight) return PANGO_ALIGN_RIGHT;
    return PANGO_ALIGN_CENTER;
}

// A layout of `text` in "Sans" at an absolute pixel size; the caller unrefs it.
PangoLayout* sans_layout(cairo_t* cr, std::string_view text, double size, int weight) {
    const std::string bytes = pango_text(text);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, "Sans");
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_font_description_set_weight(font, static_cast<PangoWeight>(weight));
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, bytes.data(), int(bytes.size()));
    return layout;
}

// The part of `text` that a box of `rect` can show at `pixels` or larger, and some
// more: past that many characters, or line breaks where they break lines, every
// further one would land beyond the box. Pango shapes a whole paragraph before it
// breaks lines, so a megabyte would cost a redraw on every pointer move; the cut
// text still overflows the box, so the ellipsis comes where it came before.
std::string_view visible_part(std::string_view text, const Linux::PanelRect& rect, double pixels,
                              bool breaks_lines) {
    const double width = std::min(rect.width, kMaxLayoutExtent);
    const double height = std::min(rect.height, kMaxLayoutExtent);
    const double lines = std::ceil(height / (pixels * kLowestLine)) + 2;
    const double per_line = std::ceil(width / (pixels * kNarrowestAdvance)) + 2;
    const auto budget = static_cast<std::size_t>(lines * per_line);
    if (text.size() <= budget) return text;  // never more characters than bytes
    std::size_t characters = 0;
    std::size_t line_breaks = 0;
    for (std::size_t i = 0; i < text.size(); ++characters) {
        if (characters >= budget) return text.substr(0, i);
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead == '\n' && breaks_lines && static_cast<double>(++line_breaks) > lines) {
            return text.substr(0, i);
        }
        // Well-formed UTF-8: the lead byte gives the length.
        i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }
    return text;
}

// Width and height bounded by the rectangle, wrapped by words and characters and
// ellipsized at the end.
void bound_layout(PangoLayout* layout, const Linux::PanelRect& rect, std::int32_t alignment) {
    pango_layout_set_width(layout, int(std::min(rect.width, kMaxLayoutExtent) * PANGO_SCALE));
    pango_layout_set_height(layout, int(std::min(rect.height, kMaxLayoutExtent) * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(layout, pango_alignment(alignment));
}

// Everything a bounded layout depends on besides the cairo context.
struct LayoutKey {
    std::string text;
    double pixels = 0;
    int weight = 0;
    double width = 0;
    double height = 0;
    std::int32_t alignment = 0;
    bool single_paragraph = false;
    bool shrink = false;
    friend bool operator==(const LayoutKey&, const LayoutKey&) = default;
};

struct LayoutKeyHash {
    std::size_t operator()(const LayoutKey& key) const {
        std::size_t h = std::hash<std::string>{}(key.text);
        for (const double value : {key.pixels, key.width, key.height}) {
            h = h * 1000003u ^ std::hash<double>{}(value);
        }
        return h * 1000003u ^ std::size_t(key.weight) ^ (std::size_t(key.alignment) << 20) ^
               (std::size_t(key.single_paragraph) << 28) ^ (std::size_t(key.shrink) << 29);
    }
};

// What of a cairo context a layout was shaped for: its matrix without the
// translation, and its font options.
struct ContextLook {
    double xx = 1, yx = 0, xy = 0, yy = 1;
    cairo_font_options_t* options = nullptr;

    explicit ContextLook(cairo_t* cr) : options(cairo_font_options_create()) {
        cairo_matrix_t matrix;
        cairo_get_matrix(cr, &matrix);
        xx = matrix.xx;
        yx = matrix.yx;
        xy = matrix.xy;
        yy = matrix.yy;
        cairo_surface_get_font_options(cairo_get_target(cr), options);
        cairo_font_options_t* own = cairo_font_options_create();
        cairo_get_font_options(cr, own);
        cairo_font_options_merge(options, own);
        cairo_font_options_destroy(own);
    }
    ~ContextLook() { cairo_font_options_destroy(options); }
    ContextLook(const ContextLook&) = delete;
    ContextLook& operator=(const ContextLook&) = delete;

    [[nodiscard]] bool same_as(const ContextLook& other) const {
        return xx == other.xx && yx == other.yx && xy == other.xy && yy == other.yy &&
               cairo_font_options_equal(options, other.options);
    }
};

// The layouts of the texts drawn lately on this thread. Backends draw a panel again on
// every pointer move, and shaping its texts is most of that work: a redraw that
// changes nothing lays out nothing again. Bounded by count and by text bytes; the
// whole set goes when either bound is passed.
class LayoutCache {
public:
    ~LayoutCache() { clear(); }

    // The layout for `key`, made by `make` when it is not held; the cache keeps it.
    template <typename Make>
    PangoLayout* get(cairo_t* cr, LayoutKey key, Make make) {
        auto look = std::make_unique<ContextLook>(cr);
        if (const auto found = layouts_.find(key); found != layouts_.end()) {
            Entry& entry = found->second;
            // pango_cairo_update_layout would shape the text again whenever the matrix
            // is not the identity, even an unchanged one: only a changed look does.
            if (!entry.look->same_as(*look)) {
                pango_cairo_update_layout(cr, entry.layout);
                entry.look = std::move(look);
            }
            return entry.layout;
        }
        if (layouts_.size() >= kMaxLayouts || bytes_ + key.text.size() > kMaxBytes) clear();
        PangoLayout* layout = make();
        bytes_ += key.text.size();
        layouts_.emplace(std::move(key), Entry{layout, std::move(look)});
        return layout;
    }

private:
    static constexpr std::size_t kMaxLayouts = 2048;
    static constexpr std::size_t kMaxBytes = std::size_t{8} << 20;

    struct Entry {
        PangoLayout* layout;
        std::unique_ptr<ContextLook> look;
    };

    void clear() {
        for (const auto& [key, entry] : layouts_) g_object_unref(entry.layout);
        layouts_.clear();
        bytes_ = 0;
    }

    std::unordered_map<LayoutKey, Entry, LayoutKeyHash> layouts_;
    std::size_t bytes_ = 0;
};

LayoutCache& layout_cache() {
    thread_local LayoutCache cache;
    return cache;
}

void show_layout(cairo_t* cr, PangoLayout* layout, const Linux::PanelRect& rect, bool top) {
    int width = 0;
    int height = 0;
    pango_layout_get_size(layout, &width, &height);
    const double text_height = double(height) / PANGO_SCALE;
    const double y = top ? rect.y : rect.y + std::max((rect.height - text_height) / 2, 0.0);
    cairo_move_to(cr, rect.x, y);
    pango_cairo_show_layout(cr, layout);
}

double layout_width(PangoLayout* layout) {
    int width = 0;
    int height = 0;
    pango_layout_get_size(layout, &width, &height);
    return double(width) / PANGO_SCALE;
}

}  // namespace

void draw_card_text(cairo_t* cr, std::string_view text, double size, std::int32_t alignment,
                    bool dark, const Linux::PanelRect& rect, bool dim, bool top) {
    if (text.empty() || !rect_is_finite_with_area(rect) || text.size() > kMaxCardText ||
        !Storage::is_well_formed_utf8(text)) {
        return;
    }
    cairo_save(cr);
    cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    cairo_clip(cr);
    const double pixels = clamp_size(size, 8, 40);
    const std::string_view shown = visible_part(text, rect, pixels, true);
    PangoLayout* layout = layout_cache().get(cr,
                                             {std::string(shown), pixels, PANGO_WEIGHT_NORMAL,
                                              rect.width, rect.height, alignment, false, false},
                                             [&] {
                                                 PangoLayout* made = sans_layout(
                                                     cr, shown, pixels, PANGO_WEIGHT_NORMAL);
                                                 bound_layout(made, rect, alignment);
                                                 return made;
                                             });
    const double grey = dark ? (dim ? 0.6 : 0.92) : (dim ? 0.48 : 0.16);
    cairo_set_source_rgb(cr, grey, grey, grey);
    show_layout(cr, layout, rect, top);
    cairo_restore(cr);
}

void draw_panel_text(cairo_t* cr, std::string_view text, std::uint32_t colour,
                     std::int32_t alignment, bool multiline, double size,
                     const Linux::PanelRect& rect, bool bold, bool top, bool shrink) {
    // The clipboard panel's text box may hold more than other panel texts.
    if (text.empty() || !rect_is_finite_with_area(rect) ||
        text.size() > Linux::NativePanelFrame::kMaxLongInputText) {
        return;
    }
    double pixels = clamp_size(size, 8, 64);
    // Shrinking goes down to 10 pixels: cut for the smallest size it may reach. Only
    // the part laid out needs to be well-formed; callers check whole texts.
    text = visible_part(text, rect, shrink ? std::min(pixels, 10.0) : pixels, multiline);
    if (!Storage::is_well_formed_utf8(text)) return;
    cairo_save(cr);
    cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    cairo_clip(cr);
    const int weight = bold ? PANGO_WEIGHT_MEDIUM : PANGO_WEIGHT_NORMAL;
    PangoLayout* layout = layout_cache().get(
        cr,
        {std::string(text), pixels, weight, rect.width, rect.height, alignment, !multiline, shrink},
        [&] {
            PangoLayout* made = sans_layout(cr, text, pixels, weight);
            if (shrink) {
                const double natural = layout_width(made);
                if (natural > rect.width) {
                    // Smaller to fit, but never below 10 pixels nor larger than asked.
                    const double fitted =
                        std::min(pixels, std::max(pixels * rect.width / natural, 10.0));
                    g_object_unref(made);
                    made = sans_layout(cr, text, fitted, weight);
                }
            }
            bound_layout(made, rect, alignment);
            pango_layout_set_single_paragraph_mode(made, !multiline);
            return made;
        });
    set_argb(cr, colour);
    show_layout(cr, layout, rect, top);
    cairo_restore(cr);
}

double panel_text_width(cairo_t* cr, std::string_view text, double size) {
    if (text.empty() || !is_valid_utf8(text)) return 0;
    PangoLayout* layout = sans_layout(cr, text, clamp_size(size, 1, 1024), PANGO_WEIGHT_NORMAL);
    const double width = layout_width(layout);
    g_object_unref(layout);
    return width;
}

void rounded_rect_path(cairo_t* cr, const Linux::PanelRect& rect, double radius) {
    const double half = std::max(std::min(rect.width, rect.height) / 2, 0.0);
    const double r = std::isnan(radius) ? 0 : std::clamp(radius, 0.0, half);
    rounded_rectangle_path(cr, rect.x, rect.y, rect.width, rect.height, r);
}

bool rect_has_area(const Linux::PanelRect& rect) {
    return std::isfinite(rect.width) && std::isfinite(rect.height) && rect.width > 0 &&
           rect.height > 0;
}

bool rect_is_finite_with_area(const Linux::PanelRect& rect) {
    return std::isfinite(rect.x) && std::isfinite(rect.y) && rect_has_area(rect);
}

bool is_valid_utf8(std::string_view text) {
    return text.size() <= kMaxPanelText && Storage::is_well_formed_utf8(text);
}

std::string pango_text(std::string_view text) {
    std::string bytes(text);
    for (std::size_t at = bytes.find('\0'); at != std::string::npos; at = bytes.find('\0', at)) {
        bytes.replace(at, 1, "\xEF\xBF\xBD");
    }
    return bytes;
}

void set_argb(cairo_t* cr, std::uint32_t argb) {
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                          (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

}  // namespace Tesselink::UI
