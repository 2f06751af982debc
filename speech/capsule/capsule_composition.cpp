/*
 * Draws one capsule frame into a pixel buffer from a snapshot and a skin. compose_capsule_frame
 * first settles the insets and, for a failed phase, lays out title and message, because their
 * heights decide the picture's height. It then paints the body, the panel below it and the panel's
 * content, recording button regions and outside flags as it goes. The pixels it returns are
 * premultiplied; unpremultiply_to_opaque is a separate pass for straight colour.
 */
#include "speech/capsule/capsule_composition.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/utf8.h"
#include "skin/candidate_op_drawing.h"

namespace Tesselink::Linux::Asr {
namespace {

constexpr std::int32_t kBodyWidth = 88;
constexpr std::int32_t kBodyHeight = 36;
constexpr std::int32_t kMinWidth = 280;
constexpr std::int32_t kPanelGap = 48;
constexpr std::int32_t kButtonWidth = 96;
constexpr std::int32_t kButtonHeight = 26;
constexpr std::int32_t kCloseSize = 24;

// The error message shows at most this many pixels of lines (about five), ellipsized
// at the end, as the status line shows at most 48.
constexpr std::int32_t kMessageHeight = 96;
constexpr std::int32_t kStatusHeight = 48;
// More than either shows. Pango lays out all it is given, bounded or not, and a
// 131,072-unit text takes it about a second, inside the X I/O guard.
constexpr std::size_t kLaidOutUnits = 1024;

constexpr char kErrorTitle[] = "语音输入失败";
constexpr char kCopyLabel[] = "复制";
constexpr char kRetryCopyLabel[] = "重试复制";
constexpr char kRestartLabel[] = "重新开始";
constexpr char kCloseLabel[] = "关闭";
constexpr char kFinalizingText[] = "正在生成终稿";
constexpr char kPolishingText[] = "正在润色";
constexpr char kProcessingText[] = "处理中…";
constexpr char kListeningText[] = "正在聆听，点击麦克风结束；右键取消";

struct StateColours {
    std::uint32_t fill;
    std::uint32_t border;
    std::uint32_t mark;
};

struct PanelColours {
    std::uint32_t text;
    std::uint32_t fill;
    std::uint32_t message;
    std::uint32_t button;
    std::uint32_t backing;
    std::uint32_t dot;
};

// Text that does not parse becomes opaque black.
std::uint32_t colour(const char* text) {
    return parse_capsule_colour(text).value_or(0xFF000000u);
}

const char* state_name(OfflinePhase phase) {
    if (phase == OfflinePhase::failed) return "error";
    if (phase == OfflinePhase::completed) return "finishing";
    return "normal";
}

// Starts from the phase's built-in colours and lets the skin's palette replace them one by one; a
// missing level of the description leaves the rest as they are.
StateColours state_colours(OfflinePhase phase, const nlohmann::json& description) {
    StateColours colours = phase == OfflinePhase::failed
                               ? StateColours{0xFFDE5C4Eu, colour("#CC5B4C"), 0xFFFFFFFFu}
                           : phase == OfflinePhase::completed
                               ? StateColours{0xFF90B8E7u, colour("#75A3DA"), 0xFFFFFFFFu}
                               : StateColours{0xFF539CEEu, colour("#4185DB"), 0xFFFFFFFFu};
    if (!description.is_object() || description.empty()) return colours;
    const auto palette = description.find("palette");
    if (palette == description.end() || !palette->is_object()) return colours;
    const auto state = palette->find(state_name(phase));
    if (state == palette->end() || !state->is_object()) return colours;
    // A missing, non-string or unparsable entry keeps its built-in colour without affecting the
    // other two.
    const auto take = [&](const char* key, std::uint32_t& into) {
        const auto found = state->find(key);
        if (found == state->end() || !found->is_string()) return;
        if (const auto parsed = parse_capsule_colour(found->get_ref<const std::string&>()))
            into = *parsed;
    };
    take("fill", colours.fill);
    take("border", colours.border);
    take("foreground", colours.mark);
    return colours;
}

// The light text of the dark set needs a dark ground: an error gets it from the fill, a status
// line from `backing`, which is painted whenever the glass skin is in use.
PanelColours panel_colours(bool dark, bool error) {
    if (dark) {
        return {0xFFF4F8FFu, error ? 0xFF242730u : 0xFFFCFCFCu,
                0xFFBDC6D6u, 0xFF3A4250u,
                0xF0242730u, 0xFF77DF9Fu};
    }
    return {0xFF151719u, 0xFFFCFCFCu, 0xFF5E6570u, 0xFFEBEFF6u, 0xFAFFFFFFu, 0xFF23854Du};
}

// A missing or non-integer inset counts as 0. The upper bound of 96 also bounds the picture's
// width.
std::int32_t inset(const nlohmann::json& description, const char* name) {
    if (!description.is_object()) return 0;
    const auto insets = description.find("insets");
    if (insets == description.end() || !insets->is_object()) return 0;
    const auto value = insets->find(name);
    if (value == insets->end() || !value->is_number_integer()) return 0;
    return std::clamp(value->get<std::int32_t>(), 0, 96);
}

std::int32_t pixel_height(PangoLayout* layout) {
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    return height;
}

// The part of a text a bounded layout can show, never cut inside a surrogate pair.
std::string laid_out(std::u16string_view text) {
    if (text.size() > kLaidOutUnits) {
        std::size_t end = kLaidOutUnits;
        // A high surrogate in the last place would lose its partner, so 1,023 units are kept
        // instead.
        if (text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF) --end;
        text = text.substr(0, end);
    }
    return Storage::encode_utf8(text);
}

// The first match wins: a message hides kept text, and both hide the phase's own wording. Text
// from the snapshot goes through laid_out, so its length is bounded before Pango sees it.
std::string status_text(const OfflineSnapshot& s) {
    if (!s.message.empty()) return laid_out(s.message);
    if (!s.kept_text.empty()) return laid_out(s.kept_text);
    if (s.phase == OfflinePhase::completed) {
        if (s.offline) return kFinalizingText;
        if (s.has_text || s.rewrite_pending) return kPolishingText;
        return kProcessingText;
    }
    if (s.delivery_flag && !s.shown_text.empty()) return laid_out(s.shown_text);
    return kListeningText;
}

// Owns the context and every layout made through it until the frame is done. Copying one would
// release the same objects twice.
struct Layouts {
    PangoContext* context = nullptr;
    std::vector<PangoLayout*> owned;
    ~Layouts() {
        for (PangoLayout* layout : owned) g_object_unref(layout);
        if (context != nullptr) g_object_unref(context);
    }
    // The returned layout is borrowed; callers must not unref it.
    PangoLayout* make(const std::string& text, const char* font, std::int32_t width, bool centred) {
        owned.push_back(make_text_layout(context, text, font, width, centred));
        return owned.back();
    }
};

// Centred on x + 44, the middle of the 88-pixel body. The half circle's lowest point, top + 18 +
// 8, is where the stem starts.
void paint_mark(cairo_t* cr, double x, std::int32_t top, std::uint32_t mark) {
    set_source_argb(cr, mark);
    cairo_set_line_width(cr, 2);
    rounded_rectangle(cr, x + 40, top + 7, 8, 14, 4);
    cairo_stroke(cr);
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + 44, top + 18, 8, 0, std::numbers::pi);
    cairo_stroke(cr);
    cairo_move_to(cr, x + 44, top + 26);
    cairo_line_to(cr, x + 44, top + 30);
    cairo_stroke(cr);
}

}  // namespace

