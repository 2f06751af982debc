/*
 * Measures UTF-16 strings through Pango on a cairo context and checks the widths, byte offsets,
 * caret positions and ink that come back. A runs object is built from a context, a table of
 * styles, optional skin fonts and a flag for unhinted layout. measure() appends a run, and later
 * queries name that run by its index, so a test measures first and asks afterwards. Widths depend
 * on the fonts the process can see, which is why a fixed font set is put in place during static
 * initialisation.
 */
#include "skin/native_text_runs.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/sha256.h"
#include "skin/archive.h"
#include "skin/native_skin_fonts.h"
#include "skin/tests/support/pinned_fonts.h"

namespace Tesselink::Linux {
namespace {

const bool kFontsPinned = !Skin::Fixtures::pin_test_fonts().empty();

// Fills each slot with the same style, so the style index a test passes to measure() does not
// change the fonts it gets.
NativeTextRuns::Styles styles_of(NativeTextRuns::Style style) {
    NativeTextRuns::Styles styles;
    styles.fill(style);
    return styles;
}

const NativeTextRuns::Style kPlain{u"", u"", 20, 20, false, false};

// A 1 × 1 measuring surface, as the painter makes one.
struct Measuring {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    ~Measuring() {
        // Each create call handed over one reference, and both are dropped here. The context holds
        // its own reference to the surface until it is destroyed.
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
};

struct Canvas {
    cairo_surface_t* surface;
    cairo_t* cr;
    Canvas(int w, int h)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)),
          cr(cairo_create(surface)) {}
    ~Canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // Counts pixels with any coverage, whatever their colour. A new ARGB32 image surface starts
    // fully transparent, so 0 means that nothing was painted.
    int inked() const {
        // Pending drawing must reach memory before the pixels are read directly.
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        int count = 0;
        for (int y = 0; y < cairo_image_surface_get_height(surface); ++y) {
            for (int x = 0; x < cairo_image_surface_get_width(surface); ++x) {
                // On a little-endian machine byte 3 of an ARGB32 pixel is alpha. With a stride of
                // 40, pixel (2, 1) is read at 40 + 8 + 3 = 51. Rows step by the stride because it
                // may be wider than 4 bytes per pixel.
                if (data[y * stride + 4 * x + 3] != 0) ++count;
            }
        }
        return count;
    }
};

TEST(NativeTextRuns, EmptyTextIsOneOffsetWithTheCursorAtTheStart) {
    ASSERT_TRUE(kFontsPinned);
    Measuring m;
    NativeTextRuns runs(m.cr, styles_of(kPlain), nullptr, false);
    const auto metrics = runs.measure(u"");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->width, 0);
    EXPECT_EQ(metrics->advance, 0);
    // An empty layout still takes one line of the font's height.
    EXPECT_GT(metrics->height, 0);
    EXPECT_EQ(runs.byte_offsets(0), std::vector<std::uint32_t>{0});
    EXPECT_EQ(runs.cursor_x(0, 0), 0.0);
}

TEST(NativeTextRuns, LatinAndOtherStretchesGetTheirOwnFont) {
    Measuring m;
    NativeTextRuns::Style style{u"", u"DejaVu Serif", 20, 16, true, false};
    NativeTextRuns runs(m.cr, styles_of(style), nullptr, false);
    ASSERT_TRUE(runs.measure(u"abc你好", 4));
    // A span holds start byte, end byte, family, size in Pango units and weight. The bounds are
    // UTF-8 offsets: abc covers 0 to 3, and two three-byte characters cover 3 to 9. With no family
    // set, the other stretch falls back to Sans, and bold gives 700 to both.
    const std::vector<NativeTextRuns::FontSpan> want{
        {0, 3, "DejaVu Serif", 16 * PANGO_SCALE, 700},
        {3, 9, "Sans", 20 * PANGO_SCALE, 700},
    };
    EXPECT_EQ(runs.font_spans(0), want);

    style.bold = false;
    style.family = u"微软雅黑";
    NativeTextRuns mixed(m.cr, styles_of(style), nullptr, false);
    ASSERT_TRUE(mixed.measure(u"好a\u0301ẞ中", 2));
    // The Latin stretch is 1 + 2 + 3 bytes long, so it runs from 3 to 9. The combining accent has
    // to stay in the font of its base letter, or the two would be shaped apart.
    const std::vector<NativeTextRuns::FontSpan> spans{
        {0, 3, "微软雅黑", 20 * PANGO_SCALE, 400},
        {3, 9, "DejaVu Serif", 16 * PANGO_SCALE, 400},  // a, U+0301 and U+1E9E are Latin
        {9, 12, "微软雅黑", 20 * PANGO_SCALE, 400},
    };
    EXPECT_EQ(mixed.font_spans(0), spans);
}

