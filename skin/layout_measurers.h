#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "skin/text_measurer.h"

// Measurers the layout wraps around the caller's measurer when it runs
// sub-layouts on it, so that it knows by how much to renumber the runs of a
// later sub-layout. Both borrow `inner` and live for one layout call.
namespace Tesselink::UI {

// Counts the measure calls made through it; after a sub-layout, `count` is the
// number of runs that sub-layout created in `inner`.
class Counting final : public TextMeasurer {
public:
    explicit Counting(TextMeasurer& measurer) : inner(measurer) {}

    using TextMeasurer::measure;
    std::optional<TextMetrics> measure(std::u16string_view text) override;
    std::optional<TextMetrics> measure(std::u16string_view text, std::int32_t style) override;

    TextMeasurer& inner;
    std::uint64_t count = 0;
};

// Records the style of every measure call (its length is the number of runs
// made through it) and maps caret queries onto the inner measurer's runs by
// `run_offset`.
class SplitTextMeasurer final : public TextMeasurer {
public:
    explicit SplitTextMeasurer(TextMeasurer& measurer) : inner(measurer) {}

    std::optional<TextMetrics> measure(std::u16string_view text) override;
    std::optional<TextMetrics> measure(std::u16string_view text, std::int32_t style) override;
    std::optional<TextMetrics> measure(std::u16string_view text, std::int32_t style,
                                       float width_hint) override;
    std::optional<TextMetrics> measure(std::u16string_view text, std::int32_t style,
                                       std::optional<float> width_hint) override;
    std::optional<float> caret_x(std::uint64_t run, std::int32_t offset) override;

    std::vector<std::int32_t> styles;
    std::size_t run_offset = 0;
    TextMeasurer& inner;
};

}  // namespace Tesselink::UI
