/*
 * Draws soft shadows onto small probe surfaces and checks their pixels, the cache of blurred masks
 * and the budget they are charged to. The `shadow` helper scales the context and calls
 * draw_soft_shadow; last_shadow_blur then reports the latest blur and a running count. The cache
 * and that count are shared by all tests in the process, so tests that depend on them clear the
 * cache first and compare the count with an earlier reading.
 */
#include "skin/soft_shadow.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "skin/resource_admission.h"
#include "skin/tests/support/surface_probe.h"

namespace Tesselink::Linux {
namespace {

using Skin::Fixtures::ProbeSurface;

// Turns a position and size into two corners. A negative size is passed on unchanged, giving a
// second corner before the first, which EmptyAndOversizedRectangles uses.
UI::CandidateRoundRect rect_of(float x, float y, float w, float h, float radius) {
    return {x, y, x + w, y + h, radius, 0xFFFFFFFF, 0, false, true};
}

// The top byte of a pixel is its alpha.
std::uint8_t alpha_at(const ProbeSurface& s, int x, int y) {
    return s.at(x, y) >> 24;
}

// Shadows on a scaled probe surface.
bool shadow(ProbeSurface& surface, const UI::CandidateRoundRect& rect, double scale,
            const std::shared_ptr<Skin::ResourceAdmission>& admission = nullptr) {
    // Saving and restoring keeps the scale from piling up when a test draws on the same surface
    // again.
    cairo_save(surface.cr());
    cairo_scale(surface.cr(), scale, scale);
    // The scale is passed as well as set on the context, because the mask is made in device
    // pixels.
    const bool drawn = draw_soft_shadow(surface.cr(), rect, admission, scale);
    cairo_restore(surface.cr());
    return drawn;
}

// The mask is 16 units larger than the rectangle each way, then scaled and rounded: 100 by 30
// gives 116 by 46, and at 1.25 gives 145 by 58, from 57.5. Each level halves the one before, so
// 64, 32, 16 become 80, 40, 20. The recorded radius is not scaled and is capped at half the
// shorter side, 15 here, while a negative one is kept.
TEST(SoftShadow, MaskAndPyramidSizesFollowTheRectangle) {
    struct Case {
        const char* name;
        float radius;
        double scale;
        std::int32_t width, height;
        float r;
        std::array<std::array<std::int32_t, 2>, 3> levels;
    };
    const Case cases[] = {
        {"scale 1", 8, 1, 116, 46, 8, {{{64, 24}, {32, 12}, {16, 6}}}},
        {"scale 1.25", 8, 1.25, 145, 58, 8, {{{80, 30}, {40, 15}, {20, 8}}}},
        {"radius past half the height", 40, 1, 116, 46, 15, {{{64, 24}, {32, 12}, {16, 6}}}},
        {"negative radius", -3, 1, 116, 46, -3, {{{64, 24}, {32, 12}, {16, 6}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With a cached mask there would be no blur, and the record would still describe an
        // earlier one.
        clear_shadow_cache();
        ProbeSurface surface(300, 120);
        const std::uint64_t before = last_shadow_blur().blurs;
        ASSERT_TRUE(shadow(surface, rect_of(20, 20, 100, 30, c.radius), c.scale));
        const ShadowBlurRecord record = last_shadow_blur();
        EXPECT_EQ(record.blurs, before + 1);
        EXPECT_EQ(record.width, c.width);
        EXPECT_EQ(record.height, c.height);
        EXPECT_EQ(record.radius, c.r);
        EXPECT_EQ(record.levels, c.levels);
    }
}

// The rectangle covers x 40 to 140 and y 30 to 60, so (90, 45) is its centre and y = 60 is the
// first row below it.
TEST(SoftShadow, ShadowIsSoftAndFallsBelowTheRectangle) {
    clear_shadow_cache();
    ProbeSurface surface(200, 100);
    ASSERT_TRUE(shadow(surface, rect_of(40, 30, 100, 30, 8), 1));
    // Black only: every pixel is a premultiplied shade of black.
    for (int y = 0; y < surface.height(); ++y) {
        // ASSERT_EQ stops at the first wrong pixel instead of reporting thousands.
        for (int x = 0; x < surface.width(); ++x) ASSERT_EQ(surface.at(x, y) & 0xFFFFFF, 0U);
    }
    const int inside = alpha_at(surface, 90, 45);
    // 0.28 * 255 is 71.4, so the centre should lie between 68 and 74.
    EXPECT_NEAR(inside, std::lround(0.28 * 255), 3);
    EXPECT_EQ(alpha_at(surface, 5, 5), 0);
    EXPECT_EQ(alpha_at(surface, 195, 95), 0);
    // Soft edges: the alpha falls off step by step across the bottom edge...
    int previous = inside;
    bool graded = false;
    for (int y = 50; y < 75; ++y) {
        const int a = alpha_at(surface, 90, y);
        EXPECT_LE(a, previous);
        // At least one row must lie strictly between nothing and full strength; a hard edge would
        // pass the falling check alone.
        graded |= a > 0 && a < inside;
        previous = a;
    }
    EXPECT_TRUE(graded);
    EXPECT_EQ(previous, 0);
    // ...and the shadow sits lower than it reaches above the rectangle.
    EXPECT_GT(alpha_at(surface, 90, 61), alpha_at(surface, 90, 29));

    // A contact sheet: the shadow under its panel at scales 1 and 2.
    ProbeSurface sheet(480, 140);
    cairo_set_source_rgb(sheet.cr(), 0xF0 / 255.0, 0xF0 / 255.0, 0xF0 / 255.0);
    cairo_paint(sheet.cr());
    for (const double scale : {1.0, 2.0}) {
        // The position is scaled too: at scale 2 the panel starts at device x = 160, clear of the
        // first, which ends at 120.
        const UI::CandidateRoundRect panel = rect_of(scale == 1 ? 20.0F : 80.0F, 20, 100, 30, 8);
        ASSERT_TRUE(shadow(sheet, panel, scale));
        cairo_save(sheet.cr());
        cairo_scale(sheet.cr(), scale, scale);
        cairo_rectangle(sheet.cr(), panel.x0, panel.y0, 100, 30);
        cairo_set_source_rgb(sheet.cr(), 1, 1, 1);
        cairo_fill(sheet.cr());
        cairo_restore(sheet.cr());
    }
    // The sheet is meant for looking at; none of its pixels are checked.
    sheet.save("soft_shadows");
}

// A second identical request must reuse the mask and give the same pixels, while radius and scale
// are both part of what identifies a mask.
TEST(SoftShadow, IdenticalRectanglesBlurOnce) {
    clear_shadow_cache();
    const std::uint64_t before = last_shadow_blur().blurs;
    ProbeSurface first(200, 100);
    ProbeSurface second(200, 100);
    ASSERT_TRUE(shadow(first, rect_of(10, 10, 100, 30, 8), 1));
    // The same size elsewhere is the same mask.
    ASSERT_TRUE(shadow(second, rect_of(10, 10, 100, 30, 8), 1));
    EXPECT_EQ(last_shadow_blur().blurs, before + 1);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 200; ++x) ASSERT_EQ(first.at(x, y), second.at(x, y));
    }
    // Another radius or scale is another mask.
    ASSERT_TRUE(shadow(second, rect_of(10, 10, 100, 30, 7), 1));
    ASSERT_TRUE(shadow(second, rect_of(10, 10, 100, 30, 8), 1.5));
    // One blur for the first pair of draws, one for radius 7 and one for scale 1.5.
    EXPECT_EQ(last_shadow_blur().blurs, before + 3);
}

// Seventeen widths, 40 to 56, overfill the cache by one, so 41 to 56 remain. The hits are checked
// before width 40 is drawn again, because that blur pushes out another mask.
TEST(SoftShadow, CacheKeepsTheSixteenLatestMasks) {
    clear_shadow_cache();
    ProbeSurface surface(200, 100);
    const std::uint64_t before = last_shadow_blur().blurs;
    for (int i = 0; i < 17; ++i) ASSERT_TRUE(shadow(surface, rect_of(0, 0, 40 + i, 20, 4), 1));
    EXPECT_EQ(last_shadow_blur().blurs, before + 17);
    ASSERT_TRUE(shadow(surface, rect_of(0, 0, 56, 20, 4), 1));  // the latest: cached
    ASSERT_TRUE(shadow(surface, rect_of(0, 0, 41, 20, 4), 1));  // the oldest kept
    EXPECT_EQ(last_shadow_blur().blurs, before + 17);
    ASSERT_TRUE(shadow(surface, rect_of(0, 0, 40, 20, 4), 1));  // evicted: blurred again
    EXPECT_EQ(last_shadow_blur().blurs, before + 18);
}

// An empty rectangle is a success with nothing to draw, whereas one that is too large is refused
// before any blur. At four bytes a pixel, 2100 by 2100 takes 17,640,000 bytes, more than the
// 16,777,216 in 16 MiB, and 1100 by 1100 at scale 2 takes 19,360,000.
TEST(SoftShadow, EmptyAndOversizedRectangles) {
    struct Case {
        const char* name;
        UI::CandidateRoundRect rect;
        double scale;
        bool drawn;
    };
    const Case cases[] = {
        {"zero width", rect_of(10, 10, 0, 30, 4), 1, true},
        {"negative height", rect_of(10, 10, 30, -5, 4), 1, true},
        {"over 16 MiB", rect_of(0, 0, 2100, 2100, 8), 1, false},
        {"over 16 MiB at scale 2", rect_of(0, 0, 1100, 1100, 8), 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_shadow_cache();
        const std::uint64_t before = last_shadow_blur().blurs;
        ProbeSurface surface(64, 64);
        EXPECT_EQ(shadow(surface, c.rect, c.scale), c.drawn);
        if (c.drawn && c.rect.x1 <= c.rect.x0) {
            EXPECT_TRUE(surface.untouched());
        }
        if (!c.drawn) {
            EXPECT_TRUE(surface.untouched());
            EXPECT_EQ(last_shadow_blur().blurs, before);
        }
    }
    clear_shadow_cache();
}

// Raises the budget in steps of 64 so that the refusal falls at different points of the blur.
// Wherever it falls, the surface must be untouched and the balance back at 0.
TEST(SoftShadow, RefusedBudgetFailsAndReturnsEveryByte) {
    const UI::CandidateRoundRect rect = rect_of(10, 10, 100, 30, 8);
    // Enough for the whole blur: the sharp surface, its packed copy and the levels.
    const std::uint64_t stride = std::uint64_t(cairo_format_stride_for_width(CAIRO_FORMAT_A8, 116));
    // With a stride of 116 this is 5336 + 5336 + 1536 + 384 + 96 = 12688. The first step that
    // reaches it is 12736, which is also the last one the loop takes.
    const std::uint64_t all = stride * 46 + 116 * 46 + 64 * 24 + 32 * 12 + 16 * 6;
    bool drawn_once = false;
    for (std::uint64_t limit = 64; limit <= all + 64; limit += 64) {
        SCOPED_TRACE(limit);
        // A mask cached by an earlier step would need no blur and so could not be refused.
        clear_shadow_cache();
        auto admission = std::make_shared<Skin::ResourceAdmission>(std::uint32_t(limit));
        ProbeSurface surface(200, 100);
        const bool drawn = shadow(surface, rect, 1, admission);
        // This holds after a successful draw too, so a mask left in the cache keeps no charge.
        EXPECT_EQ(admission->used(), 0U);
        if (!drawn) {
            EXPECT_TRUE(surface.untouched());
            EXPECT_GT(admission->refused(), 0U);
        }
        drawn_once |= drawn;
        EXPECT_EQ(drawn, limit >= all) << "the blur needs " << all << " bytes at most";
    }
    // Guards against a loop that ends before the budget is ever large enough.
    EXPECT_TRUE(drawn_once);
    clear_shadow_cache();
}

// The target size is multiplied by the scale and rounded: 5 by 3 at 1.5 is 7.5 by 4.5, giving 8 by
// 5, or 40 bytes. A uniform mask must stay uniform right up to its edges.
TEST(SoftShadow, ResamplingKeepsAUniformMask) {
    ShadowMask source;
    source.width = 10;
    source.height = 6;
    source.bytes.assign(60, 200);
    auto admission = std::make_shared<Skin::ResourceAdmission>(1000);
    const ShadowMask half = resample_shadow_mask(source, 5, 3, admission, 1.5);
    EXPECT_EQ(half.width, 8);
    EXPECT_EQ(half.height, 5);
    // The charge lasts as long as `half` does, so it is still visible here.
    EXPECT_EQ(admission->used(), 40U);
    for (const auto byte : half.bytes) EXPECT_EQ(byte, 200);
    // One byte short of the 40 needed; the exception must leave nothing charged.
    auto small = std::make_shared<Skin::ResourceAdmission>(39);
    EXPECT_THROW((void)resample_shadow_mask(source, 5, 3, small, 1.5), QuotaDenied);
    EXPECT_EQ(small->used(), 0U);
    // Without an admission there is no limit and nothing to hold, so even 1 GiB is granted as
    // null.
    EXPECT_EQ(reserve_or_throw(nullptr, 1 << 30), nullptr);
}

// Two threads look up, blur and store the same three widths while one of them keeps clearing the
// cache.
TEST(SoftShadow, TwoThreadsShadowTheSameSizeAtOnce) {
    clear_shadow_cache();
    auto admission = std::make_shared<Skin::ResourceAdmission>(1 << 20);
    // Each thread writes only its own element and draws on its own surface, so the shadow code and
    // the admission are all they share.
    std::array<bool, 2> drawn{};
    std::array<std::unique_ptr<ProbeSurface>, 2> surfaces{std::make_unique<ProbeSurface>(200, 100),
                                                          std::make_unique<ProbeSurface>(200, 100)};
    {
        // The jthreads join when this block ends, and only then are the results read.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < 2; ++i) {
            threads.emplace_back([&, i] {
                for (int round = 0; round < 20; ++round) {
                    // Clearing in rounds 0, 5, 10 and 15 forces new blurs while the other thread
                    // may be using a cached mask.
                    if (round % 5 == 0 && i == 0) clear_shadow_cache();
                    drawn[i] =
                        shadow(*surfaces[i], rect_of(10, 10, 90 + round % 3, 30, 8), 1, admission);
                    // Stopping here keeps the failure; a later round would overwrite it.
                    if (!drawn[i]) return;
                }
            });
        }
    }
    EXPECT_TRUE(drawn[0]);
    EXPECT_TRUE(drawn[1]);
    EXPECT_EQ(admission->used(), 0U);
    clear_shadow_cache();
}

}  // namespace
}  // namespace Tesselink::Linux