// The caller owns the returned layout and releases it with g_object_unref; Layouts does so for the
// frame's own.
PangoLayout* make_text_layout(PangoContext* context, const std::string& text, const char* font,
                              std::int32_t width, bool centred) {
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* description = pango_font_description_from_string(font);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    // Pango counts in 1/PANGO_SCALE pixels and reads a width of -1 as no wrapping, so negative
    // widths become 0.
    pango_layout_set_width(layout, std::max(0, width) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    if (centred) pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    return layout;
}

// Ignores the top byte of `rgb` and draws opaque; x and y are the layout's top left corner, not a
// baseline.
void show_text_layout(cairo_t* cr, PangoLayout* layout, std::int32_t x, std::int32_t y,
                      std::uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                         (rgb & 0xFF) / 255.0);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
}

// Draws nothing when the skin lacks the image or its dimensions disagree with its pixel data. That
// check keeps the loop below within `pixels`.
void draw_capsule_image(cairo_t* cr, const CapsuleSkin& skin, const std::string& name,
                        double body_x, std::int32_t left, std::int32_t top) {
    const auto found = skin.images.find(name);
    if (found == skin.images.end()) return;
    const CapsuleImage& image = found->second;
    if (image.width <= 0 || image.height <= 0 || image.density <= 0 ||
        image.pixels.size() != std::size_t(image.width) * std::size_t(image.height) * 4) {
        return;
    }
    std::vector<std::uint32_t> premultiplied(std::size_t(image.width) * std::size_t(image.height));
    for (std::size_t i = 0; i < premultiplied.size(); ++i) {
        const std::uint32_t r = image.pixels[i * 4], g = image.pixels[i * 4 + 1],
                            b = image.pixels[i * 4 + 2], a = image.pixels[i * 4 + 3];
        // Cairo's ARGB32 wants colour already multiplied by alpha, in one native-endian word: red
        // 255 at alpha 128 is stored as 128.
        premultiplied[i] = a << 24 | (r * a / 255) << 16 | (g * a / 255) << 8 | (b * a / 255);
    }
    // The surface borrows the vector's memory, so it has to be released before `premultiplied`
    // goes out of scope; cairo_restore drops the context's hold on it as a source.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(premultiplied.data()), CAIRO_FORMAT_ARGB32, image.width,
        image.height, image.width * 4);
    cairo_save(cr);
    // Decorations start at the corner of the inset area, `left` and `top` outside the body; other
    // images start at the body's own corner.
    if (name.size() > 4 && name.starts_with("decor")) {
        cairo_translate(cr, body_x - left, 0);
    } else {
        cairo_translate(cr, body_x, top);
    }
    // An image of density 2 and 176 pixels wide covers the 88 pixels of the body.
    cairo_scale(cr, 1.0 / image.density, 1.0 / image.density);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(surface);
}