TEST(NativeTextRuns, OffsetsCountUtf8BytesPerUtf16Unit) {
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<std::uint32_t> offsets;
    };
    // Entry i is the byte where unit i starts, and one extra entry gives the total length. A lone
    // surrogate or a NUL takes three bytes, the size of U+FFFD. In the pair case both halves
    // report byte 1, and b starts at 1 + 4 = 5.
    const Case cases[] = {
        {"ascii", u"ab", {0, 1, 2}},
        {"lone high surrogate", std::u16string{u'a', char16_t(0xD800), u'b'}, {0, 1, 4, 5}},
        {"lone low surrogate", std::u16string{char16_t(0xDC00), u'b'}, {0, 3, 4}},
        {"high surrogate at the end", std::u16string{u'a', char16_t(0xD83D)}, {0, 1, 4}},
        {"pair", u"a😀b", {0, 1, 1, 5, 6}},
        {"two-byte and three-byte", u"é中", {0, 2, 5}},
        {"NUL inside", std::u16string{u'a', u'\0', u'b'}, {0, 1, 4, 5}},
    };
    Measuring m;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case keeps its text at run 0.
        NativeTextRuns runs(m.cr, styles_of(kPlain), nullptr, false);
        ASSERT_TRUE(runs.measure(c.text));
        EXPECT_EQ(runs.byte_offsets(0), c.offsets);
    }
}

TEST(NativeTextRuns, CursorPositionsClampAndShareASurrogatePair) {
    Measuring m;
    NativeTextRuns runs(m.cr, styles_of(kPlain), nullptr, false);
    const auto metrics = runs.measure(u"a😀b");
    ASSERT_TRUE(metrics);
    const auto start = runs.cursor_x(0, 0);
    const auto first = runs.cursor_x(0, 1);
    const auto second = runs.cursor_x(0, 2);
    // The pair fills units 1 and 2 and b is unit 3, so 4 is the end of the text.
    const auto end = runs.cursor_x(0, 4);
    ASSERT_TRUE(start && first && second && end);
    EXPECT_EQ(*start, 0);
    EXPECT_GT(*first, *start);
    EXPECT_EQ(*first, *second);
    EXPECT_GT(*end, *second);
    EXPECT_NEAR(*end, metrics->width, 0.01);
    EXPECT_EQ(runs.cursor_x(0, -5), start);
    EXPECT_EQ(runs.cursor_x(0, 99), end);
    EXPECT_EQ(runs.cursor_x(1, 0), std::nullopt);
}

// A NUL neither truncates the text nor puts the caret back at the start.
TEST(NativeTextRuns, ANulIsMeasuredAndDrawnAsAReplacementCharacter) {
    ASSERT_TRUE(kFontsPinned);
    Measuring m;
    NativeTextRuns runs(m.cr, styles_of(kPlain), nullptr, false);
    const std::u16string with_nul{u'n', u'i', u'\0', u'h', u'a', u'o'};
    const auto whole = runs.measure(with_nul);
    const auto head = runs.measure(u"ni");
    ASSERT_TRUE(whole && head);
    // Text cut off at the NUL would measure the same as the head alone.
    EXPECT_GT(whole->width, head->width + 20);
    const auto before = runs.cursor_x(0, 2);
    const auto end = runs.cursor_x(0, 6);
    ASSERT_TRUE(before && end);
    EXPECT_GT(*before, 0);
    EXPECT_GT(*end, *before);
    EXPECT_NEAR(*end, whole->width, 0.01);
    Canvas tail(200, 40);
    NativeTextRuns drawn(tail.cr, styles_of(kPlain), nullptr, false);
    ASSERT_TRUE(drawn.measure(with_nul));
    // Shifts the text left by the width before the NUL and 12 pixels more, so "ni" falls off the
    // left edge and the ink that remains comes from later in the text. No colour is set because
    // cairo starts with opaque black.
    ASSERT_TRUE(drawn.draw(tail.cr, 0, -*before - 12, 0));
    EXPECT_GT(tail.inked(), 0) << "the text after the NUL is drawn";
}

