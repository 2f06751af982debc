// The candidate painter over frames, appearances and scales drawn from the
// input (with the pinned fonts and real pango shaping): every result is empty
// or a whole image of the layout's size, and an arbitrary UTF-16 text keeps the
// text runs' offsets consistent.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <cairo.h>

#include "skin/candidate_painter.h"
#include "skin/tests/support/layout_input_generator.h"
#include "skin/tests/support/pinned_fonts.h"

namespace {

// Evaluated once during static initialisation, before the first input. If it is false, the entry
// point aborts at once.
const bool kFontsPinned = !Tesselink::Skin::Fixtures::pin_test_fonts().empty();

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "candidate painter: %s\n", what);
    std::abort();
}

// Expects one byte offset per UTF-16 unit plus one for the end, starting at 0 and never falling.
// For a one-byte letter followed by a three-byte character the offsets are 0, 1, 4. Empty text
// still needs its single 0.
void check_text_runs(const std::u16string& text, std::int32_t offset) {
    using Tesselink::Linux::NativeTextRuns;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    {
        // The inner block destroys the runs before the cairo context they were built on is
        // released.
        NativeTextRuns::Styles styles;
        for (auto& s : styles) s = {u"", u"DejaVu Serif", 14, 13, false, false};
        NativeTextRuns runs(cr, styles, nullptr, false);
        if (!runs.measure(text)) fail("a text was not measured");
        const auto offsets = runs.byte_offsets(0);
        if (offsets.size() != text.size() + 1 || offsets.front() != 0) fail("offset count");
        for (std::size_t i = 1; i < offsets.size(); ++i) {
            if (offsets[i] < offsets[i - 1] || offsets[i] - offsets[i - 1] > 4) fail("offsets");
        }
        // The offset may be negative or far past the text, and a position is still required.
        if (!runs.cursor_x(0, offset)) fail("no cursor position");
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink;
    if (!kFontsPinned) fail("fonts not pinned");
    std::size_t at = 0;
    const std::function<std::uint32_t()> next = [&]() -> std::uint32_t {
        std::uint32_t value = 0;
        const std::size_t take = size - at < 4 ? size - at : 4;
        std::memcpy(&value, data + at, take);
        at += take;
        return value;
    };
    UI::Testing::LayoutInputs in = UI::Testing::make_layout_inputs(next);
    UI::CandidateAppearance appearance;
    appearance.text_size = std::int32_t(next() % 110);
    // The remainder is taken while the value is unsigned, so the subtraction alone makes it
    // negative: the range is -2 to 67.
    appearance.secondary_size = std::int32_t(next() % 70) - 2;
    appearance.columns = std::int32_t(next() % 11);
    appearance.shadow = (next() & 1) != 0;
    appearance.show_composition = (next() & 1) != 0;
    appearance.numbered_labels = (next() & 1) != 0;
    appearance.corner_radius = std::int32_t(next() % 40);
    for (auto& style : appearance.styles) {
        style.size = std::int32_t(next() % 100);
        style.latin_size = std::int32_t(next() % 100);
        style.bold = (next() & 1) != 0;
    }
    Linux::NativeHighlightGlide glide;
    const auto image = Linux::paint_candidate_image(in.frame, appearance, nullptr, in.block.get(),
                                                    nullptr, in.scale, {}, {}, &glide, 0);
    if (image) {
        if (image->width != image->layout.width || image->height != image->layout.height) {
            fail("image and layout sizes differ");
        }
        // Uses the stride, not the width, because a row may be longer than its pixels. Both
        // factors are widened before multiplying.
        if (image->pixels->size() != std::size_t(image->stride) * std::size_t(image->height)) {
            fail("pixel buffer size");
        }
    }

    std::u16string text;
    const std::size_t units = next() % 64;
    // Each unit uses up to four input bytes and keeps the low 16 bits, so unpaired surrogates can
    // occur. Stopping at the end of the input avoids padding the text with zero units.
    for (std::size_t i = 0; i < units && at < size; ++i) text.push_back(char16_t(next()));
    check_text_runs(text, std::int32_t(next()));
    return 0;
}
