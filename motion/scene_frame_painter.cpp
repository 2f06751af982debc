#include "motion/scene_frame_painter.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <list>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_values.h"
#include "motion/scene/scene_values.h"
#include "skin/native_skin_fonts.h"

namespace Tesselink::Scene {
namespace {

std::optional<std::uint32_t> hex_color(std::string_view digits) {
    std::uint32_t value = 0;
    for (const char c : digits) {
        const int digit = Asr::JsonValues::hex_digit_value(c);
        if (digit < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

}  // namespace

std::optional<std::uint32_t> parse_color(const nlohmann::json& value) {
    if (value.is_null()) return 0u;
    if (value.is_number_unsigned()) return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    if (value.is_number_integer()) {
        const std::int64_t number = value.get<std::int64_t>();
        if (number < 0) return std::nullopt;
        return static_cast<std::uint32_t>(number);
    }
    if (!value.is_string()) return std::nullopt;
    std::string_view text = value.get_ref<const std::string&>();
    constexpr std::string_view kBlank = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(kBlank) - first + 1);
    if (text == "transparent") return 0u;
    if (text == "black") return 0xFF000000u;
    if (text == "white") return 0xFFFFFFFFu;
    if (text.size() == 7 && text[0] == '#') {
        const auto rgb = hex_color(text.substr(1));
        if (!rgb) return std::nullopt;
        return 0xFF000000u | *rgb;
    }
    if (text.size() == 9 && text[0] == '#') return hex_color(text.substr(1));
    return std::nullopt;
}

}  // namespace Tesselink::Scene

namespace Tesselink::Linux {
namespace {

using Scene::FrameNode;
using Scene::json_member;
using Scene::json_number;
using Scene::json_text;

constexpr double kMaxLayoutUnits = 4096.0 * PANGO_SCALE;
// No screen shows text taller than this many device pixels.
constexpr double kMaxTextPixels = 4096;
// The size times the scale squared, well below where the font engine was seen to fail.
constexpr double kMaxFontScale = 65536;

const nlohmann::json& node_properties(const FrameNode& node) {
    static const nlohmann::json kNone = nlohmann::json::object();
    return node.properties ? *node.properties : kNone;
}

void set_color(cairo_t* cr, std::uint32_t color, double opacity) {
    cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                          (color & 0xFF) / 255.0, (color >> 24) / 255.0 * opacity);
}

// The frame number after the last "/" of an image's frame URL, and the key before it.
bool split_frame_url(std::string_view url, std::string_view& key, std::uint64_t& index) {
    const std::size_t slash = url.rfind('/');
    if (url.empty() || slash == std::string_view::npos) return false;
    key = url.substr(0, slash);
    const std::string_view digits = url.substr(slash + 1);
    if (digits.empty()) return false;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    return status == std::errc() && end == digits.data() + digits.size();
}

// Pictures shown at another size than their own, scaled once to the device size
// they are shown at: scaling a toolbar-wide ground tile costs a millisecond on
// every paint, copying the scaled pixels a fraction of that. A size is scaled
// only when it is asked for a second time, so that a picture whose size animates
// costs nothing extra, and the cache is bounded in bytes.
class ScaledFrames {
public:
    using Pixels = std::shared_ptr<const std::vector<unsigned char>>;

    // The frame's pixels scaled to width × height (cairo's ARGB32 stride), or null
    // when that size was not asked for before or is too big to keep.
    Pixels find_or_scale(const NativeSceneMedia::Frame& frame, std::int32_t width,
                         std::int32_t height) {
        const std::uint64_t bytes =
            static_cast<std::uint64_t>(stride_of(width)) * static_cast<std::uint64_t>(height);
        if (bytes > kMaxEntryBytes) return nullptr;
        {
            std::lock_guard lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                // A buffer freed and another allocated at its address is not a hit.
                if (it->source != frame.pixels.get() || it->width != width ||
                    it->height != height || it->owner.lock() != frame.pixels) {
                    continue;
                }
                entries_.splice(entries_.begin(), entries_, it);
                if (it->pixels) return it->pixels;
                break;
            }
            if (entries_.empty() || entries_.front().source != frame.pixels.get() ||
                entries_.front().width != width || entries_.front().height != height) {
                // The first sighting of this size: remembered, painted directly.
                entries_.push_front({frame.pixels.get(), frame.pixels, width, height, nullptr});
                trim();
                return nullptr;
            }
        }
        Pixels scaled = scale(frame, width, height);
        if (!scaled) return nullptr;
        std::lock_guard lock(mutex_);
        for (Entry& entry : entries_) {
            if (entry.source == frame.pixels.get() && entry.width == width &&
                entry.height == height && !entry.pixels) {
                entry.pixels = scaled;
                bytes_ += bytes;
                break;
            }
        }
        trim();
        return scaled;
    }

