#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Tesselink::UI {

// The size of one measured text, in logical pixels. The last three fields are a
// tighter glyph box that a measurer may report (0 when it does not).
struct TextMetrics {
    float width = 0;
    float advance = 0;
    float height = 0;    // line box height
    float baseline = 0;  // from the top of the line box
    float glyph_top = 0;
    float glyph_height = 0;
    float bottom_inset = 0;
};

// Measures texts for the candidate layout. Every measure call, whether it
// succeeds or not, creates one run, numbered from 0 in call order per object;
// the layout refers to texts only by run number, so whoever draws a layout
// draws it with the measurer that measured it. `style` indexes the text styles
// the measurer was made with (0 to 8; 2 is the default). Not thread-safe.
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;

    // The same as measure(text, 2).
    virtual std::optional<TextMetrics> measure(std::u16string_view text) = 0;
    virtual std::optional<TextMetrics> measure(std::u16string_view text, std::int32_t style) = 0;
    // Ignores the hint unless a measurer overrides it.
    virtual std::optional<TextMetrics> measure(std::u16string_view text, std::int32_t style,
                                               float width_hint);
    virtual std::optional<TextMetrics> measure(std::u16string_view text, std::int32_t style,
                                               std::optional<float> width_hint);
    // The x of the caret at UTF-16 `offset` inside `run`; nothing by default.
    virtual std::optional<float> caret_x(std::uint64_t run, std::int32_t offset);
    // A measurer's own vertical reference of `run`; nothing by default.
    virtual std::optional<float> run_baseline(std::uint64_t run);
};

}  // namespace Tesselink::UI
