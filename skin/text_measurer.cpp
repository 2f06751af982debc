/*
 * Supplies the defaults of a measurer's optional abilities: width hints are dropped, and caret or
 * baseline questions get no answer until a subclass overrides them.
 */
#include "skin/text_measurer.h"

namespace Tesselink::UI {

std::optional<TextMetrics> TextMeasurer::measure(std::u16string_view text, std::int32_t style,
                                                 float /*width_hint*/) {
    return measure(text, style);
}

std::optional<TextMetrics> TextMeasurer::measure(std::u16string_view text, std::int32_t style,
                                                 std::optional<float> width_hint) {
    // Dereferencing picks the plain float overload, so a subclass that overrides just that one
    // still receives the hint.
    if (width_hint) return measure(text, style, *width_hint);
    return measure(text, style);
}

std::optional<float> TextMeasurer::caret_x(std::uint64_t /*run*/, std::int32_t /*offset*/) {
    return std::nullopt;
}

std::optional<float> TextMeasurer::run_baseline(std::uint64_t /*run*/) {
    return std::nullopt;
}

}  // namespace Tesselink::UI
