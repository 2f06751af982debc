/*
 * Checks which texts and scales render_text_image() refuses, how large its picture is, what
 * colours it has and how its bytes are charged to an admission. Expected sizes come from measuring
 * the same text separately instead of from fixed numbers. That ties every test to the pinned
 * fonts, so each asserts them before anything else.
 */
#include "skin/text_image.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "skin/native_text_runs.h"
#include "skin/resource_admission.h"
#include "skin/tests/support/pinned_fonts.h"

namespace Tesselink::Linux {
namespace {

// Initialised before the tests below are registered. An empty result stops each test at its first
// assertion, so none goes on with other fonts.
const bool kFontsPinned = !Skin::Fixtures::pin_test_fonts().empty();

std::optional<NativeTextImage> render(
    const std::u16string& text, double scale,
    const std::shared_ptr<Skin::ResourceAdmission>& admission = {}) {
    return render_text_image(text.size(), text.data(), admission, scale);
}

std::uint32_t pixel(const NativeTextImage& image, int x, int y) {
    std::uint32_t p;
    // Rows are stride bytes apart, which need not be 4 × width. Copying a whole native word gives
    // 0xAARRGGBB on either byte order.
    std::memcpy(&p, image.pixels->data() + std::size_t(y) * image.stride + 4 * std::size_t(x), 4);
    return p;
}

// The text measured as the tip measures it: the default font at 13 pixels on a
// scaled 1 × 1 surface.
UI::TextMetrics measured(const std::u16string& text, double scale) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    // The scale is set before the runs are made, so they measure on the scaled context.
    cairo_scale(cr, scale, scale);
    NativeTextRuns::Styles styles{};
    for (auto& s : styles) s.size = s.latin_size = 13;
    UI::TextMetrics metrics;
    {
        // The inner block ends the runs before the context they were given is destroyed.
        NativeTextRuns runs(cr, styles, nullptr, false);
        metrics = runs.measure(text).value_or(UI::TextMetrics{});
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return metrics;
}

TEST(TextImage, RefusesWhatCannotBeATip) {
    ASSERT_TRUE(kFontsPinned);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::u16string text;
        double scale;
    };
    // The lengths and scales lie just past values accepted in the next test: 128 units, 0.5 and 4.
    // Sixty full-width characters at 13 pixels come to about 780, well over 496 though far under
    // the length limit. At scale 0.5 that is only about 390 device pixels, so the refusal shows
    // that the limit applies before scaling.
    const Case cases[] = {
        {"empty", u"", 1},
        {"129 units", std::u16string(129, u'i'), 1},
        {"scale 0.49", u"中/英文", 0.49},
        {"scale 4.01", u"中/英文", 4.01},
        {"scale NaN", u"中/英文", nan},
        {"scale infinity", u"中/英文", std::numeric_limits<double>::infinity()},
        {"wider than 496 at scale 1", std::u16string(60, u'中'), 1},
        {"wider than 496 at scale 0.5", std::u16string(60, u'中'), 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(render(c.text, c.scale));
    }
    // A null text with a length above zero is refused, not read.
    EXPECT_FALSE(render_text_image(4, nullptr, nullptr, 1));
}

TEST(TextImage, SizeAndStrideFollowTheMeasuredText) {
    ASSERT_TRUE(kFontsPinned);
    struct Case {
        std::u16string text;
        double scale;
    };
    const Case cases[] = {
        {u"中/英文 (Shift)", 1},
        {u"打开皮肤管理 (Ctrl + Shift + E)", 1.5},
        {u"半角", 0.5},
        {std::u16string(128, u'i'), 4},  // the longest text, at the largest scale
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        const UI::TextMetrics m = measured(c.text, c.scale);
        ASSERT_GT(m.width, 0);
        // Keeps the case within the accepted width, so that a refusal below cannot be blamed on a
        // text that is too wide.
        ASSERT_LE(m.width, 496);
        const auto image = render(c.text, c.scale);
        ASSERT_TRUE(image);
        // The margins are added before scaling and the result is rounded up: a text 100.5 wide at
        // scale 1.5 gives 116.5 × 1.5 = 174.75, so 175 pixels.
        EXPECT_EQ(image->width, int(std::ceil((m.width + 16) * c.scale)));
        EXPECT_EQ(image->height, int(std::ceil((m.height + 12) * c.scale)));
        // The stride is cairo's own for this width, so the pixels can be wrapped in a cairo
        // surface without copying rows.
        EXPECT_EQ(image->stride, cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, image->width));
        EXPECT_EQ(image->pixels->size(), std::size_t(image->stride) * image->height);
    }
}

TEST(TextImage, GreyFrameWhiteFieldDarkText) {
    ASSERT_TRUE(kFontsPinned);
    const auto image = render(u"中/英文 (Shift)", 2);
    ASSERT_TRUE(image);
    const int w = image->width;
    const int h = image->height;
    // 0.8 × 255 = 204, which is 0xCC.
    constexpr std::uint32_t kFrame = 0xFFCCCCCC;  // grey 0.8
    constexpr std::uint32_t kWhite = 0xFFFFFFFF;
    for (int x = 0; x < w; ++x) {
        ASSERT_EQ(pixel(*image, x, 0), kFrame) << x;
        ASSERT_EQ(pixel(*image, x, h - 1), kFrame) << x;
        // The end columns belong to the frame and are left out. Row 1 being white already at scale
        // 2 shows that the frame is one device pixel thick and does not grow with the scale.
        if (x > 0 && x < w - 1) {
            ASSERT_EQ(pixel(*image, x, 1), kWhite) << x;  // text is 12 down
        }
    }
    for (int y = 0; y < h; ++y) {
        ASSERT_EQ(pixel(*image, 0, y), kFrame) << y;
        ASSERT_EQ(pixel(*image, w - 1, y), kFrame) << y;
        // The top and bottom rows are frame here, so only the rows between them must be white.
        if (y > 0 && y < h - 1) {
            ASSERT_EQ(pixel(*image, 1, y), kWhite) << y;  // and 16 in
        }
    }
    // The text is drawn in grey 0.2: some pixel is that dark.
    bool dark = false;
    // Grey 0.2 is 51, or 0x33; the limit of 0x40 leaves some room for antialiasing. One channel is
    // enough for a grey, and the search stops at the first match.
    for (int y = 1; y < h - 1 && !dark; ++y) {
        for (int x = 1; x < w - 1 && !dark; ++x) dark = (pixel(*image, x, y) & 0xFF) <= 0x40;
    }
    EXPECT_TRUE(dark);
}

TEST(TextImage, PixelsArePaidForAndARefusalLeavesNothingReserved) {
    ASSERT_TRUE(kFontsPinned);
    const std::u16string text = u"语音输入 (左 Ctrl + Win)";
    const auto free_image = render(text, 1);
    ASSERT_TRUE(free_image);
    // The picture drawn without an admission gives the exact price, so the budgets below do not
    // depend on the font's measures.
    const std::uint64_t bytes = std::uint64_t(free_image->stride) * free_image->height;

    // A budget of exactly the pixel bytes must be enough, so nothing beyond them may be charged.
    auto admission = std::make_shared<Skin::ResourceAdmission>(std::uint32_t(bytes));
    {
        // The picture lives only in this block. Its charge must last as long as it does and be
        // given back when it goes.
        const auto image = render(text, 1, admission);
        ASSERT_TRUE(image);
        EXPECT_EQ(admission->used(), bytes);
    }
    EXPECT_EQ(admission->used(), 0u);

    // One byte too few must be refused. The peak of 0 shows that nothing was reserved even for a
    // moment, which a final use of 0 alone would not prove.
    auto tight = std::make_shared<Skin::ResourceAdmission>(std::uint32_t(bytes - 1));
    EXPECT_FALSE(render(text, 1, tight));
    EXPECT_EQ(tight->used(), 0u);
    EXPECT_EQ(tight->refused(), 1u);
    EXPECT_EQ(tight->peak(), 0u);
}

}  // namespace
}  // namespace Tesselink::Linux
