/*
 * Derives text metrics from code units and a table of sizes, so results do not depend on installed
 * fonts. Both measure overloads end in the one with a style, which logs the call before it can
 * fail.
 */
#include "skin/tests/support/test_text_measurer.h"

#include <limits>

namespace Tesselink::UI::Testing {

std::optional<TextMetrics> TestTextMeasurer::measure(std::u16string_view text) {
    return measure(text, 2);
}

std::optional<float> TestTextMeasurer::caret_x(std::uint64_t run, std::int32_t offset) {
    caret_queries_.emplace_back(run, offset);
    return std::nullopt;
}

float TestTextMeasurer::width_of(std::u16string_view text, std::int32_t style) const {
    // Throws for a style outside the table; measure() rejects those before it gets here.
    const float size = sizes_.at(static_cast<std::size_t>(style));
    float width = 0;
    // At size 20, "a中" is 10 + 20 = 30 wide.
    for (const char16_t unit : text) width += unit < 0x2E80 ? 0.5f * size : size;
    return width;
}

std::optional<TextMetrics> TestTextMeasurer::measure(std::u16string_view text, std::int32_t style) {
    // Taken before the call is logged, so the first call is 0. Calls with a style out of range are
    // logged and numbered too, and count towards fail_at().
    const std::size_t index = calls_.size();
    calls_.push_back({std::u16string(text), style});
    if (style < 0 || style > 8) return std::nullopt;
    const float size = sizes_[static_cast<std::size_t>(style)];
    TextMetrics m;
    m.width = m.advance = width_of(text, style);
    m.height = size;
    m.baseline = 0.75f * size;
    if (glyph_box_) {
        m.glyph_top = 0.1f * size;
        m.glyph_height = 0.7f * size;
    }
    // Just the call with this number fails. Apart from the empty failure, one metric is spoiled
    // and the others keep their normal values.
    if (fail_index_ && *fail_index_ == index) {
        switch (failure_) {
            case Failure::empty:
                return std::nullopt;
            case Failure::nan_width:
                m.width = std::numeric_limits<float>::quiet_NaN();
                break;
            case Failure::negative_height:
                m.height = -1;
                break;
            case Failure::infinite_baseline:
                m.baseline = std::numeric_limits<float>::infinity();
                break;
        }
    }
    return m;
}

}  // namespace Tesselink::UI::Testing
