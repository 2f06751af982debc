#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skin/text_measurer.h"

typedef struct _cairo cairo_t;

namespace Tesselink::Linux {

class NativeSkinFonts;

// The system's text measurer: every measured text is shaped once with pango and
// kept as a ready layout (a run) that the painter later draws by number. Made
// for one rendering on one thread; the measuring context is borrowed and must
// outlive the instance. Never throws.
class NativeTextRuns final : public UI::TextMeasurer {
public:
    // One text style. Latin text (up to U+036F and U+1D00..U+1EFF) uses the Latin
    // family and size, everything else the family and size; sizes are pixels.
    struct Style {
        std::u16string family;        // empty: "Sans"
        std::u16string latin_family;  // empty: `family`
        std::int32_t size = 0;
        std::int32_t latin_size = 0;
        bool bold = false;
        bool second = false;  // carried with the record; not read here

        friend bool operator==(const Style&, const Style&) = default;
    };
    using Styles = std::array<Style, 9>;

    // One font-description attribute of a run, as pango holds it.
    struct FontSpan {
        std::uint32_t start = 0;  // UTF-8 bytes
        std::uint32_t end = 0;
        std::string family;
        std::int32_t size = 0;  // pango units (pixels × 1024)
        std::int32_t weight = 0;

        friend bool operator==(const FontSpan&, const FontSpan&) = default;
    };

    // Without `fonts`, layouts are made with pangocairo on `measuring`; with
    // them, on a context from NativeSkinFonts::attach. `unhinted` switches
    // glyph-position rounding off.
    NativeTextRuns(cairo_t* measuring, Styles styles, std::shared_ptr<NativeSkinFonts> fonts,
                   bool unhinted);
    ~NativeTextRuns() override;
    NativeTextRuns(const NativeTextRuns&) = delete;
    NativeTextRuns& operator=(const NativeTextRuns&) = delete;

    using UI::TextMeasurer::measure;
    // Appends one run, also when measuring fails (no font context, or a style
    // outside 0..8): that run has no layout and the result is empty.
    std::optional<UI::TextMetrics> measure(std::u16string_view text) override;
    std::optional<UI::TextMetrics> measure(std::u16string_view text, std::int32_t style) override;
    std::optional<UI::TextMetrics> measure(std::u16string_view text, std::int32_t style,
                                           float width_hint) override;
    std::optional<UI::TextMetrics> measure(std::u16string_view text, std::int32_t style,
                                           std::optional<float> width_hint) override;
    // Carets are placed at drawing time with cursor_x: both answer nothing.
    std::optional<float> caret_x(std::uint64_t run, std::int32_t offset) override;
    std::optional<float> run_baseline(std::uint64_t run) override;

    // Shows the run with its top-left corner at (x, y) in the source the caller
    // set. False for an unknown run or one without a layout.
    [[nodiscard]] bool draw(cairo_t* cr, std::uint64_t run, double x, double y) const;
    // The strong cursor x at UTF-16 `offset` (clamped to the run) from the run's
    // left edge; empty for an unknown run or one without a layout.
    [[nodiscard]] std::optional<double> cursor_x(std::uint64_t run, std::int32_t offset) const;

    [[nodiscard]] std::size_t run_count() const;
    // UTF-8 offset of every UTF-16 unit of `run`, then the UTF-8 length; empty
    // for an unknown run.
    [[nodiscard]] std::vector<std::uint32_t> byte_offsets(std::uint64_t run) const;
    [[nodiscard]] std::vector<FontSpan> font_spans(std::uint64_t run) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
