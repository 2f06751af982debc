#include "skin/native_layout_content.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace Tesselink::UI {

namespace {

constexpr std::int32_t kCompositionStyle = 0;
constexpr std::int32_t kLabelStyle = 1;
constexpr std::int32_t kCandidateStyle = 2;
constexpr std::int32_t kTagStyle = 3;  // also frame comments and the hint
constexpr std::int32_t kParenthesisedStyle = 6;
constexpr std::int32_t kKeyTextStyle = 7;
constexpr std::int32_t kKeyCaptionStyle = 8;

constexpr std::size_t kMaxHelpLineUnits = 512;
constexpr double kMaxHelpLineWidth = 4096;
constexpr std::size_t kMaxTagUnits = 64;
constexpr double kMaxTagWidth = 512;
constexpr std::size_t kMaxLabelUnits = 64;
constexpr double kMaxTextWidth = 4096;
constexpr std::size_t kMaxCommentUnits = 64;
constexpr std::size_t kMaxAnnotationUnits = 512;
constexpr double kMaxAnnotationWidth = 420;
constexpr double kMaxIconSide = 512;
constexpr double kCellPadding = 6;
constexpr char16_t kEllipsis = u'\u2026';

constexpr std::int32_t kFilterKey = 3;
constexpr std::int32_t kShownTag = 4;

bool all_finite(const TextMetrics& m) {
    return std::isfinite(m.width) && std::isfinite(m.advance) && std::isfinite(m.height) &&
           std::isfinite(m.baseline) && std::isfinite(m.glyph_top) &&
           std::isfinite(m.glyph_height) && std::isfinite(m.bottom_inset);
}

std::u16string number_label(std::size_t index, std::size_t columns) {
    const std::size_t number = columns >= 2 ? index % columns + 1 : index + 1;
    std::u16string label;
    for (const char c : std::to_string(number)) label.push_back(static_cast<char16_t>(c));
    label += u". ";
    return label;
}

// The end offsets of the code points of `text`; a surrogate pair is one.
std::vector<std::size_t> code_point_ends(std::u16string_view text) {
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            ++i;
        }
        ends.push_back(i + 1);
    }
    return ends;
}

