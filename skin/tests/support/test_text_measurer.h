#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "skin/text_measurer.h"

namespace Tesselink::UI::Testing {

// A deterministic measurer for layout tests, fuzzers and benchmarks. A code
// unit below U+2E80 is 0.5 × the style's size wide, any other 1.0 × (so a
// surrogate pair is two of those); the line box is the size high with its
// baseline at 0.75 × size. Records every measure call, so that run numbers can
// be checked against it, and can fail one chosen call.
class TestTextMeasurer final : public TextMeasurer {
public:
    struct Call {
        std::u16string text;
        std::int32_t style = 0;
    };
    enum class Failure { empty, nan_width, negative_height, infinite_baseline };

    // Sizes of styles 0 to 8.
    static constexpr std::array<float, 9> kDefaultSizes{20, 16, 20, 14, 14, 14, 12, 12, 10};

    explicit TestTextMeasurer(std::array<float, 9> sizes = kDefaultSizes) : sizes_(sizes) {}

    using TextMeasurer::measure;
    std::optional<TextMetrics> measure(std::u16string_view text) override;
    std::optional<TextMetrics> measure(std::u16string_view text, std::int32_t style) override;
    // Records the query and answers nothing, as the system's measurers do.
    std::optional<float> caret_x(std::uint64_t run, std::int32_t offset) override;

    // Call number `index` (0-based, over all calls) fails as `failure` says.
    void fail_at(std::size_t index, Failure failure = Failure::empty) {
        fail_index_ = index;
        failure_ = failure;
    }
    // Report a glyph box from 0.1 × size, 0.7 × size high.
    void set_glyph_box(bool on) { glyph_box_ = on; }
    void set_size(std::int32_t style, float size) {
        sizes_.at(static_cast<std::size_t>(style)) = size;
    }

    [[nodiscard]] const std::vector<Call>& calls() const { return calls_; }
    [[nodiscard]] const std::vector<std::pair<std::uint64_t, std::int32_t>>& caret_queries() const {
        return caret_queries_;
    }
    // The width this measurer gives `text` in `style`.
    [[nodiscard]] float width_of(std::u16string_view text, std::int32_t style) const;

private:
    std::array<float, 9> sizes_;
    std::vector<Call> calls_;
    std::vector<std::pair<std::uint64_t, std::int32_t>> caret_queries_;
    std::optional<std::size_t> fail_index_;
    Failure failure_ = Failure::empty;
    bool glyph_box_ = false;
};

}  // namespace Tesselink::UI::Testing