TEST(NativeTextRuns, RunsAreNumberedByMeasureCalls) {
    Measuring m;
    NativeTextRuns runs(m.cr, styles_of(kPlain), nullptr, false);
    ASSERT_TRUE(runs.measure(u"甲"));
    ASSERT_TRUE(runs.measure(u"乙", 0));
    ASSERT_TRUE(runs.measure(u"丙丙丙丙", 8, 3.0F));
    EXPECT_EQ(runs.run_count(), 3U);

    Canvas run3(200, 40);
    EXPECT_FALSE(runs.draw(run3.cr, 3, 0, 0));
    EXPECT_EQ(run3.inked(), 0);
    Canvas run2(200, 40);
    cairo_set_source_rgb(run2.cr, 0, 0, 0);
    ASSERT_TRUE(runs.draw(run2.cr, 2, 0, 0));
    Canvas run0(200, 40);
    cairo_set_source_rgb(run0.cr, 0, 0, 0);
    ASSERT_TRUE(runs.draw(run0.cr, 0, 0, 0));
    // Four characters against one: run 2 is the third text.
    EXPECT_GT(run2.inked(), 3 * run0.inked());
}

TEST(NativeTextRuns, StyleOutsideTheNineGivesAnEmptyRun) {
    Measuring m;
    NativeTextRuns runs(m.cr, styles_of(kPlain), nullptr, false);
    // Valid style indices are 0 to 8. A refused index still uses up a run number, which keeps the
    // numbers in step with the measure() calls: the accepted text below is run 2.
    EXPECT_FALSE(runs.measure(u"x", 9));
    EXPECT_FALSE(runs.measure(u"x", -1));
    EXPECT_TRUE(runs.measure(u"x", 8));
    EXPECT_EQ(runs.run_count(), 3U);
    Canvas canvas(10, 10);
    EXPECT_FALSE(runs.draw(canvas.cr, 0, 0, 0));
    EXPECT_EQ(runs.cursor_x(1, 0), std::nullopt);
    // The offsets need only the text, so a refused run still has them, although it cannot be drawn
    // or give a caret.
    EXPECT_EQ(runs.byte_offsets(1), (std::vector<std::uint32_t>{0, 1}));
}

TEST(NativeTextRuns, CaretAndBaselineQueriesAnswerNothing) {
    Measuring m;
    NativeTextRuns runs(m.cr, styles_of(kPlain), nullptr, false);
    ASSERT_TRUE(runs.measure(u"abc"));
    UI::TextMeasurer& measurer = runs;
    // Run 0 exists, run 1 was not measured and ~0 is the largest index, so the empty answer does
    // not depend on the run being there.
    for (const std::uint64_t run : {0ULL, 1ULL, ~0ULL}) {
        EXPECT_EQ(measurer.caret_x(run, 1), std::nullopt);
        EXPECT_EQ(measurer.run_baseline(run), std::nullopt);
    }
}

TEST(NativeTextRuns, MeasurementsFollowTheLayout) {
    Measuring m;
    NativeTextRuns runs(m.cr, styles_of(kPlain), nullptr, false);
    const auto one = runs.measure(u"中");
    const auto two = runs.measure(u"中中");
    ASSERT_TRUE(one && two);
    EXPECT_NEAR(two->width, 2 * one->width, 0.01);
    EXPECT_GT(one->baseline, 0);
    EXPECT_LT(one->baseline, one->height);
    EXPECT_EQ(one->glyph_top, 0);
    EXPECT_EQ(one->glyph_height, 0);
    EXPECT_EQ(one->bottom_inset, 0);
    // Single-paragraph mode: a line break does not add a line (its mark may
    // come from a taller font).
    const auto broken = runs.measure(u"中\n中");
    ASSERT_TRUE(broken);
    // A second line would roughly double the height, so 1.5 tells the two outcomes apart.
    EXPECT_LT(broken->height, 1.5 * one->height);
}

