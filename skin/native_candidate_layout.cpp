/*
 * Turns measured candidate content and its geometry into draw operations, click rectangles and
 * regions. layout_native measures, computes the geometry and hands both to a NativeDisplay, whose
 * build() runs the painting steps in a fixed order, since later operations cover earlier ones. The
 * steps also pass state forward: composition() sets where the tags start, band() records an
 * operation that highlight() may move, and candidates() leaves the right edge from which
 * chevrons() continues. A detached composition is handed to a separate layout before any of this.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "skin/candidate_layout_paths.h"
#include "skin/layout_drawing.h"
#include "skin/native_layout_geometry.h"

// The last stage of the native candidate layout: the display list in painting
// order, and the hit rectangles and regions.
namespace Tesselink::UI {

namespace {

constexpr double kTextGap = 12;
constexpr double kCommentGap = 4;
constexpr double kSeparatorAlpha = 0.4;
constexpr double kKeyTextAlpha = 0.72;

using Rect = LogicalRect;

// Strict comparisons: rectangles that only share an edge, such as one ending at x 10 and one
// starting there, do not overlap.
bool overlaps(const Rect& a, const Rect& b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

float f(double value) {
    return static_cast<float>(value);
}

// Builds one layout. It keeps references to its inputs, which must outlive build(), and build()
// moves the result out, so an instance serves for a single call.
class NativeDisplay {
public:
    NativeDisplay(const CandidateFrame& frame, const CandidateLayoutStyle& style,
                  const NativeContent& content, const NativeGeometry& geometry,
                  const std::map<int, int>& images, double scale)
        : frame_(frame),
          style_(style),
          block_(style.metrics),
          content_(content),
          g_(geometry),
          images_(images),
          scale_(scale) {}

    std::optional<CandidateLayout> build() {
        // Decorations and arrows may reach beyond the window, so they are placed before the
        // surface is sized and painted only later.
        place_skin_images();
        LogicalBounds extent{0, 0, g_.width, g_.height};
        for (const auto& decoration : decorations_) {
            extent.unite(decoration.rect.x0, decoration.rect.y0, decoration.rect.x1,
                         decoration.rect.y1);
        }
        for (const auto& arrow : arrows_) {
            if (arrow) extent.unite(arrow->rect.x0, arrow->rect.y0, arrow->rect.x1, arrow->rect.y1);
        }
        // pixels() converts through out_, so the surface must be sized before any step that
        // records a click rectangle.
        if (!size_surface(out_, g_.width, g_.height, extent, scale_)) return std::nullopt;
        out_.first_index = frame_.first_index;
        out_.draw_ops.reserve(frame_.candidates.size() + 12);

        window_background();
        band();
        for (const auto& decoration : decorations_) out_.draw_ops.emplace_back(decoration.op);
        skin_arrows();
        if (style_.show_composition) {
            composition();
            tags();
            help_lines();
        }
        candidates();
        chevrons();
        return std::move(out_);
    }

private:
    using Placed = PlacedImage;

    void place_skin_images() {
        if (block_ == nullptr) return;
        decorations_ = place_decorations(*block_, style_, images_, g_.width, g_.height, scale_);
        if (g_.row_count == 0) return;
        // Index 0 is the previous page and takes slot_1; index 1 is the next page and takes
        // slot_0. skin_arrows() relies on this order when it picks the page flag and the
        // rectangle.
        const std::array<std::pair<bool, const CandidateElementImages::Button*>, 2> arrows{
            std::pair{frame_.has_previous_page, &block_->element_images.slot_1},
            std::pair{frame_.has_next_page, &block_->element_images.slot_0}};
        for (std::size_t i = 0; i < arrows.size(); ++i) {
            const auto& [exists, element] = arrows[i];
            if (!usable_arrow(*element, images_)) continue;
            const Rect r = anchored(element->placement, element->x, element->y, element->width,
                                    element->height, g_.width, g_.height);
            CandidateImageDraw op;
            set_rect(op, r);
            // An arrow without a page to go to is still drawn: with image_id_3 if images has it,
            // otherwise with the normal image, and with last_frame set. The grid flag is set only
            // when the element names neither of the two other images.
            if (exists) {
                op.image = element->image_id;
            } else {
                op.image =
                    images_.contains(element->image_id_3) ? element->image_id_3 : element->image_id;
            }
            op.last_frame = !exists;
            op.framed = element->from_image_element;
            op.grid = element->image_id_2 == 0 && element->image_id_3 == 0;
            op.frame_width = element->width;
            op.frame_height = element->height;
            op.fill = element->colour;
            op.control = element->id;
            op.nearest = true;
            arrows_[i] = Placed{r, op};
        }
    }

    PixelRect pixels(const Rect& r) const { return to_pixel_rect(out_, r.x0, r.y0, r.x1, r.y1); }

    void text(const MeasuredText& measured, double x, double y, std::uint32_t colour) {
        out_.draw_ops.emplace_back(CandidateTextDraw{measured.run, f(x), f(y), colour});
    }

    void round_rect(const Rect& r, double radius, std::uint32_t fill, std::uint32_t border,
                    bool has_border) {
        out_.draw_ops.emplace_back(CandidateRoundRect{f(r.x0), f(r.y0), f(r.x1), f(r.y1), f(radius),
                                                      fill, border, has_border, false});
    }

    void line(double x0, double y0, double x1, double y1, std::uint32_t colour) {
        out_.draw_ops.emplace_back(CandidateLineDraw{f(x0), f(y0), f(x1), f(y1), colour});
    }

    // With a border the rectangle is pulled in by half a unit on each side, so a width of 200
    // spans 0.5 to 199.5. A skin background, stored under image id -1, replaces the rounded
    // rectangle together with its fill and border.
    void window_background() {
        const double h = style_.window_border ? 0.5 : 0.0;
        const Rect r{h, h, g_.width - h, g_.height - h};
        // The size taken before the push is the index of the background operation added below.
        // That operation precedes the band, so the index stays valid when highlight() reorders the
        // list.
        out_.boxes.push_back({f(r.x0), f(r.y0), f(r.x1), f(r.y1), out_.draw_ops.size()});
        const auto background = images_.find(-1);
        if (block_ != nullptr && background != images_.end()) {
            CandidateImageDraw op;
            set_rect(op, r);
            op.image = -1;
            op.slice_left = block_->background_slices.left;
            op.slice_top = block_->background_slices.top;
            op.slice_right = block_->background_slices.right;
            op.slice_bottom = block_->background_slices.bottom;
            op.reference = block_->background_width;
            op.sliced = block_->has_background;
            op.tile = block_->background_mode_flag;
            // Nearest sampling is kept for a background whose reference width is at least the
            // value images holds for it: 300 against 300 qualifies, 300 against 600 does not.
            op.nearest = block_->has_background && block_->background_width >= background->second;
            out_.draw_ops.emplace_back(op);
            return;
        }
        round_rect(r, style_.secondary_size, style_.background, style_.border_colour,
                   style_.window_border);
    }

    void band() {
        if (!style_.show_composition || g_.row_count == 0 || block_ == nullptr ||
            !block_->element_images.has_sliced) {
            return;
        }
        const auto& sliced = block_->element_images.sliced;
        const double bottom =
            g_.top + g_.line_height +
            (block_->has_composition_margins ? block_->composition_margins.bottom : 0);
        // Despite its name this is the band's full height, the mean of the two margins. Margins of
        // 4 and 8 give 6, so the band runs from 3 above the bottom of the composition line to 3
        // below it.
        const double half = (static_cast<double>(sliced.margin_top) + sliced.margin_bottom) / 2;
        const Rect r{static_cast<double>(sliced.margin_left), bottom - half / 2,
                     g_.width - sliced.margin_right, bottom + half / 2};
        const CandidateImageDraw op = sliced_band(sliced, r);
        // Recorded before the push so that it is the band's own index; highlight() needs it to
        // find the band again.
        band_op_ = out_.draw_ops.size();
        band_rect_ = r;
        out_.draw_ops.emplace_back(op);
    }

    void skin_arrows() {
        for (std::size_t i = 0; i < arrows_.size(); ++i) {
            if (!arrows_[i]) continue;
            out_.draw_ops.emplace_back(arrows_[i]->op);
            const bool exists = i == 0 ? frame_.has_previous_page : frame_.has_next_page;
            // The arrow has been painted already; without a page behind it, it gets no click
            // rectangle here.
            if (!exists) continue;
            (i == 0 ? out_.previous_page_rect : out_.next_page_rect) = pixels(arrows_[i]->rect);
        }
    }

    // Needs content_.composition to be set. Composition and hint are both shifted by their own
    // ascent so that they share a baseline: with a line ascent of 14 and a text ascent of 11, the
    // text starts 2 below the line's top.
    void composition() {
        const MeasuredText& composition = *content_.composition;
        const double x = g_.composition_x;
        const double top = g_.top;
        text(composition, x, top - 1 + g_.line_ascent - text_ascent(composition.metrics),
             style_.composition_colour);
        const auto length = static_cast<std::int64_t>(frame_.preedit.size());
        // The caret is held within the preedit: for a length of 5, a caret of 9 becomes 5 and -1
        // becomes 0.
        const auto caret =
            static_cast<std::int32_t>(std::clamp<std::int64_t>(frame_.caret, 0, length));
        out_.draw_ops.emplace_back(CandidateCaretDraw{
            composition.run, caret, f(x), f(top), f(top + g_.line_height - 3),
            style_.has_caret_colour ? style_.caret_colour : style_.composition_colour,
            style_.caret_width});
        // The tags follow the composition directly unless a hint is present, which then takes this
        // place and pushes them further right.
        tags_x_ = x + composition.metrics.advance + kTextGap;
        if (!content_.hint) return;
        const MeasuredText& hint = *content_.hint;
        const double hint_y = top - 1 + g_.line_ascent - text_ascent(hint.metrics);
        text(hint, tags_x_, hint_y, style_.text_colour);
        if (frame_.hint_clickable) {
            out_.hint_rect = pixels(
                {tags_x_, hint_y, tags_x_ + hint.metrics.width, hint_y + hint.metrics.height});
        }
        tags_x_ += hint.metrics.width + kTextGap;
    }

    void tags() {
        if (content_.tags.empty()) return;
        if (content_.all_keys) {
            key_row();
            return;
        }
        double x = tags_x_;
        const double top = g_.top - 1;
        const double L = g_.line_height;
        for (const auto& tag : content_.tags) {
            // The extra 12 is 6 of padding on each side of the text. Boxes touch without a gap: a
            // text 30 wide makes a box of 42, and the next tag starts at its right edge.
            const Rect r{x, top, x + tag.text.metrics.width + 12, top + L};
            round_rect(r, 3, 0, style_.border_colour, true);
            text(tag.text, x + 6, g_.top + (L - tag.text.metrics.height) / 2, style_.text_colour);
            out_.regions.push_back({pixels(r), tag.tag->kind, tag.tag->value});
            x = r.x1;
        }
    }

    // Draws the tags as square keys inside one common outline, so five keys of size 20 share a
    // frame 100 wide. Every tag must have a caption here, since it is read without a check.
    void key_row() {
        const double key = content_.key_size;
        const double top = g_.top;
        const std::uint32_t faint = scale_alpha(style_.composition_colour, kSeparatorAlpha);
        const double x0 = tags_x_;
        round_rect({x0, top, x0 + key * static_cast<double>(content_.tags.size()), top + key}, 4, 0,
                   faint, true);
        double x = x0;
        for (std::size_t i = 0; i < content_.tags.size(); ++i, x += key) {
            const NativeTag& tag = content_.tags[i];
            const Rect r{x, top, x + key, top + key};
            const std::int32_t code = tag.tag->value;
            const bool pressed = code == style_.pressed_tag;
            if (code == style_.selected_tag || pressed) {
                const std::uint32_t fill = pressed ? style_.tag_pressed : style_.tag_highlight;
                // The fill is painted after the outline, so it is inset by 1 to leave the lines
                // around the key visible. A key that is both pressed and selected shows the
                // pressed colour.
                round_rect({r.x0 + 1, r.y0 + 1, r.x1 - 1, r.y1 - 1}, 3, fill, 0, false);
            }
            // Each key but the first draws the line on its left, which gives one line between
            // neighbours and none over the outer frame.
            if (i > 0) line(r.x0, r.y0 + 1, r.x0, r.y1 - 1, faint);
            // The caption sits in the middle of the key, vertically by its visual centre, while
            // the label goes into the bottom right corner, 3 from the right edge and 1 from the
            // bottom.
            const TextMetrics& caption = tag.caption->metrics;
            text(*tag.caption, r.x0 + (key - caption.width) / 2,
                 r.y0 + key / 2 - visual_centre(caption), style_.composition_colour);
            const TextMetrics& label = tag.text.metrics;
            text(tag.text, r.x1 - 3 - label.width, r.y1 - 1 - label.height,
                 scale_alpha(style_.composition_colour, kKeyTextAlpha));
            out_.regions.push_back({pixels(r), tag.tag->kind, code});
        }
    }

    void help_lines() {
        double y = g_.top + g_.line_height;
        for (const auto& help : content_.help_lines) {
            text(help, g_.composition_x, y, style_.text_colour);
            y += help.metrics.height + style_.help_line_spacing;
        }
    }

    // Walks the cells row by row, painting each cell's highlight before its texts. From the left
    // come label, text, comment, frame comment and icon, with cx advancing past each one present.
    // content_.columns must not be 0 when there are cells, because it divides the index.
    void candidates() {
        const double baseline_offset = 3 + content_.rows_ascent;
        const double cell_height = g_.row_height + content_.annotation_space;
        // A negative limit means no padding, and larger ones are capped at 6: -1 gives 0, 4 gives
        // 4 and 10 gives 6.
        const double padding =
            style_.plain_padding_limit >= 0 ? std::min(style_.plain_padding_limit, 6) : 0;
        double x = g_.rows_left;
        out_.candidate_rects.reserve(content_.cells.size());
        for (std::size_t i = 0; i < content_.cells.size(); ++i) {
            // With 3 columns, cell 4 falls in row 1, and x returns to the left edge at cells 0, 3,
            // 6 and so on.
            const std::size_t row = i / content_.columns;
            if (i % content_.columns == 0) x = g_.rows_left;
            const double row_y = g_.rows_y + static_cast<double>(row) * g_.pitch;
            const NativeCell& cell = content_.cells[i];
            const Rect r{x, row_y, x + cell.width, row_y + cell_height};
            // Compared as signed numbers, so a highlighted index of -1 matches no cell.
            const bool highlighted = static_cast<std::int64_t>(i) == frame_.highlighted;
            if (highlighted) highlight(r);
            const std::uint32_t colour =
                highlighted ? style_.highlight_text_colour : style_.text_colour;
            const double baseline = row_y + baseline_offset;
            // Puts every text of the row on one baseline whatever its font: with a rows_ascent of
            // 15 the baseline lies 18 below the row's top, and a text with an ascent of 12 starts
            // at 6.
            auto y_of = [baseline](const MeasuredText& m) {
                return baseline - text_ascent(m.metrics);
            };

            double cx = x + padding;
            if (cell.label) {
                std::uint32_t label_colour =
                    style_.has_label_colour ? style_.label_colour : style_.text_colour;
                if (highlighted) {
                    label_colour = style_.has_highlight_label_colour ? style_.highlight_label_colour
                                                                     : style_.highlight_text_colour;
                }
                text(*cell.label, cx, y_of(*cell.label), label_colour);
                cx += cell.label->metrics.advance;
            }
            const double text_x = cx;
            const double text_y = y_of(cell.text);
            text(cell.text, text_x, text_y, colour);
            cx += cell.text.metrics.advance;
            if (cell.comment) {
                text(*cell.comment, cx, y_of(*cell.comment), colour);
                cx += cell.comment->metrics.advance;
            }
            if (cell.frame_comment) {
                cx += kCommentGap;
                text(*cell.frame_comment, cx, y_of(*cell.frame_comment), style_.text_colour);
                cx += cell.frame_comment->metrics.advance;
            }
            // Image 0 stands for no icon. The cloud glyph is drawn as a mark instead of an image,
            // and on a highlighted cell it takes the text colour; other icons switch to their
            // alternate there if they have one.
            if (cell.icon.image != 0) {
                cx += kCommentGap;
                const double centre = text_y + cell.text.metrics.glyph_top;
                const Rect icon{cx, centre - cell.icon.height / 2.0, cx + cell.icon.width,
                                centre + cell.icon.height / 2.0};
                if (cell.icon.image == kCloudGlyphImage) {
                    cloud(icon, highlighted ? colour : kCloudMarkColour);
                } else {
                    CandidateImageDraw op;
                    set_rect(op, icon);
                    op.image = highlighted && cell.icon.alternate != 0 ? cell.icon.alternate
                                                                       : cell.icon.image;
                    out_.draw_ops.emplace_back(op);
                }
            }
            if (cell.annotation) {
                // The annotation goes into the extra space below the row height and lines up with
                // the candidate's text, not with its label.
                text(*cell.annotation, text_x, row_y + g_.row_height,
                     scale_alpha(style_.highlight_text_colour, style_.annotation_opacity));
            }
            // One rectangle is pushed for every cell, in cell order, so the position in this list
            // is the cell's index.
            out_.candidate_rects.push_back(pixels(r));
            x = r.x1;
        }
        // This is the right edge of the last cell, not of the widest row: with 3 columns and 4
        // cells it is the end of the single cell in the second row.
        last_cell_right_ = content_.cells.empty() ? g_.rows_left : x;
    }

    // Must run before the cell's texts are added, because it moves the band to the end of the list
    // and the texts have to come after it. Without a band, or when the band does not reach this
    // cell, the order stays as it is.
    void highlight(const Rect& r) {
        out_.has_highlight = true;
        out_.highlight_op = out_.draw_ops.size();
        round_rect(r, style_.highlight_radius, style_.highlight_colour, 0, false);
        if (!band_op_ || !overlaps(*band_rect_, r)) return;
        // The band is painted over the highlight and under the cell's texts.
        const auto band_at = out_.draw_ops.begin() + static_cast<std::ptrdiff_t>(*band_op_);
        // Moves the band to the end and shifts everything after it down by one. Background, band,
        // composition, highlight becomes background, composition, highlight, band, so the
        // highlight's index drops from 3 to 2.
        std::rotate(band_at, band_at + 1, out_.draw_ops.end());
        --out_.highlight_op;
        // The stored index no longer points at the band, and clearing it also keeps the band from
        // being moved twice.
        band_op_.reset();
    }

    void cloud(const Rect& r, std::uint32_t colour) { append_cloud_mark(out_.draw_ops, r, colour); }

    // Places the page buttons after the last cell, in the last row and over its full height. A
    // button that is not wanted takes no room, so a lone next button sits directly beside the
    // cell.
    void chevrons() {
        if (g_.row_count == 0) return;
        const double size = content_.button_size;
        const double row_y = g_.rows_y + static_cast<double>(g_.row_count - 1) * g_.pitch;
        const double cell_height = g_.row_height + content_.annotation_space;
        const double cy = row_y + cell_height / 2;
        double x = last_cell_right_;
        for (const bool previous : {true, false}) {
            if (!(previous ? g_.chevron_previous : g_.chevron_next)) continue;
            // Two strokes meet at the tip. For x 100 and size 20 the centre is 110, so the
            // previous chevron has its tip at 107 and its open ends at 113; the next one is
            // mirrored.
            const double cx = x + size / 2;
            const double tip = previous ? cx - 3 : cx + 3;
            const double back = previous ? cx + 3 : cx - 3;
            line(back, cy - 4, tip, cy, style_.text_colour);
            line(tip, cy, back, cy + 4, style_.text_colour);
            (previous ? out_.previous_page_rect : out_.next_page_rect) =
                pixels({x, row_y, x + size, row_y + cell_height});
            x += size;
        }
    }

    const CandidateFrame& frame_;
    const CandidateLayoutStyle& style_;
    // Null when the style has no metrics; the steps that use it check for that and then paint
    // without skin images.
    const CandidateItemImages* block_;
    const NativeContent& content_;
    const NativeGeometry& g_;
    const std::map<int, int>& images_;
    double scale_;

    CandidateLayout out_;
    std::vector<Placed> decorations_;
    std::array<std::optional<Placed>, 2> arrows_;  // previous, next
    // Set together with band_rect_, so highlight() may read the rectangle whenever this index is
    // present.
    std::optional<std::size_t> band_op_;
    std::optional<Rect> band_rect_;
    double tags_x_ = 0;
    double last_cell_right_ = 0;
};

}  // namespace

// Empty when the content cannot be measured or the surface cannot be sized.
std::optional<CandidateLayout> layout_native(const CandidateFrame& frame,
                                             const CandidateLayoutStyle& style, double scale,
                                             TextMeasurer& measurer,
                                             const std::map<int, int>& images) {
    if (style.show_composition && style.detached_composition) {
        return layout_detached_composition(frame, style, scale, measurer, images);
    }
    LayoutRuns runs(measurer);
    const auto content = measure_native_content(frame, style, images, runs);
    if (!content) return std::nullopt;
    const NativeGeometry geometry = native_geometry(frame, style, *content, images);
    return NativeDisplay(frame, style, *content, geometry, images, scale).build();
}

}  // namespace Tesselink::UI
