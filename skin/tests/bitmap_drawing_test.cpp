/*
 * Decodes small generated PNGs into NativeBitmaps tables, draws them onto tiny cairo surfaces and
 * compares the resulting device pixels with values worked out by hand. A direct pixel renderer
 * serves upright drawing and declines a rotated context, where draw falls back to cairo; both
 * routes are pinned here, as are requests that must return false and leave the target as it was.
 * Sources are flat colours, stripes or ramps, so a wrong sample shows up as a wrong number. The
 * tests share no state: each decodes its own images and makes its own surfaces.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "skin/bitmap_image.h"
#include "skin/native_bitmaps.h"
#include "skin/resource_admission.h"
#include "skin/tests/support/image_writer.h"
#include "skin/tests/support/surface_probe.h"

namespace Tesselink::Linux {
namespace {

namespace F = Skin::Fixtures;
using F::opaque;
using F::ProbeSurface;
using F::rect;

constexpr std::uint64_t kBudget = 64u << 20;
// Bit 32 switches tinting on and the low 32 bits hold the colour, here opaque white, so the value
// needs a 64-bit type.
constexpr std::uint64_t kWhiteTint = 0x1'FFFFFFFFull;

// Decodes one PNG under id 1, the id the draws here ask for. A failed decode is recorded with
// EXPECT because ASSERT cannot be used in a function that returns a value.
std::shared_ptr<NativeBitmaps> decode_one(
    const std::string& png, const std::shared_ptr<Skin::ResourceAdmission>& admission = nullptr) {
    auto table = decode_bitmap_resources({{1, png}}, kBudget, admission, {});
    EXPECT_NE(table, nullptr);
    return table;
}

// 10 × 10, red = 20 × column, green = 20 × row: every source pixel differs.
std::shared_ptr<NativeBitmaps> ramp() {
    return decode_one(F::png_of(10, 10, [](int x, int y) { return opaque(20 * x, 20 * y, 0x40); }));
}

// The rectangle 0.2 to 0.7 holds the centre of pixel 0 at 0.5 but not that of pixel 1 at 1.5, so
// one pixel is painted in full, without a blended edge.
TEST(BitmapDrawing, DrawsOnlyThePixelsWhoseCentresAreCovered) {
    auto table = decode_one(F::solid_png(4, 4, 0xFFFF0000));
    ProbeSurface one(4, 1);
    EXPECT_TRUE(table->draw(one.cr(), 1, 1, 1, 0, rect(0.2f, 0, 0.7f, 1), 1, 0, true));
    EXPECT_EQ(one.at(0, 0), 0xFFFF0000);
    EXPECT_EQ(one.at(1, 0), 0u);
    ProbeSurface none(4, 1);
    // No pixel centre lies between 0.6 and 0.9. Nothing is painted, yet the draw counts as a
    // success rather than a refusal.
    EXPECT_TRUE(table->draw(none.cr(), 1, 1, 1, 0, rect(0.6f, 0, 0.9f, 1), 1, 0, true));
    EXPECT_TRUE(none.untouched());
}

TEST(BitmapDrawing, NearestGivesEvenBlocksAtEveryScale) {
    auto table = ramp();
    for (double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(scale);
        const int side = int(20 * scale);
        ProbeSurface target(side, side);
        cairo_scale(target.cr(), scale, scale);
        ASSERT_TRUE(table->draw(target.cr(), 1, 1, 1, 0, rect(0, 0, 20, 20), 1, 0, true));
        target.save("nearest-10x10-into-20x20-at-" + std::to_string(int(scale * 10)));
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                // Each source pixel covers 2 × scale device pixels. At scale 1.5 that is 3, so x =
                // 4 gives 4.5 / 3 = 1.5, column 1, red 20.
                const int column = int(std::floor((x + 0.5) / (2 * scale)));
                const int row = int(std::floor((y + 0.5) / (2 * scale)));
                ASSERT_EQ(target.at(x, y), opaque(20 * column, 20 * row, 0x40)) << x << "," << y;
            }
        }
    }
}

TEST(BitmapDrawing, BilinearWeighsInSteps_of_1_256) {
    auto table = ramp();
    // Red and green of the probed device pixel, worked out by hand: the sample
    // point is ((x + 0.5) × k − 0.5) with k = 10 / device side, its weight rounded
    // to 1/256, each row rounded before the rows are mixed.
    struct Probe {
        double scale;
        int x, y;
        std::uint32_t red, green;
    } probes[] = {
        {1.0, 0, 0, 0, 0},       {1.0, 1, 1, 5, 5},  {1.0, 3, 3, 25, 25},
        {1.0, 19, 19, 180, 180}, {1.0, 1, 3, 5, 25}, {1.5, 2, 2, 7, 7},
        {2.0, 3, 3, 8, 8},       {2.0, 5, 3, 18, 8}, {2.0, 39, 0, 180, 0},
    };
    for (const auto& p : probes) {
        SCOPED_TRACE(testing::Message() << p.scale << " " << p.x << "," << p.y);
        const int side = int(20 * p.scale);
        ProbeSurface target(side, side);
        cairo_scale(target.cr(), p.scale, p.scale);
        ASSERT_TRUE(table->draw(target.cr(), 1, 1, 1, 0, rect(0, 0, 20, 20), 1, 0, false));
        // Only the first probe sits at 0,0, so a single picture is saved, at scale 1.
        if (p.x == 0 && p.y == 0)
            target.save("bilinear-10x10-into-20x20-at-" + std::to_string(int(p.scale * 10)));
        EXPECT_EQ(target.at(p.x, p.y), opaque(p.red, p.green, 0x40));
    }
}

// The quarter turn sends user (x, y) to device (8 − y, x), so the 8 × 8 rectangle still covers the
// whole target.
TEST(BitmapDrawing, FallsBackToCairoWhenRotated) {
    auto table = decode_one(F::solid_png(4, 4, 0xFF0000FF));
    const Image& image = *table->impl().entries.at(1);
    ProbeSurface target(8, 8);
    cairo_translate(target.cr(), 8, 0);
    cairo_rotate(target.cr(), M_PI / 2);
    // The pixel renderer is called directly first, to show that it declines before writing
    // anything; the later draw then has a clean target to fill through cairo.
    EXPECT_EQ(render_image_pixels(target.cr(), image, true, 0, false, false, rect(0, 0, 4, 4),
                                  rect(0, 0, 8, 8), 1),
              kRenderDeclined);
    EXPECT_TRUE(target.untouched());
    cairo_matrix_t before;
    cairo_get_matrix(target.cr(), &before);
    EXPECT_TRUE(table->draw(target.cr(), 1, 1, 1, 0, rect(0, 0, 8, 8), 1, 0, true));
    target.save("rotated-fallback");
    EXPECT_EQ(target.at(4, 4), 0xFF0000FFu);
    EXPECT_EQ(target.at(0, 7), 0xFF0000FFu);
    cairo_matrix_t after;
    cairo_get_matrix(target.cr(), &after);
    // The fallback may change the context's matrix while it draws, but must hand it back bit for
    // bit, since the caller goes on drawing with it.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

// The limit applies to the destination's full size, not to the part that lands on the 4 × 4
// target: 3000 × 2000 is 6,000,000 pixels and is refused, while 2048 × 2048, 4,194,304 pixels,
// still draws.
TEST(BitmapDrawing, RefusesHugeDestinationsWithoutFallingBack) {
    auto table = decode_one(F::solid_png(2, 2, 0xFF00FF00));
    ProbeSurface target(4, 4);
    EXPECT_FALSE(table->draw(target.cr(), 1, 1, 1, 0, rect(0, 0, 3000, 2000), 1, 0, true));
    EXPECT_TRUE(target.untouched());
    // 2^17 × 2^15 pixels: a product that wraps to 0 in 32 bits must still be refused.
    EXPECT_FALSE(table->draw(target.cr(), 1, 1, 1, 0, rect(0, 0, 131072, 32768), 1, 0, true));
    EXPECT_FALSE(table->draw(target.cr(), 1, 1, 1, 0, rect(-1.5e9f, 0, 1, 1), 1, 0, true));
    EXPECT_TRUE(target.untouched());
    EXPECT_TRUE(table->draw(target.cr(), 1, 1, 1, 0, rect(0, 0, 2048, 2048), 1, 0, true));
    EXPECT_EQ(target.at(3, 3), 0xFF00FF00u);
}

TEST(BitmapDrawing, PaysForItsBufferOnTheImagesAdmission) {
    // The 2 × 2 image keeps 16 bytes once decoded. Of the 432 allowed, that leaves room for a 10 ×
    // 10 buffer of 400 bytes but not for a 20 × 20 one of 1600.
    auto admission = std::make_shared<Skin::ResourceAdmission>(2 * 4 * 2 * 2 + 4 * 100);
    auto table = decode_one(F::solid_png(2, 2, 0xFF00FF00), admission);
    ProbeSurface target(20, 20);
    EXPECT_TRUE(table->draw(target.cr(), 1, 1, 1, 0, rect(0, 0, 10, 10), 1, 0, true));
    EXPECT_FALSE(table->draw(target.cr(), 1, 1, 1, 0, rect(0, 0, 20, 20), 1, 0, true));
    // Back to the image's own 16 bytes: the buffer that was granted has been returned and the
    // refused one left no charge.
    EXPECT_EQ(admission->used(), 16u);
}

TEST(BitmapDrawing, TintsByCoverageAtHalfOpacity) {
    auto opaque_image = decode_one(F::solid_png(2, 2, 0xFF123456));
    ProbeSurface over_opaque(2, 2);
    EXPECT_TRUE(
        opaque_image->draw(over_opaque.cr(), 1, 1, 1, 0, rect(0, 0, 2, 2), 0.5, kWhiteTint, false));
    // The image's colour is gone and only its coverage counts: white at half opacity,
    // premultiplied, is 255 × 0.5 rounded to 0x80 in all four channels.
    EXPECT_EQ(over_opaque.at(1, 1), 0x80808080u);
    auto clear_image = decode_one(F::solid_png(2, 2, 0));
    ProbeSurface over_clear(2, 2);
    EXPECT_TRUE(
        clear_image->draw(over_clear.cr(), 1, 1, 1, 0, rect(0, 0, 2, 2), 0.5, kWhiteTint, false));
    EXPECT_TRUE(over_clear.untouched());
    // The flag byte is clear: no tint, the image's own colour at half opacity.
    ProbeSurface untinted(2, 2);
    EXPECT_TRUE(
        opaque_image->draw(untinted.cr(), 1, 1, 1, 0, rect(0, 0, 2, 2), 0.5, 0xFFFFFFFFull, true));
    // Premultiplied again: 0x12, 0x34 and 0x56 are halved to 0x09, 0x1A and 0x2B under alpha 0x80.
    EXPECT_EQ(untinted.at(0, 0), 0x80091A2Bu);
}

TEST(BitmapDrawing, RefusesBadRequestsWithoutTouchingTheTarget) {
    auto table = decode_one(F::png_of(6, 2, [](int x, int) {
        return x < 2 ? opaque(255, 0, 0) : x < 4 ? opaque(0, 255, 0) : opaque(0, 0, 255);
    }));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::int32_t id, columns, rows, index;
        BitmapRect destination;
        double opacity;
    } cases[] = {
        {"absent id", 2, 3, 1, 0, rect(0, 0, 2, 2), 1},
        {"index past the cells", 1, 3, 1, 3, rect(0, 0, 2, 2), 1},
        {"negative index", 1, 3, 1, -1, rect(0, 0, 2, 2), 1},
        {"129 columns", 1, 129, 1, 0, rect(0, 0, 2, 2), 1},
        {"opacity 1.5", 1, 3, 1, 0, rect(0, 0, 2, 2), 1.5},
        {"NaN opacity", 1, 3, 1, 0, rect(0, 0, 2, 2), std::nan("")},
        {"NaN coordinate", 1, 3, 1, 0, rect(nan, 0, 2, 2), 1},
        {"empty destination", 1, 3, 1, 0, rect(2, 0, 2, 2), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeSurface target(2, 2);
        EXPECT_FALSE(table->draw(target.cr(), c.id, c.columns, c.rows, c.index, c.destination,
                                 c.opacity, 0, true));
        EXPECT_TRUE(target.untouched());
    }
    EXPECT_FALSE(table->draw(nullptr, 1, 3, 1, 0, rect(0, 0, 2, 2), 1, 0, true));
    ProbeSurface right_third(2, 2);
    // The same 3 × 1 grid with a valid index draws, so the refusals above come from the argument
    // each case changes. Cell 2 is source columns 4 and 5, the blue stripe.
    EXPECT_TRUE(table->draw(right_third.cr(), 1, 3, 1, 2, rect(0, 0, 2, 2), 1, 0, true));
    EXPECT_EQ(right_third.at(0, 0), opaque(0, 0, 255));
    EXPECT_EQ(right_third.at(1, 1), opaque(0, 0, 255));
}

// One-pixel cells make the index readable from the colour: 4122 = 132 × 31 + 30 is the last of
// 4123 cells, at column 30, row 132.
TEST(MotionDrawing, BoundsTheAtlasGrid) {
    auto atlas =
        decode_motion_bitmaps(F::png_of(31, 133, [](int x, int y) { return opaque(x, y, 7); }), {},
                              32u << 20, nullptr, std::nullopt);
    ASSERT_NE(atlas, nullptr);
    ProbeSurface target(2, 2);
    EXPECT_TRUE(draw_motion_bitmap(*atlas, target.cr(), 31, 133, 4122, rect(0, 0, 2, 2)));
    EXPECT_EQ(target.at(1, 1), opaque(30, 132, 7));
    EXPECT_FALSE(draw_motion_bitmap(*atlas, target.cr(), 31, 133, 4123, rect(0, 0, 2, 2)));
    // Index 0 exists in this grid, but 132 rows do not divide the height of 133 pixels evenly.
    EXPECT_FALSE(draw_motion_bitmap(*atlas, target.cr(), 31, 132, 0, rect(0, 0, 2, 2)));

    auto wide = decode_motion_bitmaps(F::solid_png(32, 129, 0xFF000000), {}, 32u << 20, nullptr,
                                      std::nullopt);
    ASSERT_NE(wide, nullptr);
    // Here the grid fits the image exactly, yet its 4128 cells are refused where 4123 were
    // accepted.
    EXPECT_FALSE(draw_motion_bitmap(*wide, target.cr(), 32, 129, 0, rect(0, 0, 2, 2)));
    EXPECT_FALSE(draw_motion_bitmap(*wide, target.cr(), 33, 129, 0, rect(0, 0, 2, 2)));
    auto elsewhere =
        decode_bitmap_resources({{2, F::solid_png(2, 2, 0xFF000000)}}, kBudget, nullptr, {});
    // The call takes no image id, so a table that holds its bitmap under id 2 is refused even for
    // a 1 × 1 grid.
    EXPECT_FALSE(draw_motion_bitmap(*elsewhere, target.cr(), 1, 1, 0, rect(0, 0, 2, 2)));
}

}  // namespace
}  // namespace Tesselink::Linux
