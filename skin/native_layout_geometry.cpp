#include "skin/native_layout_geometry.h"

#include <algorithm>
#include <cmath>

namespace Tesselink::UI {

namespace {

constexpr double kDefaultInset = 8;
constexpr double kTextGap = 12;  // after the composition text and after the hint

struct Insets {
    Edges background;
    Edges composition;
    bool has_composition = false;
    Edges candidates;
    bool has_candidates = false;
};

Insets insets_of(const CandidateItemImages* block) {
    if (block == nullptr) return {};
    return {block->background_margins, block->composition_margins, block->has_composition_margins,
            block->candidate_margins, block->has_candidate_margins};
}

void place_insets(const CandidateLayoutStyle& style, const Insets& in, NativeGeometry& g) {
    const double p = style.composition_padding;
    const Edges& b = in.background;
    const Edges& c = in.composition;
    const Edges& d = in.candidates;
    if (in.has_composition) {
        g.composition_x = std::max(b.left + p, static_cast<double>(c.left));
        g.composition_right = std::max(b.right + p, static_cast<double>(c.right));
    } else {
        g.composition_x = b.left + p > kDefaultInset ? b.left + p : kDefaultInset;
        g.composition_right = b.right + p;
    }
    g.composition_right = std::max(g.composition_right, kDefaultInset);
    g.top = std::max(p + b.top, in.has_composition ? c.top : kDefaultInset);
    g.rows_left =
        in.has_candidates ? std::max(b.left + p, static_cast<double>(d.left)) : g.composition_x;
    g.rows_right = std::max(b.right + p, in.has_candidates ? d.right : kDefaultInset);
}

}  // namespace

bool usable_arrow(const CandidateElementImages::Button& arrow, const std::map<int, int>& images) {
    return arrow.valid && arrow.placement >= 0 && arrow.placement <= 8 && arrow.width > 0 &&
           arrow.height > 0 && (images.contains(arrow.image_id) || arrow.colour != 0);
}

NativeGeometry native_geometry(const CandidateFrame& frame, const CandidateLayoutStyle& style,
                               const NativeContent& content, const std::map<int, int>& images) {
    const CandidateItemImages* block = style.metrics;
    const Insets in = insets_of(block);
    NativeGeometry g;
    place_insets(style, in, g);

    const std::size_t cells = content.cells.size();
    g.row_count = (cells + content.columns - 1) / content.columns;
    if (g.row_count == 0 && (frame.has_previous_page || frame.has_next_page)) g.row_count = 1;
    const bool has_rows = g.row_count > 0;

    const double p = style.composition_padding;
    double end_inset = kDefaultInset;
    if (has_rows && in.has_candidates) {
        end_inset = in.candidates.bottom;
    } else if (style.show_composition && in.has_composition) {
        end_inset = in.composition.bottom;
    }
    g.bottom = std::max(in.background.bottom + p, end_inset);
    if (has_rows) {
        // Skin margins are any int32: sums are taken as doubles.
        g.rows_gap = (in.has_composition ? static_cast<double>(in.composition.bottom) : 0.0) +
                     (in.has_candidates ? static_cast<double>(in.candidates.top) : 0.0);
    }

    if (block != nullptr) {
        g.skin_previous = usable_arrow(block->element_images.slot_1, images);
        g.skin_next = usable_arrow(block->element_images.slot_0, images);
    }
    g.chevron_previous = frame.has_previous_page && !g.skin_previous;
    g.chevron_next = frame.has_next_page && !g.skin_next;
    g.button_area = content.button_size * ((g.chevron_previous ? 1 : 0) + (g.chevron_next ? 1 : 0));

    g.row_widths.assign(g.row_count, 0.0);
    for (std::size_t i = 0; i < cells; ++i)
        g.row_widths[i / content.columns] += content.cells[i].width;
    for (std::size_t r = 0; r < g.row_count; ++r) {
        const double width = g.row_widths[r] + (r + 1 == g.row_count ? g.button_area : 0.0);
        g.content_width = std::max(g.content_width, width);
    }

    if (style.show_composition) {
        double ascent = 0;
        double descent = 0;
        for (const auto* text : {&content.composition, &content.hint}) {
            if (!*text) continue;
            const double a = text_ascent((*text)->metrics);
            ascent = std::max(ascent, a);
            descent = std::max(descent, (*text)->metrics.height - a);
        }
        g.line_ascent = ascent;
        g.line_height = std::max(std::ceil(ascent + descent + 3), content.tags_height);
    }
    g.row_height = std::max(content.rows_ascent + content.rows_descent + 6,
                            static_cast<double>(style.text_size) + 8);
    g.pitch = g.row_height + content.annotation_space;

    double y = g.top;
    if (style.show_composition) y += g.line_height + content.help_height;
    if (has_rows) y += g.rows_gap;
    g.rows_y = y;
    g.height = g.rows_y + static_cast<double>(g.row_count) * g.pitch + g.bottom;

    const bool wide = block == nullptr || block->wide_minimum;
    double minimum = (wide ? 32.0 : 0.0) + g.rows_left + g.rows_right;
    if (block != nullptr && block->has_background && block->wide_minimum) {
        minimum = std::max(minimum, static_cast<double>(block->background_width));
    }
    g.width = std::max(minimum, g.content_width + g.rows_left + g.rows_right);
    if (style.show_composition && content.composition) {
        double line = content.composition->metrics.advance;
        if (content.hint) line += content.hint->metrics.width + kTextGap;
        if (!content.tags.empty()) line += content.tags_width + kTextGap;
        line = std::max(line, content.help_width);
        g.width = std::max(g.width, g.composition_x + line + g.composition_right);
    }
    return g;
}

}  // namespace Tesselink::UI
