/*
 * Turns one candidate frame into a finished pixel image. The appearance is checked and completed
 * into text styles and a layout style, the layout is measured on a one-pixel canvas, and its list
 * of drawing operations is then replayed onto a buffer of the final size. Shadows go down first,
 * then the operations in list order, with a gliding highlight put in at its own place. A refused
 * or failed step gives an empty result, while a skin image that cannot be drawn is merely skipped.
 */
#include "skin/candidate_painter.h"

#include <cairo.h>

#include <chrono>
#include <cmath>
#include <map>

#include "skin/admitted_buffers.h"
#include "skin/cairo_canvas.h"
#include "skin/candidate_layout_skin.h"
#include "skin/candidate_op_drawing.h"
#include "skin/candidate_painter_steps.h"
#include "skin/drawing_scale_range.h"
#include "skin/layout_candidates.h"
#include "skin/native_bitmaps.h"
#include "skin/resource_admission.h"
#include "skin/soft_shadow.h"

namespace Tesselink::Linux {
namespace {

constexpr std::uint64_t kMostPixelBytes = 16 * 1024 * 1024;
constexpr std::size_t kMostFamilyUnits = 1024;
constexpr std::uint32_t kMostStyleSize = 96;

std::int64_t monotonic_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An empty rectangle stays as it is, so adding the margin does not give a position to something
// that has no area.
void move_rect(UI::PixelRect& r, std::int32_t margin) {
    if (r.empty()) return;
    r.left += margin;
    r.right += margin;
    r.top += margin;
    r.bottom += margin;
}

// Tries the hook, then a tinted image, then the sliced image, and last the plain fill. With
// bitmaps present, an undrawable image without a fill is left out; without bitmaps the same
// operation fails and costs the whole frame. An operation with neither image nor fill counts as
// drawn.
OpOutcome draw_image(cairo_t* cr, const UI::CandidateImageDraw& op, const OpDrawing& d) {
    if (d.hook) {
        // An image the hook cannot paint is left out like an unusable skin
        // image: the rest of the window stays current.
        if (const auto decided = d.hook(cr, op)) {
            return *decided ? OpOutcome::drawn : OpOutcome::left_out;
        }
    }
    if (d.bitmaps != nullptr) {
        const auto tinted = d.appearance.tinted_images.find(op.image);
        if (tinted != d.appearance.tinted_images.end()) {
            // The map's flag picks the selected or the normal text colour. The alpha is forced to
            // opaque, so a translucent text colour still tints fully.
            const std::uint32_t colour =
                (tinted->second ? d.appearance.selected_text_color : d.appearance.text_color) |
                0xFF000000u;
            const BitmapRect rect{{op.x0, op.y0}, {op.x1, op.y1}};
            // Bit 32 lies above the colour's 32 bits, so the tint argument differs from every bare
            // colour value, 0 included.
            return d.bitmaps->draw(cr, op.image, 1, 1, 0, rect, 1.0,
                                   std::uint64_t{1} << 32 | colour, op.nearest)
                       ? OpOutcome::drawn
                       : OpOutcome::left_out;
        }
        if (d.bitmaps->draw_sliced(cr, op)) return OpOutcome::drawn;
        // The skin has images but this one cannot be drawn: leaving it out keeps
        // the rest of the window current instead of freezing the previous frame.
        if (op.image != 0 && op.fill == 0) return OpOutcome::left_out;
    } else if (op.image != 0 && op.fill == 0) {
        return OpOutcome::failed;
    }
    if (op.fill != 0) {
        set_source_argb(cr, op.fill);
        cairo_rectangle(cr, op.x0, op.y0, double(op.x1) - op.x0, double(op.y1) - op.y0);
        cairo_fill(cr);
    }
    return OpOutcome::drawn;
}

}  // namespace

// The cast folds two tests into one: a secondary size of -1 becomes 4294967295 and fails the upper
// limit just as 65 does.
bool painter_inputs_valid(const UI::CandidateAppearance& a, double scale) {
    return a.text_size >= 8 && a.text_size <= 96 && std::uint32_t(a.secondary_size) <= 64 &&
           a.columns >= 1 && a.columns <= 9 && drawing_scale_usable(scale);
}

std::optional<NativeTextRuns::Styles> painter_text_styles(const UI::CandidateAppearance& a,
                                                          bool stroke_mode) {
    NativeTextRuns::Styles styles = a.styles;
    for (auto& style : styles) {
        if (std::uint32_t(style.size) > kMostStyleSize ||
            std::uint32_t(style.latin_size) > kMostStyleSize ||
            style.family.size() > kMostFamilyUnits ||
            style.latin_family.size() > kMostFamilyUnits) {
            return std::nullopt;
        }
        // The order matters: a Latin size of 0 takes the main size, which may itself have just
        // been taken from the text size.
        if (style.size == 0) style.size = a.text_size;
        if (style.latin_size == 0) style.latin_size = style.size;
    }
    // Runs after the sizes are completed, because styles 6 and 8 are derived from style 2. A base
    // of 20 gives 14 and 12; a base of 12 gives 8 and 7 by rounding, which the lower limits raise
    // to 11 and 10.
    if (stroke_mode) {
        const double base = styles[2].size;
        styles[6] = styles[2];
        styles[6].size = styles[6].latin_size = std::max<std::int32_t>(11, std::lround(0.7 * base));
        styles[8] = styles[2];
        styles[8].size = styles[8].latin_size = std::max<std::int32_t>(10, std::lround(0.6 * base));
    }
    return styles;
}

// The result borrows `block`, so the block has to outlive every use of the style.
UI::CandidateLayoutStyle painter_layout_style(const UI::CandidateAppearance& a,
                                              const UI::CandidateFrame& frame,
                                              const UI::CandidateItemImages* block) {
    UI::CandidateLayoutStyle style{};
    style.text_size = a.text_size;
    style.secondary_size = a.secondary_size;
    style.background = a.surface;
    style.border_colour = a.border;
    style.composition_colour = a.preedit_color;
    style.text_colour = a.text_color;
    style.highlight_text_colour = a.selected_text_color;
    style.highlight_colour = a.selected_background;
    style.columns = a.columns;
    style.detached_composition = a.detached_composition;
    style.metrics = block;
    style.show_composition = a.show_composition;
    style.numbered_labels = a.numbered_labels;
    // Each optional colour travels as a value and a flag, so that a colour set to 0 stays distinct
    // from one that is not set.
    style.label_colour = a.label_color.value_or(0);
    style.has_label_colour = a.label_color.has_value();
    style.highlight_label_colour = a.selected_label_color.value_or(0);
    style.has_highlight_label_colour = a.selected_label_color.has_value();
    style.caret_colour = a.cursor_color.value_or(0);
    style.has_caret_colour = a.cursor_color.has_value();
    style.candidate_panel_placement = 1;
    style.highlight_radius = std::uint32_t(a.corner_radius.value_or(3));
    style.composition_padding = 1.0F;
    style.caret_width = 1.0F;
    style.window_border = true;
    style.annotation_style = 3;
    style.help_line_style = 3;
    style.annotation_opacity = 1.0F;
    style.help_line_spacing = 3.0F;
    if (frame.stroke_mode) {
        style.selected_tag = a.stroke_key_metrics[0];
        style.pressed_tag = a.stroke_key_metrics[1];
        // Both stroke-key colours reuse the composition text's RGB and replace its alpha: 0x1F is
        // about 12 percent and 0x33 is 20 percent.
        const std::uint32_t rgb = a.preedit_color & 0x00FFFFFFu;
        style.tag_highlight = 0x1F000000u | rgb;
        style.tag_pressed = 0x33000000u | rgb;
    } else {
        style.tag_highlight = 0xFFEFF2F9u;
        style.tag_pressed = 0xFFDCEBFFu;
    }
    style.highlight_fill_image = a.selection_image;
    style.plain_padding_limit = 6;
    style.decoration_limit = 1.1;
    style.limit_decorations = true;
    return style;
}

// Rounds up so that a fractional scale does not cut the margin short: 1.25 gives 13 pixels, not
// 12.
std::int32_t shadow_margin(double scale) {
    return std::int32_t(std::ceil(scale * 10));
}

// With a margin of 13, a 200 by 60 layout becomes 226 by 86 and its origin moves by -13 on both
// axes. The drawing operations are not touched here; the painter's translation by the new origin
// shifts them to match the moved rectangles.
void apply_shadow_margin(UI::CandidateLayout& layout, std::int32_t margin) {
    layout.width += 2 * margin;
    layout.height += 2 * margin;
    layout.left -= margin;
    layout.top -= margin;
    for (auto& r : layout.candidate_rects) move_rect(r, margin);
    move_rect(layout.previous_page_rect, margin);
    move_rect(layout.next_page_rect, margin);
    move_rect(layout.hint_rect, margin);
    for (auto& region : layout.regions) move_rect(region.rect, margin);
}

// The product is taken in 64 bits so that it cannot wrap below the limit. A width of 200 gives 800
// bytes a row; a width cairo cannot represent gives a negative stride and is refused.
std::optional<std::int32_t> pixel_stride(std::int32_t width, std::int32_t height) {
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    if (stride <= 0 || height < 0 ||
        std::uint64_t(stride) * std::uint64_t(height) > kMostPixelBytes) {
        return std::nullopt;
    }
    return stride;
}

OpOutcome draw_candidate_op(cairo_t* cr, const UI::CandidateDrawOp& op, const OpDrawing& d) {
    switch (op.index()) {
        case UI::kRoundRectOp:
            draw_round_rect(cr, std::get<UI::kRoundRectOp>(op));
            return OpOutcome::drawn;
        case UI::kImageOp:
            return draw_image(cr, std::get<UI::kImageOp>(op), d);
        case UI::kTextOp: {
            const auto& text = std::get<UI::kTextOp>(op);
            set_source_argb(cr, text.colour);
            return d.runs.draw(cr, text.run, text.x, text.y) ? OpOutcome::drawn : OpOutcome::failed;
        }
        case UI::kCaretOp: {
            const auto& caret = std::get<UI::kCaretOp>(op);
            const auto at = d.runs.cursor_x(caret.run, caret.offset);
            if (!at) return OpOutcome::failed;
            // The run reports the caret position relative to its own start, so the run's x is
            // added.
            const double x = caret.x + *at;
            draw_line(cr, x, caret.y0, x, caret.y1, caret.colour);
            return OpOutcome::drawn;
        }
        case UI::kLineOp: {
            const auto& line = std::get<UI::kLineOp>(op);
            draw_line(cr, line.x0, line.y0, line.x1, line.y1, line.colour);
            return OpOutcome::drawn;
        }
        default:
            return OpOutcome::failed;
    }
}

// The steps depend on their order: styles before measuring, layout before glide, and shadow margin
// before the buffer is sized.
std::optional<NativeCandidateImage> paint_candidate_image(
    const UI::CandidateFrame& frame, const UI::CandidateAppearance& appearance,
    const std::shared_ptr<NativeBitmaps>& bitmaps, const UI::CandidateItemImages* block,
    const std::shared_ptr<Skin::ResourceAdmission>& admission, double scale,
    const CandidateAnchor& anchor, const CandidateImageHook& hook, NativeHighlightGlide* glide,
    std::optional<std::int64_t> now) {
    if (!painter_inputs_valid(appearance, scale)) return std::nullopt;
    auto styles = painter_text_styles(appearance, frame.stroke_mode);
    if (!styles) return std::nullopt;

    std::shared_ptr<Skin::ResourceReservation> measuring_lease;
    if (admission) {
        // Four bytes pay for the single ARGB32 pixel of the measuring surface. Declared before
        // `measuring`, the lease is destroyed after it.
        measuring_lease = admission->reserve(4);
        if (!measuring_lease) return std::nullopt;
    }
    CairoCanvas measuring;
    measuring.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    measuring.cr = cairo_create(measuring.surface);
    const bool unhinted = block != nullptr && block->image_layout.has_value();
    // The option must be on the context before the text runs are built from it, since layout uses
    // those runs to measure.
    if (unhinted) {
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_set_font_options(measuring.cr, options);
        cairo_font_options_destroy(options);
    }
    NativeTextRuns runs(measuring.cr, std::move(*styles), appearance.fonts, unhinted);

    const UI::CandidateLayoutStyle style = painter_layout_style(appearance, frame, block);
    std::map<int, int> images;
    if (bitmaps) images = bitmaps->images();
    auto layout = UI::layout_candidates(frame, style, scale, runs, images);
    if (!layout) return std::nullopt;

    NativeHighlightGlide::Pose pose;
    // The glide gets the layout before the shadow margin moves its rectangles and origin. It is
    // advanced even when a later step returns no image.
    if (glide != nullptr)
        pose = glide->advance(frame, *layout, now.value_or(monotonic_now()), anchor);
    if (appearance.shadow) apply_shadow_margin(*layout, shadow_margin(scale));

    const auto stride = pixel_stride(layout->width, layout->height);
    if (!stride) return std::nullopt;
    const std::size_t bytes = std::size_t(*stride) * std::size_t(layout->height);
    auto pixels = Skin::make_admitted_bytes(admission, bytes, bytes);
    if (!pixels) return std::nullopt;

    CairoCanvas canvas;
    // Cairo draws straight into `pixels` without copying, so the buffer must outlive the surface;
    // on success the returned image takes it over.
    canvas.surface = cairo_image_surface_create_for_data(pixels->data(), CAIRO_FORMAT_ARGB32,
                                                         layout->width, layout->height, *stride);
    canvas.cr = cairo_create(canvas.surface);
    cairo_t* cr = canvas.cr;
    cairo_scale(cr, scale, scale);
    // One divided by the scale makes strokes one device pixel wide.
    cairo_set_line_width(cr, 1 / scale);
    // The origin is in device pixels, but the translation is applied inside the scale. At scale 2
    // an origin of -20 translates by 10 units, which is 20 pixels again.
    cairo_translate(cr, -layout->left / scale, -layout->top / scale);

    bool failed = false;
    if (appearance.shadow) {
        // A separate pass ahead of the operations keeps each shadow beneath everything in the
        // window, not just beneath what follows its own rectangle.
        for (const auto& op : layout->draw_ops) {
            const auto* rect = std::get_if<UI::CandidateRoundRect>(&op);
            if (rect != nullptr && rect->shadow && !draw_soft_shadow(cr, *rect, admission, scale)) {
                failed = true;
            }
        }
    }

    const OpDrawing drawing{appearance, bitmaps.get(), hook, runs};
    const bool gliding = pose.gliding;
    // The glide belongs right after the operation of the last box: if that is number 5, it is
    // drawn before number 6. Later operations then cover it, and without boxes it comes first.
    const std::size_t glide_at = layout->boxes.empty() ? 0 : layout->boxes.back().op + 1;
    const auto draw_glide = [&] {
        // While a glide runs, `highlight_op` must index a rounded rectangle, because std::get
        // throws on any other kind.
        draw_glide_highlight(
            cr, pose, std::get<UI::CandidateRoundRect>(layout->draw_ops[layout->highlight_op]));
    };
    for (std::size_t i = 0; i < layout->draw_ops.size(); ++i) {
        if (gliding && i == glide_at) draw_glide();
        // The resting highlight is skipped, or it would show together with the moving one.
        if (gliding && i == layout->highlight_op) continue;
        if (draw_candidate_op(cr, layout->draw_ops[i], drawing) == OpOutcome::failed) failed = true;
    }
    // The loop never reaches `glide_at` when the last box's operation ends the list, so the glide
    // is drawn here.
    if (gliding && glide_at >= layout->draw_ops.size()) draw_glide();

    // Cairo may hold back drawing until a flush, and the bytes are read directly from here on. Its
    // errors stick to the context and surface, so one check at the end is enough.
    cairo_surface_flush(canvas.surface);
    if (failed || canvas.failed()) return std::nullopt;

    NativeCandidateImage image;
    image.anchor = anchor;
    image.width = layout->width;
    image.height = layout->height;
    image.stride = *stride;
    image.pixels = std::move(pixels);
    image.layout = std::move(*layout);
    image.gliding = gliding;
    return image;
}

}  // namespace Tesselink::Linux