    static std::int32_t stride_of(std::int32_t width) {
        return cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    }

private:
    static constexpr std::uint64_t kMaxEntryBytes = 16u << 20;
    static constexpr std::uint64_t kMaxBytes = 48u << 20;
    static constexpr std::size_t kMaxEntries = 256;

    struct Entry {
        const void* source;
        std::weak_ptr<const std::vector<unsigned char>> owner;
        std::int32_t width;
        std::int32_t height;
        Pixels pixels;  // null: seen once
    };

    // The same bilinear sampling the direct paint makes, into a buffer of its own.
    static Pixels scale(const NativeSceneMedia::Frame& frame, std::int32_t width,
                        std::int32_t height) {
        const std::int32_t stride = stride_of(width);
        if (stride <= 0) return nullptr;
        auto pixels = std::make_shared<std::vector<unsigned char>>(
            static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
        cairo_surface_t* target = cairo_image_surface_create_for_data(
            pixels->data(), CAIRO_FORMAT_ARGB32, width, height, stride);
        auto* data = const_cast<unsigned char*>(frame.pixels->data());
        cairo_surface_t* source = cairo_image_surface_create_for_data(
            data, CAIRO_FORMAT_ARGB32, frame.width, frame.height, frame.stride);
        cairo_t* cr = cairo_create(target);
        cairo_scale(cr, static_cast<double>(width) / frame.width,
                    static_cast<double>(height) / frame.height);
        cairo_set_source_surface(cr, source, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(cr);
        cairo_surface_destroy(source);
        cairo_surface_flush(target);
        cairo_surface_destroy(target);
        return ok ? Pixels(std::move(pixels)) : nullptr;
    }

    void trim() {
        while (entries_.size() > kMaxEntries || bytes_ > kMaxBytes) {
            const Entry& last = entries_.back();
            if (last.pixels)
                bytes_ -= static_cast<std::uint64_t>(stride_of(last.width)) *
                          static_cast<std::uint64_t>(last.height);
            entries_.pop_back();
        }
    }

    std::mutex mutex_;
    std::list<Entry> entries_;  // most recently asked first
    std::uint64_t bytes_ = 0;   // of the scaled pixels held
};

ScaledFrames& scaled_frames() {
    static ScaledFrames* frames = new ScaledFrames;
    return *frames;
}

// Paints `frame` scaled by cr's matrix from its pre-scaled copy, at the nearest
// whole device pixel, when the matrix only scales and moves, the surface has no
// device scale of its own and the picture is shown at another size than its
// own. False when it did not paint.
bool paint_prescaled(cairo_t* cr, const NativeSceneMedia::Frame& frame, double opacity) {
    // A surface's own device scale would scale the copy once more.
    double device_x = 0;
    double device_y = 0;
    cairo_surface_get_device_scale(cairo_get_group_target(cr), &device_x, &device_y);
    if (device_x != 1 || device_y != 1) return false;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (m.xy != 0 || m.yx != 0 || !(m.xx > 0) || !(m.yy > 0)) return false;
    const double width = m.xx * frame.width;
    const double height = m.yy * frame.height;
    const double left = std::round(m.x0);
    const double top = std::round(m.y0);
    if (!(width >= 1 && height >= 1 && width <= 4096 && height <= 4096) ||
        !(std::fabs(left) <= 1e6 && std::fabs(top) <= 1e6) ||
        (std::fabs(width - frame.width) < 0.5 && std::fabs(height - frame.height) < 0.5)) {
        return false;
    }
    const auto w = static_cast<std::int32_t>(std::round(width));
    const auto h = static_cast<std::int32_t>(std::round(height));
    const ScaledFrames::Pixels pixels = scaled_frames().find_or_scale(frame, w, h);
    if (!pixels) return false;
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(const_cast<unsigned char*>(pixels->data()),
                                            CAIRO_FORMAT_ARGB32, w, h, ScaledFrames::stride_of(w));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, surface, left, top);
    cairo_rectangle(cr, left, top, w, h);
    cairo_clip(cr);
    cairo_paint_with_alpha(cr, opacity);
    cairo_surface_destroy(surface);
    return true;
}

bool paint_image(const NativeSceneMedia& media, cairo_t* cr, const FrameNode& node) {
    std::string_view key;
    std::uint64_t index = 0;
    if (!split_frame_url(node.source, key, index)) return false;
    const NativeSceneMedia::Frame* frame = media.find(key, index);
    if (frame == nullptr || !frame->pixels) return false;
    // cairo only reads the pixels of a source surface; the media never changes.
    auto* pixels = const_cast<unsigned char*>(frame->pixels->data());
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        pixels, CAIRO_FORMAT_ARGB32, frame->width, frame->height, frame->stride);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    const nlohmann::json& background = json_member(node_properties(node), "background");
    const double x = json_number(json_member(background, "x"), 0);
    const double y = json_number(json_member(background, "y"), 0);
    const double width = json_number(json_member(background, "width"), node.values[Scene::kWidth]);
    const double height =
        json_number(json_member(background, "height"), node.values[Scene::kHeight]);
    if (!(width > 0) || !(height > 0) || !std::isfinite(x) || !std::isfinite(y) ||
        !std::isfinite(width) || !std::isfinite(height)) {
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_translate(cr, x, y);
    cairo_scale(cr, width / frame->width, height / frame->height);
    if (paint_prescaled(cr, *frame, node.values[Scene::kOpacity])) {
        cairo_surface_destroy(surface);
        return true;
    }
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, frame->width, frame->height);
    cairo_clip(cr);
    cairo_paint_with_alpha(cr, node.values[Scene::kOpacity]);
    cairo_surface_destroy(surface);
    return true;
}

bool paint_rect(cairo_t* cr, const FrameNode& node) {
    const nlohmann::json& properties = node_properties(node);
    const auto fill = Scene::parse_color(json_member(properties, "fill"));
    const auto border = Scene::parse_color(json_member(properties, "borderColor"));
    if (!fill || !border) return false;
    const double radius = json_number(json_member(properties, "radius"), 0);
    const double line = json_number(json_member(properties, "borderWidth"), 0);
    const double width = node.values[Scene::kWidth];
    const double height = node.values[Scene::kHeight];
    const double r = radius < 0 ? 0 : std::min(radius, std::min(width, height) / 2);
    if (r > 0) {
        constexpr double kPi = std::numbers::pi;
        cairo_new_sub_path(cr);
        cairo_arc(cr, width - r, r, r, -kPi / 2, 0);
        cairo_arc(cr, width - r, height - r, r, 0, kPi / 2);
        cairo_arc(cr, r, height - r, r, kPi / 2, kPi);
        cairo_arc(cr, r, r, r, kPi, 3 * kPi / 2);
        cairo_close_path(cr);
    } else {
        cairo_rectangle(cr, 0, 0, width, height);
    }
    const double opacity = node.values[Scene::kOpacity];
    set_color(cr, *fill, opacity);
    if (line > 0) {
        cairo_fill_preserve(cr);
        cairo_set_line_width(cr, line);
        set_color(cr, *border, opacity);
        cairo_stroke(cr);
    } else {
        cairo_fill(cr);
    }
    return true;
}

// Whether text of `size` can be drawn at cr's scale. Far beyond any screen the font
// engine fails to make the font (pango scales the size by the matrix more than once,
// so the bound is on both), and that failure would stay on cr for everything drawn
// after; such text shows nothing.
bool drawable(cairo_t* cr, double size) {
    cairo_matrix_t device;
    cairo_get_matrix(cr, &device);
    const double stretch =
        std::max(std::hypot(device.xx, device.yx), std::hypot(device.xy, device.yy));
    return size * stretch <= kMaxTextPixels && size * stretch * stretch <= kMaxFontScale;
}

bool paint_text(cairo_t* cr, const FrameNode& node, const NativeSkinFonts* fonts) {
    const nlohmann::json& properties = node_properties(node);
    const nlohmann::json& font = json_member(properties, "font");
    const nlohmann::json& color_value = json_member(font, "color");
    std::uint32_t color = 0xFF000000u;
    if (!color_value.is_null()) {
        const auto parsed = Scene::parse_color(color_value);
        if (!parsed) return false;
        color = *parsed;
    }
    const std::string text = json_text(json_member(properties, "text"), "");
    const std::string family = json_text(json_member(font, "family"), "Sans");
    const double requested_size = json_number(json_member(font, "size"), 12);
    // A size pango cannot take leaves its default rather than breaking the context.
    const bool size_valid =
        std::isfinite(requested_size) && requested_size >= 0 && requested_size <= 1e6;
    if (!drawable(cr, size_valid ? requested_size : 12)) return true;

    PangoLayout* layout = nullptr;
    if (fonts != nullptr) {
        if (PangoContext* context = fonts->attach(cr)) {
            layout = pango_layout_new(context);
            g_object_unref(context);
        }
    }
    if (layout == nullptr) layout = pango_cairo_create_layout(cr);
    if (layout == nullptr) return false;

    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, family.c_str());
    if (size_valid) {
        pango_font_description_set_absolute_size(description, requested_size * PANGO_SCALE);
    }
    if (json_number(json_member(font, "weight"), 0) >= 600) {
        pango_font_description_set_weight(description, PANGO_WEIGHT_BOLD);
    }
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    const double width = node.values[Scene::kWidth];
    // A mirrored node (negative width) lays out unwrapped: pango takes -1 for that
    // and refuses other negative widths.
    const int layout_width = width > 4096 ? static_cast<int>(kMaxLayoutUnits)
                             : width < 0  ? -1
                                          : static_cast<int>(std::trunc(width * PANGO_SCALE));
    pango_layout_set_width(layout, layout_width);
    const std::string align = json_text(json_member(font, "align"), "");
    if (align == "center") {
        pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    } else if (align == "right") {
        pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
    }
    cairo_move_to(cr, 0, 0);
    set_color(cr, color, node.values[Scene::kOpacity]);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    return true;
}

bool skipped(const FrameNode& node) {
    const auto& v = node.values;
    if (v[Scene::kWidth] == 0 || v[Scene::kHeight] == 0 || v[Scene::kOpacity] == 0 ||
        v[Scene::kClipWidth] == 0 || v[Scene::kClipHeight] == 0) {
        return true;
    }
    // A flat matrix, or one that is not finite, would put cr in an error state
    // for good; such a node cannot show anything.
    const double determinant =
        std::fabs(v[Scene::kXx] * v[Scene::kYy] - v[Scene::kYx] * v[Scene::kXy]);
    if (!(determinant >= 1e-12) || !std::isfinite(determinant)) return true;
    for (const double value : v) {
        if (!std::isfinite(value)) return true;
    }
    return false;
}

}  // namespace

