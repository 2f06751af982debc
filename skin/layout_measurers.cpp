/*
 * Passes measure calls on to another measurer while keeping track of how many runs they make.
 * Counting keeps a bare number, while SplitTextMeasurer keeps each call's style and also redirects
 * caret queries. The record is made before the call is forwarded, so a measurement that comes back
 * empty is counted too.
 */
#include "skin/layout_measurers.h"

namespace Tesselink::UI {

std::optional<TextMetrics> Counting::measure(std::u16string_view text) {
    ++count;
    // A call without a style is forwarded as style 2.
    return inner.measure(text, 2);
}

std::optional<TextMetrics> Counting::measure(std::u16string_view text, std::int32_t style) {
    ++count;
    return inner.measure(text, style);
}

std::optional<TextMetrics> SplitTextMeasurer::measure(std::u16string_view text) {
    styles.push_back(2);
    return inner.measure(text, 2);
}

std::optional<TextMetrics> SplitTextMeasurer::measure(std::u16string_view text,
                                                      std::int32_t style) {
    styles.push_back(style);
    return inner.measure(text, style);
}

std::optional<TextMetrics> SplitTextMeasurer::measure(std::u16string_view text, std::int32_t style,
                                                      float width_hint) {
    styles.push_back(style);
    return inner.measure(text, style, width_hint);
}

std::optional<TextMetrics> SplitTextMeasurer::measure(std::u16string_view text, std::int32_t style,
                                                      std::optional<float> width_hint) {
    styles.push_back(style);
    return inner.measure(text, style, width_hint);
}

std::optional<float> SplitTextMeasurer::caret_x(std::uint64_t run, std::int32_t offset) {
    // A sub-layout numbers its runs from 0, so with run_offset 5 its run 2 is the inner measurer's
    // run 7. The offset must be set before carets are queried.
    return inner.caret_x(run + run_offset, offset);
}

}  // namespace Tesselink::UI