// The longest prefix, cut at a code point, that fits the width with "…" after
// it; by binary search, one measurement per probe.
std::optional<MeasuredText> shorten_annotation(std::u16string_view text, std::int32_t style,
                                               LayoutRuns& runs) {
    const std::vector<std::size_t> ends = code_point_ends(text);
    std::size_t fitting = 0;  // code points of the longest prefix known to fit
    std::optional<MeasuredText> best;
    std::size_t low = 1;
    std::size_t high = ends.size() - 1;  // the whole text is known not to fit
    std::u16string probe;
    while (low <= high) {
        const std::size_t middle = low + (high - low) / 2;
        probe.assign(text.substr(0, ends[middle - 1]));
        probe.push_back(kEllipsis);
        auto measured = runs.checked(probe, style);
        if (!measured || !all_finite(measured->metrics)) return std::nullopt;
        if (measured->metrics.width <= kMaxAnnotationWidth) {
            fitting = middle;
            best = measured;
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    if (fitting == 0) {
        auto measured = runs.checked(std::u16string(1, kEllipsis), style);
        if (!measured || !all_finite(measured->metrics)) return std::nullopt;
        return measured;
    }
    return best;
}

bool measure_help_lines(const CandidateFrame& frame, const CandidateLayoutStyle& style,
                        LayoutRuns& runs, NativeContent& content) {
    for (const auto& line : frame.help_lines) {
        if (line.size() > kMaxHelpLineUnits) return false;
        const auto measured = runs.checked(line, static_cast<std::int32_t>(style.help_line_style));
        if (!measured || measured->metrics.width > kMaxHelpLineWidth) return false;
        content.help_width = std::max<double>(content.help_width, measured->metrics.width);
        content.help_height += measured->metrics.height + style.help_line_spacing;
        content.help_lines.push_back(*measured);
    }
    return true;
}

bool measure_tags(const CandidateFrame& frame, const CandidateLayoutStyle& style, LayoutRuns& runs,
                  NativeContent& content) {
    content.all_keys = frame.stroke_mode && !frame.tags.empty() &&
                       std::all_of(frame.tags.begin(), frame.tags.end(),
                                   [](const CandidateTag& tag) { return tag.kind == kFilterKey; });
    content.key_size = std::max(static_cast<double>(style.text_size) + 10, 28.0);
    for (const auto& tag : frame.tags) {
        if (tag.text.empty() || tag.text.size() > kMaxTagUnits) continue;
        if (tag.kind != kFilterKey && tag.kind != kShownTag) continue;
        NativeTag shown{&tag, {}, std::nullopt, 0, 0};
        std::u16string_view text = tag.text;
        if (content.all_keys) text = text.substr(0, text.find(u' '));
        const auto measured = runs.checked(text, content.all_keys ? kKeyTextStyle : kTagStyle);
        if (!measured || measured->metrics.width > kMaxTagWidth) return false;
        shown.text = *measured;
        if (content.all_keys) {
            const std::u16string code(1, static_cast<char16_t>(tag.value));
            shown.caption = runs.checked(code, kKeyCaptionStyle);
            if (!shown.caption) return false;
            shown.width = shown.height = content.key_size;
        } else {
            shown.width = measured->metrics.width + 12.0;
            shown.height = measured->metrics.height + 8.0;
        }
        content.tags_width += shown.width;
        content.tags_height = std::max(content.tags_height, shown.height);
        content.tags.push_back(shown);
    }
    return true;
}

bool measure_cell(const CandidateFrame& frame, const CandidateLayoutStyle& style,
                  const std::map<int, int>& images, std::size_t index, LayoutRuns& runs,
                  NativeContent& content) {
    NativeCell cell;
    if (style.numbered_labels) {
        const std::u16string label =
            frame.labels.empty() ? number_label(index, content.columns) : frame.labels[index];
        if (label.size() > kMaxLabelUnits) return false;
        cell.label = runs.checked(label, kLabelStyle);
        if (!cell.label) return false;
    }

    std::u16string_view text = frame.candidates[index];
    std::u16string remaining;
    bool split = false;
    if (frame.stroke_mode && !text.empty() && text.back() == u')') {
        const std::size_t open = text.rfind(u'(');
        if (open != std::u16string_view::npos && open >= 1) {
            cell.comment = runs.checked(text.substr(open), kParenthesisedStyle);
            if (!cell.comment) return false;
            remaining.assign(text.substr(0, open));
            remaining.push_back(u' ');
            split = true;
        }
    }
    const auto measured =
        runs.checked(split ? std::u16string_view(remaining) : text, kCandidateStyle);
    if (!measured || measured->metrics.width > kMaxTextWidth) return false;
    cell.text = *measured;

    if (index < frame.comments.size() && !frame.comments[index].empty()) {
        if (frame.comments[index].size() > kMaxCommentUnits) return false;
        cell.frame_comment = runs.checked(frame.comments[index], kTagStyle);
        if (!cell.frame_comment) return false;
    }

    if (static_cast<std::int64_t>(index) == frame.highlighted && index < frame.annotations.size()) {
        const std::u16string& annotation = frame.annotations[index];
        if (!annotation.empty() && annotation.size() <= kMaxAnnotationUnits) {
            const auto annotation_style = static_cast<std::int32_t>(style.annotation_style);
            cell.annotation = runs.checked(annotation, annotation_style);
            if (!cell.annotation || !all_finite(cell.annotation->metrics)) return false;
            if (cell.annotation->metrics.width > kMaxAnnotationWidth) {
                cell.annotation = shorten_annotation(annotation, annotation_style, runs);
                if (!cell.annotation) return false;
            }
            content.annotation_space = cell.annotation->metrics.height + 3.0;
        }
    }

    CandidateIcon icon = frame.candidate_icon(index);
    if (icon.image != 0) {
        const bool sized = icon.width > 0 && icon.width <= kMaxIconSide && icon.height > 0 &&
                           icon.height <= kMaxIconSide;
        if (!sized) return false;
        if (icon.image != kCloudGlyphImage && !images.contains(icon.image)) return false;
        if (icon.alternate != 0 && !images.contains(icon.alternate)) return false;
        const TextMetrics& m = cell.text.metrics;
        const double glyph = m.glyph_height > 0 ? m.glyph_height : m.height;
        const double limit = std::ceil(0.75 * glyph);
        if (icon.height > limit) {
            icon.width = static_cast<float>(icon.width * limit / icon.height);
            icon.height = static_cast<float>(limit);
        }
        cell.icon = icon;
    }

    double line = static_cast<double>(cell.text.metrics.width);
    if (cell.comment) line += cell.comment->metrics.width;
    if (cell.frame_comment) line += cell.frame_comment->metrics.width + 4.0;
    if (cell.icon.image != 0) line += cell.icon.width + 4.0;
    if (cell.annotation) line = std::max<double>(line, cell.annotation->metrics.width);
    if (cell.label) line += cell.label->metrics.width;
    cell.width = std::ceil(line) + 2 * kCellPadding;

    auto extend = [&content](const TextMetrics& m) {
        const double ascent = text_ascent(m);
        content.rows_ascent = std::max(content.rows_ascent, ascent);
        content.rows_descent = std::max(content.rows_descent, m.height - ascent);
    };
    extend(cell.text.metrics);
    if (cell.label) extend(cell.label->metrics);
    if (cell.comment) extend(cell.comment->metrics);
    if (cell.frame_comment) extend(cell.frame_comment->metrics);
    if (cell.icon.image != 0) {
        const TextMetrics& m = cell.text.metrics;
        if (!std::isfinite(m.glyph_top)) return false;
        content.rows_ascent =
            std::max(content.rows_ascent, cell.icon.height / 2.0 + text_ascent(m) -
                                              static_cast<double>(m.glyph_top) - 3);
    }
    content.cells.push_back(std::move(cell));
    return true;
}

}  // namespace

std::optional<NativeContent> measure_native_content(const CandidateFrame& frame,
                                                    const CandidateLayoutStyle& style,
                                                    const std::map<int, int>& images,
                                                    LayoutRuns& runs) {
    NativeContent content;
    if (style.show_composition) {
        content.composition = runs.checked(frame.preedit, kCompositionStyle);
        if (!content.composition) return std::nullopt;
        if (!frame.mode_hint.empty()) {
            content.hint = runs.checked(frame.mode_hint, kTagStyle);
            if (!content.hint) return std::nullopt;
        }
        if (!measure_help_lines(frame, style, runs, content)) return std::nullopt;
        if (!measure_tags(frame, style, runs, content)) return std::nullopt;
    }
    content.button_size = std::max(static_cast<double>(style.text_size) + 6, 18.0);
    content.columns = static_cast<std::size_t>(std::clamp(style.columns, 1, 9));
    // The label list is either the layout's own numbers or one label per candidate.
    if (style.numbered_labels && !frame.labels.empty() &&
        frame.labels.size() != frame.candidates.size()) {
        return std::nullopt;
    }
    content.cells.reserve(frame.candidates.size());
    for (std::size_t i = 0; i < frame.candidates.size(); ++i) {
        if (!measure_cell(frame, style, images, i, runs, content)) return std::nullopt;
    }
    content.rows_descent = std::max(content.rows_descent, 0.0);
    return content;
}

}  // namespace Tesselink::UI