bool paint_scene_frame(const NativeSceneMedia& media, cairo_t* cr, const Scene::Frame& frame,
                       const NativeSkinFonts* fonts, std::pair<float, float> top_left,
                       std::pair<float, float> bottom_right) {
    const auto [left, top] = top_left;
    const auto [right, bottom] = bottom_right;
    if (cr == nullptr || !(frame.width > 0) || !(frame.height > 0) || !std::isfinite(frame.width) ||
        !std::isfinite(frame.height) || !(left < right) || !(top < bottom) ||
        !std::isfinite(left) || !std::isfinite(right) || !std::isfinite(top) ||
        !std::isfinite(bottom)) {
        return false;
    }
    const float target_width = right - left;
    const float target_height = bottom - top;
    const double scale_x = target_width / frame.width;
    const double scale_y = target_height / frame.height;
    // A scale cairo cannot invert would leave cr broken for its other users.
    if (!(scale_x * scale_y > 1e-12) || !std::isfinite(scale_x * scale_y)) return false;
    cairo_save(cr);
    cairo_rectangle(cr, left, top, target_width, target_height);
    cairo_clip(cr);
    cairo_translate(cr, left, top);
    cairo_scale(cr, scale_x, scale_y);

    std::vector<const FrameNode*> order;
    order.reserve(frame.nodes.size());
    for (const FrameNode& node : frame.nodes) order.push_back(&node);
    std::vector<double> z(frame.nodes.size());
    for (std::size_t i = 0; i < frame.nodes.size(); ++i) {
        z[i] = json_number(json_member(node_properties(frame.nodes[i]), "z"), 0);
        // NaN has no order; it sorts as 0 so the sort stays well-defined.
        if (std::isnan(z[i])) z[i] = 0;
    }
    const FrameNode* base = frame.nodes.data();
    std::stable_sort(order.begin(), order.end(), [&](const FrameNode* a, const FrameNode* b) {
        return z[static_cast<std::size_t>(a - base)] < z[static_cast<std::size_t>(b - base)];
    });

    for (const FrameNode* node : order) {
        if (skipped(*node)) continue;
        const auto& v = node->values;
        cairo_save(cr);
        cairo_rectangle(cr, v[Scene::kClipX], v[Scene::kClipY], v[Scene::kClipWidth],
                        v[Scene::kClipHeight]);
        cairo_clip(cr);
        cairo_matrix_t matrix;
        cairo_matrix_init(&matrix, v[Scene::kXx], v[Scene::kYx], v[Scene::kXy], v[Scene::kYy],
                          v[Scene::kX0], v[Scene::kY0]);
        cairo_transform(cr, &matrix);
        cairo_rectangle(cr, 0, 0, v[Scene::kWidth], v[Scene::kHeight]);
        cairo_clip(cr);
        bool painted = false;
        if (node->kind == "image") {
            painted = paint_image(media, cr, *node);
        } else if (node->kind == "rect") {
            painted = paint_rect(cr, *node);
        } else if (node->kind == "text") {
            painted = paint_text(cr, *node, fonts);
        }
        cairo_restore(cr);
        if (!painted) {
            cairo_restore(cr);
            return false;
        }
    }
    cairo_restore(cr);
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

}  // namespace Tesselink::Linux