CapsuleFramePicture compose_capsule_frame(const OfflineSnapshot& snapshot, const CapsuleSkin& skin,
                                          const CapsuleGlassPainter& glass) {
    const nlohmann::json& description = skin.description;
    // Insets and palette apply only to a skin with a description; the built-in glass ignores both.
    const bool skin_look = !skin.builtin_glass && description.is_object() && !description.empty();
    const bool dark = skin.builtin_glass && skin.dark;
    const bool error = snapshot.phase == OfflinePhase::failed;
    const std::int32_t left = skin_look ? inset(description, "left") : 0;
    const std::int32_t top = skin_look ? inset(description, "top") : 0;
    const std::int32_t right = skin_look ? inset(description, "right") : 0;
    const std::int32_t bottom = skin_look ? inset(description, "bottom") : 0;

    CapsuleFramePicture picture;
    // With insets of at most 96 the sum reaches 88 + 96 + 96 = 280 and no more, so the width is
    // 280 and body_x 96.
    const std::int32_t width = std::max(kBodyWidth + left + right, kMinWidth);
    const std::int32_t body_x = (width - kBodyWidth) / 2;
    const std::int32_t panel_top = top + kPanelGap;
    std::int32_t height = top + bottom + 112;

    Layouts layouts;
    layouts.context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    PangoLayout* title = nullptr;
    PangoLayout* message = nullptr;
    if (error) {
        title = layouts.make(kErrorTitle, "Sans Bold 11", width - 68, true);
        message = layouts.make(laid_out(snapshot.message), "Sans 10", width - 68, true);
        // Pango applies a height limit only together with ellipsizing, so the two calls belong
        // together.
        pango_layout_set_height(message, kMessageHeight * PANGO_SCALE);
        pango_layout_set_ellipsize(message, PANGO_ELLIPSIZE_END);
        // The 58 holds the gaps and the button row. With title and message 17 high and no insets
        // the height is 48 + 17 + 17 + 58 = 140: buttons span 104 to 130 and the panel ends at
        // 139.
        height = panel_top + pixel_height(title) + bottom + pixel_height(message) + 58;
    }
    picture.width = width;
    picture.height = height;
    picture.top = top;
    // The vector starts zeroed, so whatever is not painted stays transparent. Cairo draws straight
    // into it, with rows of width * 4 bytes.
    picture.pixels =
        std::make_shared<std::vector<std::uint8_t>>(std::size_t(width) * std::size_t(height) * 4);

    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        picture.pixels->data(), CAIRO_FORMAT_ARGB32, width, height, width * 4);
    cairo_t* cr = cairo_create(surface);
    pango_cairo_update_context(cr, layouts.context);

    const StateColours colours =
        state_colours(snapshot.phase, skin_look ? description : nlohmann::json());
    const PanelColours panel = panel_colours(dark, error);

    // A glass skin without a painter falls through to the plain body in the phase's built-in
    // colours.
    if (skin.builtin_glass && glass) {
        picture.glass_body = glass(cr, width, top);
    } else {
        set_source_argb(cr, colours.fill);
        rounded_rectangle(cr, body_x, top, kBodyWidth, kBodyHeight, 18);
        cairo_fill(cr);
        set_source_argb(cr, colours.border);
        // The path lies 1/3 inside the body and the line is 2/3 wide, so its outer edge meets the
        // body's edge instead of spilling over.
        cairo_set_line_width(cr, 2.0 / 3.0);
        rounded_rectangle(cr, body_x + 1.0 / 3.0, top + 1.0 / 3.0, kBodyWidth - 2.0 / 3.0,
                          kBodyHeight - 2.0 / 3.0, 18 - 1.0 / 3.0);
        cairo_stroke(cr);
        // Order matters: these cover the fill and border but stay under the mark, and only
        // decorFront may cover the mark.
        for (const char* name : {"decorBack", "background", "detail"}) {
            draw_capsule_image(cr, skin, name, body_x, left, top);
        }
        paint_mark(cr, body_x, top, colours.mark);
        draw_capsule_image(cr, skin, "decorFront", body_x, left, top);
    }

    set_source_argb(cr, panel.fill);
    rounded_rectangle(cr, 0, panel_top, width, height - panel_top - 1, 20);
    cairo_fill(cr);

    if (error) {
        set_source_argb(cr, panel.text);
        cairo_set_line_width(cr, 1.6);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_move_to(cr, width - 24, top + 60);
        cairo_line_to(cr, width - 16, top + 68);
        cairo_move_to(cr, width - 16, top + 60);
        cairo_line_to(cr, width - 24, top + 68);
        cairo_stroke(cr);
        // Shares its centre, (width - 20, top + 64), with the cross, leaving 8 pixels around it to
        // hit. The text ends at width - 34, short of this region.
        picture.regions[0] = {width - 32, top + 52, kCloseSize, kCloseSize};
        const std::int32_t title_height = pixel_height(title);
        show_text_layout(cr, title, 34, top + 58, panel.text & 0xFFFFFF);
        show_text_layout(cr, message, 34, top + 62 + title_height, panel.message & 0xFFFFFF);
        const std::int32_t below = top + 62 + title_height + pixel_height(message);
        // Clipboard text gives a lone copy button. Otherwise shown text that has not reached the
        // editor gives copy and restart, and with neither there are no buttons.
        const bool copy = !snapshot.clipboard_text.empty();
        const bool buttons = copy || (!snapshot.shown_text.empty() && !snapshot.editor_delivered);
        // Returns the rectangle it painted, so the recorded region matches the drawing.
        const auto button = [&](std::int32_t x, const char* label) {
            const std::int32_t y = below + 8;
            set_source_argb(cr, panel.button);
            rounded_rectangle(cr, x, y, kButtonWidth, kButtonHeight, 6);
            cairo_fill(cr);
            PangoLayout* text = layouts.make(label, "Sans 10", kButtonWidth, true);
            show_text_layout(cr, text, x, y + (kButtonHeight - pixel_height(text)) / 2,
                             panel.text & 0xFFFFFF);
            return CapsuleRect{x, y, kButtonWidth, kButtonHeight};
        };
        if (buttons) {
            // At width 280 a lone button sits at x 92. A pair puts restart at 38 to 134 and copy
            // at 146 to 242, with equal margins and a gap of 12.
            picture.regions[1] = button(copy ? (width - kButtonWidth) / 2 : width / 2 + 6,
                                        snapshot.copy_failed ? kRetryCopyLabel : kCopyLabel);
            if (!copy) picture.regions[2] = button(width / 2 - 102, kRestartLabel);
        } else {
            // This label gets no region of its own; both outside flags are set instead.
            show_text_layout(cr, layouts.make(kCloseLabel, "Sans 10", width, true), 0, below + 12,
                             panel.text & 0xFFFFFF);
        }
        picture.outside_cancel = !buttons;
        picture.outside_press = !buttons;
    } else {
        // The same test that picks the polishing text in status_text, but a message or kept text
        // does not suppress the dot.
        const bool dot = snapshot.phase == OfflinePhase::completed &&
                         (snapshot.has_text || snapshot.rewrite_pending) && !snapshot.offline;
        const std::int32_t text_x = dot ? 24 : 12;
        // The dot spans x 11 to 17, so the text moves to 24 and its width shrinks to keep it
        // inside the panel.
        PangoLayout* line =
            layouts.make(status_text(snapshot), "Sans 11", dot ? width - 40 : width - 24, false);
        pango_layout_set_height(line, kStatusHeight * PANGO_SCALE);
        pango_layout_set_ellipsize(line, PANGO_ELLIPSIZE_END);
        if (skin.builtin_glass) {
            set_source_argb(cr, panel.backing);
            // Six pixels of padding above and below the line. The cap of 56 ends the backing at
            // top + 110, just inside the panel, even when the line fills its 48 pixels.
            rounded_rectangle(cr, 4, top + 54, width - 8, std::min(pixel_height(line) + 12, 56),
                              10);
            cairo_fill(cr);
        }
        if (dot) {
            set_source_argb(cr, panel.dot);
            cairo_new_sub_path(cr);
            cairo_arc(cr, 14, top + 68, 3, 0, 2 * std::numbers::pi);
            cairo_fill(cr);
        }
        show_text_layout(cr, line, text_x, top + 60, panel.text & 0xFFFFFF);
        picture.outside_cancel = false;
        picture.outside_press = true;
    }

    cairo_destroy(cr);
    // Cairo may hold back drawing; the flush puts it in the vector before the picture is handed
    // out.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return picture;
}

// Undoes the alpha multiplication in place and makes each visible pixel opaque. Alpha is taken
// from byte 3, its place in ARGB32 on a little-endian machine.
void unpremultiply_to_opaque(std::vector<std::uint8_t>& pixels) {
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const std::uint32_t alpha = pixels[i + 3];
        // Fully transparent pixels stay as they are, alpha included, which also avoids dividing by
        // zero.
        if (alpha == 0) continue;
        for (std::size_t k = 0; k < 3; ++k) {
            // Half of alpha is added to round to nearest: 64 at alpha 128 gives (16320 + 64) / 128
            // = 128. The cap catches a channel larger than its alpha.
            pixels[i + k] = std::uint8_t(
                std::min<std::uint32_t>(255, (pixels[i + k] * 255u + alpha / 2) / alpha));
        }
        pixels[i + 3] = 255;
    }
}

}  // namespace Tesselink::Linux::Asr
