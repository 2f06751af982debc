/*
 * Measures the texts of one frame, derives two areas and a window size from them, and then appends
 * drawing operations to the result. The order in build matters: measuring fills the row height,
 * line height and cells, place_areas positions the composition and candidate areas from them, and
 * size_window fixes W_ and H_, which the drawing steps read. Images also widen a shared extent,
 * from which finish sizes the surface before it converts the collected rectangles to pixels.
 * Metrics out of range, a failed measure or a label list of the wrong length ends in no layout at
 * all.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "skin/candidate_layout_paths.h"
#include "skin/candidate_layout_skin.h"
#include "skin/layout_conventions.h"
#include "skin/layout_drawing.h"

// The candidate window of a skin with fixed pixel metrics: a composition area
// over a candidate area, the candidates in one line or one per row, and skin
// images for the background, the band, the highlight and the decorations.
namespace Tesselink::UI {

namespace {

constexpr std::int32_t kCompositionStyle = 0;
constexpr std::int32_t kLabelStyle = 1;
constexpr std::int32_t kCandidateStyle = 2;
constexpr std::int32_t kHintStyle = 3;
constexpr std::uint32_t kMaxInset = 8192;
constexpr std::uint32_t kMaxSpacing = 64;
constexpr std::uint32_t kMaxSplitStyle = 2;
constexpr std::size_t kMaxLabelUnits = 64;
constexpr double kHintAlpha = 0.72;
constexpr double kLabelGap = 2;
constexpr double kIconGap = 4;
constexpr double kMinimumPlainWidth = 36;
constexpr double kPlainRadius = 8;
constexpr double kDividerInset = 4;
constexpr double kPlainArrowHeight = 10;
// Row height comes from this one character rather than from the candidates, so rows keep their
// height whatever texts the page holds.
constexpr std::u16string_view kRowProbe = u"有";

float f(double value) {
    return static_cast<float>(value);
}

// The cast turns a negative value into a huge one (-1 becomes 4294967295), so a single comparison
// refuses both ends of the range.
bool at_most(std::int32_t value, std::uint32_t limit) {
    return static_cast<std::uint32_t>(value) <= limit;
}

// Keeps later sums and the switch on split_style within known ranges: insets and background width
// 0 to 8192, spacings and paddings 0 to 64, split_style 0 to 2.
bool valid_metrics(const CandidateImageLayout& m) {
    for (const std::int32_t inset : m.composition_insets) {
        if (!at_most(inset, kMaxInset)) return false;
    }
    for (const std::int32_t inset : m.candidate_insets) {
        if (!at_most(inset, kMaxInset)) return false;
    }
    if (!at_most(m.background_width, kMaxInset)) return false;
    for (const std::int32_t spacing : {m.candidate_spacing, m.trailing_spacing, m.row_spacing,
                                       m.part_gap, m.padding_x, m.padding_y}) {
        if (!at_most(spacing, kMaxSpacing)) return false;
    }
    return at_most(m.split_style, kMaxSplitStyle);
}

// Text units that count as converted: at least U+0370 and outside the phonetic
// extensions U+1D00 to U+1EFF, which hold the letters of romanised input.
std::u16string converted_units(std::u16string_view preedit) {
    std::u16string units;
    for (const char16_t unit : preedit) {
        // In "ni" followed by U+4F60 only the last unit is kept. Both halves of a surrogate pair
        // lie above U+1EFF, so a pair stays whole.
        if (unit >= 0x0370 && !(unit >= 0x1D00 && unit <= 0x1EFF)) units.push_back(unit);
    }
    return units;
}

// Counts from one: index 0 gives "1." and index 9 gives "10.".
std::u16string number_label(std::size_t index) {
    std::u16string label;
    for (const char c : std::to_string(index + 1)) label.push_back(static_cast<char16_t>(c));
    label.push_back(u'.');
    return label;
}

// One candidate, measured. The label is absent when numbering is off, an icon image of 0 means no
// icon, and the width already includes the padding and the gaps between the parts.
struct Cell {
    std::optional<MeasuredText> label;
    MeasuredText text;
    CandidateIcon icon;
    double width = 0;
};

class SkinImageLayout {
public:
    SkinImageLayout(const CandidateFrame& frame, const CandidateLayoutStyle& style, double scale,
                    TextMeasurer& measurer, const std::map<int, int>& images)
        : frame_(frame),
          style_(style),
          block_(*style.metrics),
          m_(*style.metrics->image_layout),
          scale_(scale),
          runs_(measurer),
          images_(images),
          detached_(style.detached_composition && style.show_composition) {}

    std::optional<CandidateLayout> build() {
        if (!valid_metrics(m_)) return std::nullopt;
        // Spacings around the mode hint, scaled with the text but with lower bounds of 4 and 8: a
        // text size of 16 gives r1_ = 8 and r2_ = round(9.6) = 10.
        r1_ = std::round(style_.text_size * 0.5);
        if (r1_ <= 4) r1_ = 4;
        r2_ = std::round(style_.text_size * 0.6);
        if (r2_ <= 8) r2_ = 8;
        // The row unit comes first because measure_candidates reads row_probe_ and row_unit_.
        if (!measure_row_unit() || !measure_composition() || !measure_candidates()) {
            return std::nullopt;
        }
        if (!place_areas()) return std::nullopt;
        size_window();

        out_.draw_ops.reserve(frame_.candidates.size() + 12);
        // The calls from here on set the order of draw_ops: backgrounds come first, each highlight
        // goes in before the texts of its cell, and decorations and the band follow all texts.
        background();
        if (style_.show_composition) composition();
        candidates();
        if (!frame_.candidates.empty()) page_arrows();
        if (m_.skin_background) {
            for (const auto& decoration :
                 place_decorations(block_, style_, images_, W_, H_, scale_)) {
                image(decoration.rect, decoration.op);
            }
            band();
        }
        return finish();
    }

private:
    struct Area {
        double x = 0, y = 0, width = 0, height = 0;
        [[nodiscard]] LogicalRect rect() const { return {x, y, x + width, y + height}; }
    };

    // The bounded measure; the advance is used for placement, so it must be finite too.
    std::optional<MeasuredText> measure(std::u16string_view text, std::int32_t style) {
        auto measured = runs_.bounded(text, style);
        if (measured && !std::isfinite(measured->metrics.advance)) return std::nullopt;
        return measured;
    }

    bool measure_row_unit() {
        row_probe_ = measure(kRowProbe, kCandidateStyle);
        if (!row_probe_) return false;
        // The 4 is 2 units above and 2 below the text. A probe height of 21.3 with padding_y 3
        // gives 22 + 4 + 6 = 32.
        row_unit_ = std::ceil(row_probe_->metrics.height) + 4 + 2.0 * m_.padding_y;
        return true;
    }

    bool measure_composition() {
        // Without a composition its area keeps zero size, so the candidate area starts at the top
        // of the window.
        if (!style_.show_composition) return true;
        composition_ = measure(frame_.preedit, kCompositionStyle);
        if (!composition_) return false;
        // The preedit may be empty or hold only Latin letters, so the probe is measured in this
        // style too and supplies a steady line height and baseline.
        composition_probe_ = measure(kRowProbe, kCompositionStyle);
        if (!composition_probe_) return false;
        if (!frame_.mode_hint.empty()) {
            hint_ = measure(frame_.mode_hint, kHintStyle);
            if (!hint_) return false;
        }
        const auto& ci = m_.composition_insets;
        // The largest of three heights wins: a preedit of 18.2, a text size of 16 and a probe of
        // 21.4 give max(19, 18, 22) = 22.
        line_height_ =
            std::max({std::ceil(static_cast<double>(composition_->metrics.height)),
                      static_cast<double>(style_.text_size) + 2,
                      std::ceil(static_cast<double>(composition_probe_->metrics.height))});
        composition_area_.height = ci[1] + line_height_ + ci[3];
        // Right of the text stays at least r1_, or the right inset plus 2 if that is more. With
        // insets 10 and 4, advance 50 and r1_ 8 the width is 10 + 50 + 8 = 68; a hint 20 wide with
        // r2_ 10 adds 10 + 20 + 16 = 46.
        composition_area_.width = ci[0] + composition_->metrics.advance +
                                  std::max<double>(r1_, ci[2] + 2.0) +
                                  (hint_ ? r2_ + hint_->metrics.width + 2 * r1_ : 0.0);
        return true;
    }

    bool measure_candidates() {
        const std::size_t n = frame_.candidates.size();
        // A label list must match the candidates one to one, as it is indexed by candidate below.
        // An empty list is allowed and means generated numbers.
        if (style_.numbered_labels && !frame_.labels.empty() && frame_.labels.size() != n) {
            return false;
        }
        const TextMetrics& probe = row_probe_->metrics;
        // Falls back to the full line height when the probe reports no glyph height; the value is
        // passed on to the icon check.
        const double glyph = probe.glyph_height > 0 ? probe.glyph_height : probe.height;
        cells_.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            Cell cell;
            if (style_.numbered_labels) {
                const std::u16string label =
                    frame_.labels.empty() ? number_label(i) : frame_.labels[i];
                if (label.size() > kMaxLabelUnits) return false;
                cell.label = measure(label, kLabelStyle);
                if (!cell.label) return false;
            }
            const auto text = measure(frame_.candidates[i], kCandidateStyle);
            if (!text) return false;
            cell.text = *text;
            const auto icon = checked_icon(frame_, i, images_, glyph);
            // An empty result fails the whole layout; a candidate without an icon has image 0
            // instead.
            if (!icon) return false;
            cell.icon = *icon;
            // With padding_x 6, label 12, text 40 and icon 16 the cell is 12 + (12 + 2) + 40 + (16
            // + 4) = 86 wide.
            cell.width =
                2.0 * m_.padding_x + (cell.label ? cell.label->metrics.width + kLabelGap : 0.0) +
                cell.text.metrics.width + (cell.icon.image != 0 ? cell.icon.width + kIconGap : 0.0);
            cells_.push_back(std::move(cell));
        }
        if (m_.vertical) {
            for (const auto& cell : cells_) content_width_ = std::max(content_width_, cell.width);
            // Each row carries its spacing, the last one too: five rows of 32 with row_spacing 2
            // make 170.
            content_height_ = static_cast<double>(n) * (row_unit_ + m_.row_spacing);
        } else {
            for (const auto& cell : cells_) content_width_ += cell.width;
            if (n > 0) {
                // Spacing goes between cells and trailing_spacing once after the last: three cells
                // with 8 and 5 add 2 * 8 + 5 = 21. The check on n keeps the unsigned n - 1 from
                // wrapping.
                content_width_ +=
                    static_cast<double>(n - 1) * m_.candidate_spacing + m_.trailing_spacing;
            }
            content_height_ = row_unit_;
        }
        return true;
    }

    // Needs the measured sizes. Areas that share one window are stacked without a gap; detached
    // ones are set side by side, stacked with part_gap, or aligned, according to split_style.
    bool place_areas() {
        const auto& ci = m_.candidate_insets;
        candidate_area_.width = ci[0] + content_width_ + ci[2];
        candidate_area_.height = style_.composition_part ? 0.0 : ci[1] + content_height_ + ci[3];
        if (!detached_) {
            candidate_area_.y = composition_area_.height;
            return true;
        }
        switch (m_.split_style) {
            case 2:
                candidate_area_.x = composition_area_.width + m_.part_gap;
                break;
            case 1:
                candidate_area_.y = composition_area_.height + m_.part_gap;
                break;
            // Only 0 arrives here, since valid_metrics refuses anything outside 0 to 2.
            default:
                return align_areas();
        }
        return true;
    }

    // The candidate text starts under the end of the composition's converted part.
    bool align_areas() {
        candidate_area_.y = composition_area_.height + m_.part_gap;
        double prefix = 0;
        const std::u16string converted = converted_units(frame_.preedit);
        if (!converted.empty()) {
            const auto measured = measure(converted, kCompositionStyle);
            if (!measured) return false;
            prefix = measured->metrics.width;
        }
        // The first cell stands for the column, so its label decides how far the candidate text
        // sits from the cell's left edge.
        const double label = !cells_.empty() && cells_.front().label
                                 ? cells_.front().label->metrics.width + kLabelGap
                                 : 0.0;
        // The distance from the candidate text to the end of the converted text. With insets 10
        // and 8, prefix 40, padding_x 6 and label 14 it is 10 + 40 - 8 - 20 = 22, and the
        // candidates move right by 22. With prefix 0 it is -18 and the composition moves right by
        // 18 instead, so neither area gets a negative x.
        const double d =
            m_.composition_insets[0] + prefix - m_.candidate_insets[0] - (m_.padding_x + label);
        candidate_area_.x += std::max(d, 0.0);
        composition_area_.x += std::max(-d, 0.0);
        return true;
    }

    // Runs after place_areas, which may have shifted either area to the right. The window is at
    // least background_width wide, and never below 1 with a skin background or 36 without.
    void size_window() {
        W_ = std::max(static_cast<double>(m_.background_width),
                      m_.skin_background ? 1.0 : kMinimumPlainWidth);
        W_ = std::max(W_, composition_area_.x + composition_area_.width);
        if (!style_.composition_part) W_ = std::max(W_, candidate_area_.x + candidate_area_.width);
        // Side by side, both areas start at y 0 and the composition may be the taller one, hence
        // the maximum.
        H_ = std::max(candidate_area_.y + candidate_area_.height, composition_area_.height);
    }

    void image(const LogicalRect& r, const CandidateImageDraw& op) {
        // Arrows and decorations may reach outside the window, so each image widens the extent.
        // Sorting the corners lets a rectangle with swapped edges count correctly.
        extent_.unite(std::min(r.x0, r.x1), std::min(r.y0, r.y1), std::max(r.x0, r.x1),
                      std::max(r.y0, r.y1));
        out_.draw_ops.emplace_back(op);
    }

    void text(const MeasuredText& measured, double x, double y, std::uint32_t colour) {
        out_.draw_ops.emplace_back(CandidateTextDraw{measured.run, f(x), f(y), colour});
    }

    // Detached areas get a box and a background each; otherwise one box covers the whole window.
    void background() {
        std::vector<LogicalRect> boxes;
        if (detached_) {
            boxes = {composition_area_.rect(), candidate_area_.rect()};
        } else {
            boxes = {{0, 0, W_, H_}};
        }
        const auto skin_image = images_.find(-1);
        for (const auto& r : boxes) {
            // draw_ops.size() is taken before the background is appended, so it is the index of
            // this box's own background operation.
            out_.boxes.push_back({f(r.x0), f(r.y0), f(r.x1), f(r.y1), out_.draw_ops.size()});
            if (!m_.skin_background) {
                out_.draw_ops.emplace_back(CandidateRoundRect{
                    f(r.x0), f(r.y0), f(r.x1), f(r.y1), f(kPlainRadius), style_.background,
                    style_.border_colour, m_.drawn_border, true});
                continue;
            }
            CandidateImageDraw op;
            set_rect(op, r);
            // The key -1 denotes the background here and in the images_ lookup above.
            op.image = -1;
            op.slice_left = block_.background_slices.left;
            op.slice_top = block_.background_slices.top;
            op.slice_right = block_.background_slices.right;
            op.slice_bottom = block_.background_slices.bottom;
            op.reference = block_.background_width;
            op.sliced = block_.has_background;
            op.tile = block_.background_mode_flag;
            op.nearest = block_.has_background && skin_image != images_.end() &&
                         block_.background_width >= skin_image->second;
            image(r, op);
        }
    }

    void composition() {
        const auto& ci = m_.composition_insets;
        const double A = composition_area_.height;
        // The divider lies on the border between the two areas, so it is left out when they are
        // detached. A colour of 0 means no divider.
        if (!detached_ && m_.divider_colour != 0) {
            out_.draw_ops.emplace_back(CandidateLineDraw{
                f(kDividerInset), f(A), f(W_ - kDividerInset), f(A), m_.divider_colour});
        }
        const double x = ci[0] + composition_area_.x;
        // Shifts the text so that its baseline meets the probe's: with baselines 17 and 14 it goes
        // 3 lower, and the line does not jump when the script of the preedit changes.
        const double y =
            ci[1] + composition_probe_->metrics.baseline - composition_->metrics.baseline;
        text(*composition_, x, y, style_.composition_colour);
        const auto length = static_cast<std::int64_t>(frame_.preedit.size());
        // The caret counts UTF-16 units and is forced into the text: 7 in a preedit of 5 units
        // becomes 5, and -1 becomes 0.
        const auto caret =
            static_cast<std::int32_t>(std::clamp<std::int64_t>(frame_.caret, 0, length));
        out_.draw_ops.emplace_back(CandidateCaretDraw{
            composition_->run, caret, f(x), f(ci[1]), f(ci[1] + line_height_),
            style_.has_caret_colour ? style_.caret_colour : style_.composition_colour, 1.0f});
        if (!hint_) return;
        const TextMetrics& hint = hint_->metrics;
        // A plain one-line window puts the hint at the right edge of the window; the other forms
        // keep it inside the composition area.
        const bool whole_width =
            !m_.skin_background && !m_.vertical && !style_.detached_composition;
        const double R = whole_width ? W_ : composition_area_.width;
        const double hint_height = std::ceil(static_cast<double>(hint.height));
        // With R 200, hint width 20 and r1_ 8 the hint starts at 200 - 36 - 8 = 156, and its
        // rectangle ends at 192, r1_ short of the edge. The maximum holds it at the area's left
        // edge when there is too little room.
        const double hint_x = std::max(R - (hint.width + 2 * r1_) - r1_, 0.0) + composition_area_.x;
        const double hint_y = std::max((A - hint_height) / 2, 0.0);
        text(*hint_, hint_x, hint_y, scale_alpha(style_.composition_colour, kHintAlpha));
        if (frame_.hint_clickable) {
            hint_rect_ =
                LogicalRect{hint_x, hint_y, hint_x + hint.width + 2 * r1_, hint_y + hint_height};
        }
    }

    // Walks the cells in frame order and keeps one rectangle per cell, so finish can fill
    // candidate_rects with matching indices.
    void candidates() {
        const auto& ci = m_.candidate_insets;
        double x = candidate_area_.x + ci[0];
        double y = candidate_area_.y + ci[1];
        cell_rects_.reserve(cells_.size());
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            const Cell& cell = cells_[i];
            const LogicalRect r{x, y, x + cell.width, y + row_unit_};
            cell_rects_.push_back(r);
            // Compared as signed 64-bit values, so a negative index highlights nothing.
            const bool highlighted = static_cast<std::int64_t>(i) == frame_.highlighted;
            if (highlighted) highlight(r);
            std::uint32_t label_colour =
                style_.has_label_colour ? style_.label_colour : style_.text_colour;
            if (highlighted) {
                // Without a highlight label colour of its own, the label takes the highlighted
                // text's colour, not the normal label colour.
                label_colour = style_.has_highlight_label_colour ? style_.highlight_label_colour
                                                                 : style_.highlight_text_colour;
            }
            const std::uint32_t colour =
                highlighted ? style_.highlight_text_colour : style_.text_colour;
            double tx = x + m_.padding_x;
            // The 2 is the upper half of the 4 units that measure_row_unit added to the row
            // height.
            const double ty = y + 2 + m_.padding_y;
            if (cell.label) {
                text(*cell.label, tx, ty, label_colour);
                tx += cell.label->metrics.width + kLabelGap;
            }
            text(cell.text, tx, ty, colour);
            if (cell.icon.image != 0)
                icon(cell, tx + cell.text.metrics.width + kIconGap, ty, highlighted);
            if (m_.vertical) {
                y += row_unit_ + m_.row_spacing;
            } else {
                x += cell.width + m_.candidate_spacing;
            }
        }
    }

    // An image takes precedence over a colour, and with neither nothing is drawn or recorded.
    // highlight_op is set before the operation is appended, so that it holds that operation's
    // index.
    void highlight(const LogicalRect& r) {
        if (style_.highlight_fill_image != 0) {
            out_.has_highlight = true;
            out_.highlight_op = out_.draw_ops.size();
            CandidateImageDraw op;
            set_rect(op, r);
            op.image = style_.highlight_fill_image;
            image(r, op);
        } else if (style_.highlight_colour != 0) {
            out_.has_highlight = true;
            out_.highlight_op = out_.draw_ops.size();
            out_.draw_ops.emplace_back(CandidateRoundRect{
                f(r.x0), f(r.y0), f(r.x1), f(r.y1), static_cast<float>(style_.highlight_radius),
                style_.highlight_colour, 0, false, false});
        }
    }

    void icon(const Cell& cell, double x, double text_y, bool highlighted) {
        const double centre = text_y + row_probe_->metrics.glyph_top;
        const LogicalRect r{x, centre - cell.icon.height / 2.0, x + cell.icon.width,
                            centre + cell.icon.height / 2.0};
        // The cloud mark is appended as drawing operations of its own rather than as an image, so
        // it bypasses image() and does not widen the extent.
        if (cell.icon.image == kCloudGlyphImage) {
            append_cloud_mark(out_.draw_ops, r,
                              highlighted ? style_.highlight_text_colour : kCloudMarkColour);
            return;
        }
        CandidateImageDraw op;
        set_rect(op, r);
        // A highlighted candidate switches to the alternate image only if there is one.
        op.image = highlighted && cell.icon.alternate != 0 ? cell.icon.alternate : cell.icon.image;
        image(r, op);
    }

    void page_arrows() {
        const auto& elements = block_.element_images;
        const bool plain_row = !m_.skin_background && !m_.vertical;
        // Centres the 10 unit arrow in the row: area y 40, top inset 6 and a row unit of 32 give
        // 40 + 6 + 16 - 5 = 57.
        const double row_top =
            candidate_area_.y + m_.candidate_insets[1] + row_unit_ / 2 - kPlainArrowHeight / 2;
        for (const bool previous : {true, false}) {
            const auto& element = previous ? elements.slot_1 : elements.slot_0;
            if (!element.valid) continue;
            const bool exists = previous ? frame_.has_previous_page : frame_.has_next_page;
            LogicalRect r = anchored(element.placement, element.x, element.y, element.width,
                                     element.height, W_, H_);
            // Only the vertical position is replaced; the horizontal one stays as anchored to the
            // window.
            if (plain_row) {
                r.y0 = row_top;
                r.y1 = row_top + kPlainArrowHeight;
            }
            CandidateImageDraw op;
            set_rect(op, r);
            op.image = element.image_id;
            op.fill = element.colour;
            op.control = element.id;
            op.nearest = true;
            // An arrow without a page to go to is still drawn, marked by last_frame, but its
            // rectangle is not kept below, so the result offers no area for it.
            op.last_frame = !exists;
            if (m_.skin_background) {
                op.grid = element.from_image_element;
                op.frame_width = element.width;
                op.frame_height = element.height;
            } else {
                op.framed = true;
                op.frame_width = 6;
                op.frame_height = 10;
            }
            image(r, op);
            if (exists) (previous ? previous_rect_ : next_rect_) = r;
        }
    }

    void band() {
        const auto& elements = block_.element_images;
        if (!elements.has_sliced || !style_.show_composition) return;
        const auto& sliced = elements.sliced;
        const double A = composition_area_.height;
        // Half of the band's height, which is itself half of the two margins' sum: margins of 6
        // and 10 give 4, so the band runs from A - 4 to A + 4 across the border of the areas.
        const double half = (static_cast<double>(sliced.margin_top) + sliced.margin_bottom) / 4;
        const LogicalRect r{static_cast<double>(sliced.margin_left), A - half,
                            W_ - sliced.margin_right, A + half};
        const CandidateImageDraw op = sliced_band(sliced, r);
        image(r, op);
    }

    std::optional<CandidateLayout> finish() {
        // Texts and plain shapes do not widen the extent, so the window itself is added before the
        // surface is sized.
        extent_.unite(0, 0, W_, H_);
        if (!size_surface(out_, W_, H_, extent_, scale_)) return std::nullopt;
        out_.first_index = frame_.first_index;
        // Must be used after size_surface, because the conversion depends on out_, which that call
        // works on.
        auto pixels = [this](const LogicalRect& r) {
            return to_pixel_rect(out_, r.x0, r.y0, r.x1, r.y1);
        };
        for (const auto& r : cell_rects_) out_.candidate_rects.push_back(pixels(r));
        if (previous_rect_) out_.previous_page_rect = pixels(*previous_rect_);
        if (next_rect_) out_.next_page_rect = pixels(*next_rect_);
        if (hint_rect_) out_.hint_rect = pixels(*hint_rect_);
        // A member is not moved implicitly on return; without std::move the whole layout would be
        // copied.
        return std::move(out_);
    }

    const CandidateFrame& frame_;
    const CandidateLayoutStyle& style_;
    const CandidateItemImages& block_;
    const CandidateImageLayout& m_;
    double scale_;
    LayoutRuns runs_;
    const std::map<int, int>& images_;
    bool detached_;  // the composition and the candidates are areas of their own

    // r1_ is the margin around the hint and the least space right of the preedit; r2_ is the extra
    // width set aside between preedit and hint.
    double r1_ = 0;
    double r2_ = 0;
    std::optional<MeasuredText> row_probe_;
    double row_unit_ = 0;
    std::optional<MeasuredText> composition_;
    std::optional<MeasuredText> composition_probe_;
    std::optional<MeasuredText> hint_;
    double line_height_ = 0;
    std::vector<Cell> cells_;
    double content_width_ = 0;
    double content_height_ = 0;
    Area composition_area_;
    Area candidate_area_;
    double W_ = 0;
    double H_ = 0;

    CandidateLayout out_;
    // The union of all image rectangles in window coordinates, which may be larger than the
    // window.
    LogicalBounds extent_;
    std::vector<LogicalRect> cell_rects_;
    // Set only for an arrow whose page exists; an empty one leaves the matching pixel rectangle of
    // the result untouched.
    std::optional<LogicalRect> previous_rect_;
    std::optional<LogicalRect> next_rect_;
    std::optional<LogicalRect> hint_rect_;
};

}  // namespace

std::optional<CandidateLayout> layout_skin_image(const CandidateFrame& frame,
                                                 const CandidateLayoutStyle& style, double scale,
                                                 TextMeasurer& measurer,
                                                 const std::map<int, int>& images) {
    // The layout object lives for this call alone, so the references it holds do not outlast the
    // arguments.
    return SkinImageLayout(frame, style, scale, measurer, images).build();
}

}  // namespace Tesselink::UI