std::string read_font(const char* name) {
    std::ifstream in(Skin::Fixtures::kDejaVuFonts / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A skin archive whose font manifest lists one font, resource 10.
Skin::Archive font_archive(const std::string& family, const std::string& font) {
    const std::string manifest =
        nlohmann::json{
            {"schema", "tesselink.skin-fonts"},
            {"version", 1},
            {"fonts", {{{"resourceId", 10}, {"family", family}, {"sha256", sha256_hex(font)}}}}}
            .dump();
    auto payload = std::make_shared<std::string>(manifest + font);
    Skin::Archive archive;
    Skin::ResourceIndexEntry entry;
    entry.id = 902;
    entry.length = std::uint32_t(manifest.size());
    entry.data = std::string_view(*payload).substr(0, manifest.size());
    archive.resources.push_back(entry);
    entry.id = 10;
    entry.length = std::uint32_t(font.size());
    entry.data = std::string_view(*payload).substr(manifest.size());
    archive.resources.push_back(entry);
    // The entries are views into this one buffer. Moving the shared pointer hands over ownership
    // and leaves the string where it is, so the views stay valid as long as the archive holds the
    // payload.
    archive.payload = std::move(payload);
    return archive;
}

TEST(NativeTextRuns, SkinFontsMeasureInTheSkinsFont) {
    auto fonts = load_skin_fonts(font_archive("DejaVu Sans", read_font("DejaVuSans.ttf")), nullptr,
                                 nullptr, nullptr);
    ASSERT_TRUE(fonts);
    Measuring m;
    const NativeTextRuns::Style style{u"DejaVu Sans", u"", 20, 20, false, false};
    NativeTextRuns skin(m.cr, styles_of(style), fonts, false);
    NativeTextRuns plain(m.cr, styles_of(style), nullptr, false);
    const auto in_skin = skin.measure(u"Tesselink");
    const auto in_system = plain.measure(u"Tesselink");
    ASSERT_TRUE(in_skin && in_system);

    // The reference: DejaVu Sans straight from the skin's font map.
    PangoContext* context = fonts->attach(m.cr);
    ASSERT_NE(context, nullptr);
    PangoLayout* layout = pango_layout_new(context);
    // The layout keeps its own reference to the context, so this one can go at once.
    g_object_unref(context);
    PangoFontDescription* description = pango_font_description_from_string("DejaVu Sans");
    // An absolute size is in device units, so this means 20 pixels; a point size would be scaled
    // by the font resolution.
    pango_font_description_set_absolute_size(description, 20 * PANGO_SCALE);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_text(layout, "Tesselink", -1);
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);

    EXPECT_FLOAT_EQ(in_skin->width, float(logical.width) / PANGO_SCALE);
    // The system has no DejaVu Sans, so plain pangocairo picks another font.
    EXPECT_NE(in_skin->width, in_system->width);
}

TEST(NativeTextRuns, UnhintedLayoutsKeepFractionalPositions) {
    Measuring m;
    NativeTextRuns hinted(m.cr, styles_of({u"", u"DejaVu Serif", 13, 13, false, false}), nullptr,
                          false);
    NativeTextRuns unhinted(m.cr, styles_of({u"", u"DejaVu Serif", 13, 13, false, false}), nullptr,
                            true);
    ASSERT_TRUE(hinted.measure(u"iiiiiiiiiiiiiiiiiiii"));
    ASSERT_TRUE(unhinted.measure(u"iiiiiiiiiiiiiiiiiiii"));
    // Back in Pango units, a whole pixel leaves no remainder: 4 pixels are 4096 units, and 4096
    // mod 1024 is 0, while 3.5 pixels are 3584 and leave 512.
    const double rounded = *hinted.cursor_x(0, 1) * PANGO_SCALE;
    EXPECT_EQ(std::fmod(rounded, PANGO_SCALE), 0.0);
    bool fractional = false;
    // One position may land on a whole pixel by chance, so the loop looks at twenty and a single
    // fraction is enough.
    for (int i = 1; i <= 20; ++i) {
        fractional |= std::fmod(*unhinted.cursor_x(0, i) * PANGO_SCALE, PANGO_SCALE) != 0;
    }
    EXPECT_TRUE(fractional);
}

}  // namespace
}  // namespace Tesselink::Linux
