/*
 * Checks the two ways of placing a bitmap that go beyond a plain draw: draw_sliced, steered by a
 * BitmapPlacement that selects nine-slice borders, tiling, a frame or a grid cell, and
 * draw_tinted, which uses a cell only as a mask for a colour. Every region or cell of the
 * generated images has its own flat colour, so a single probed pixel tells which part of the
 * source reached it. Refused calls must return false and leave the surface untouched. Each test
 * decodes its own table and sets only the placement fields it is about.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>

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

// The nine regions of a nine-slice image, top-left to bottom-right.
const std::uint32_t kRegion[9] = {
    opaque(200, 0, 0),   opaque(0, 200, 0),   opaque(0, 0, 200),
    opaque(200, 200, 0), opaque(90, 90, 90),  opaque(0, 200, 200),
    opaque(200, 0, 200), opaque(250, 120, 0), opaque(120, 0, 250),
};
// Stands in for the centre region's right half, to see tiling.
const std::uint32_t kCentreRight = opaque(10, 20, 30);

// side × side pixels, regions of side / 3, optionally at 192 dpi.
std::string nine_regions(int side, bool double_density = false) {
    // For side 30 the centre is columns 10 to 19 and its right half starts at 15; for side 60 they
    // are 20 to 39 and 30. The two images thus show the same picture at different densities.
    const int third = side / 3;
    std::string png = F::png_of(side, side, [&](int x, int y) {
        const int column = x / third, row = y / third;
        if (column == 1 && row == 1 && x >= third + third / 2) return kCentreRight;
        return kRegion[row * 3 + column];
    });
    // 7560 pixels per metre is 192 dpi, twice the usual 96, and the final 1 says that the unit is
    // the metre.
    if (double_density) png = F::insert_png_chunk(png, "pHYs", F::phys_body(7560, 7560, 1));
    return png;
}

// Places the whole of image 1 with its far corner at (x1, y1). The fields not set here keep the
// defaults of BitmapPlacement.
BitmapPlacement placement(float x1, float y1) {
    BitmapPlacement p;
    p.x1 = x1;
    p.y1 = y1;
    p.image = 1;
    return p;
}

TEST(SlicedDrawing, DrawsNineRegionsAtEveryScale) {
    auto plain = decode_bitmap_resources({{1, nine_regions(30)}}, kBudget, nullptr, {});
    auto dense = decode_bitmap_resources({{1, nine_regions(60, true)}}, kBudget, nullptr, {});
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(dense, nullptr);
    // The 60-pixel image must count as 30 units wide. Otherwise slice borders of 10 units would
    // cut it at pixel 10 instead of pixel 20, through the middle of its corner regions.
    ASSERT_EQ(dense->logical_size(1), std::make_pair(30, 30));
    // Probes in user units: corners 10 × 10, edges and centre between them.
    struct Probe {
        float x, y;
        int region;
    } probes[] = {
        {5, 5, 0},   {50, 5, 1}, {95, 5, 2},  {5, 20, 3},  {20, 20, 4},
        {95, 20, 5}, {5, 35, 6}, {50, 35, 7}, {95, 35, 8},
    };
    // The same probes must hold for both densities, all scales and both filters, because they are
    // given in user units and lie inside flat regions. The centre probe at x = 20 stays in the
    // left part of the centre, clear of kCentreRight.
    for (const auto* table : {plain.get(), dense.get()}) {
        for (double scale : {1.0, 1.5, 2.0}) {
            for (bool nearest : {true, false}) {
                SCOPED_TRACE(testing::Message() << (table == dense.get() ? "2x image" : "1x image")
                                                << " scale " << scale << " nearest " << nearest);
                ProbeSurface target(int(100 * scale), int(40 * scale));
                cairo_scale(target.cr(), scale, scale);
                auto p = placement(100, 40);
                p.sliced = true;
                p.nearest = nearest;
                p.slice_left = p.slice_top = p.slice_right = p.slice_bottom = 10;
                ASSERT_TRUE(table->draw_sliced(target.cr(), p));
                if (scale == 2.0 && nearest) {
                    target.save(table == dense.get() ? "sliced-2x-image-at-20"
                                                     : "sliced-1x-image-at-20");
                }
                for (const auto& probe : probes) {
                    SCOPED_TRACE(probe.region);
                    EXPECT_EQ(target.at(int(probe.x * scale), int(probe.y * scale)),
                              kRegion[probe.region]);
                }
                // The corner ends exactly at 10 units.
                EXPECT_EQ(target.at(int(std::ceil(10 * scale)) - 1, 0), kRegion[0]);
                // At scale 1.5 the cut falls at device pixel 15. Pixel 14 samples the plain image
                // at 14.5 / 1.5 − 0.5 = 9.17, between columns 9 and 10, so the exact colours also
                // show that the bilinear filter does not mix across a slice border.
                EXPECT_EQ(target.at(int(std::ceil(10 * scale)), 0), kRegion[1]);
            }
        }
    }
}

// The centre is 10 source pixels wide and fills the 80 units from 10 to 90. Stretching makes each
// source pixel 8 units wide; tiling keeps it at one unit and repeats the region eight times.
TEST(SlicedDrawing, TilesTheMiddleAtTheImagesOwnScale) {
    auto table = decode_bitmap_resources({{1, nine_regions(30)}}, kBudget, nullptr, {});
    ASSERT_NE(table, nullptr);
    for (bool tile : {false, true}) {
        SCOPED_TRACE(tile);
        ProbeSurface target(100, 40);
        auto p = placement(100, 40);
        p.sliced = true;
        p.tile = tile;
        p.slice_left = p.slice_top = p.slice_right = p.slice_bottom = 10;
        ASSERT_TRUE(table->draw_sliced(target.cr(), p));
        target.save(tile ? "sliced-tiled" : "sliced-stretched");
        // Centre source columns 15..19 are kCentreRight; tiled they recur every 10 units.
        EXPECT_EQ(target.at(37, 20), tile ? kCentreRight : kRegion[4]);
        // These two pixels look alike in both modes. At 32 the offsets are 2.8 stretched and 2.5
        // tiled, both left; at 85 they are 9.4 and 5.5, both right.
        EXPECT_EQ(target.at(32, 20), kRegion[4]);
        EXPECT_EQ(target.at(85, 20), kCentreRight);
    }
}

TEST(SlicedDrawing, ShrinksBordersThatDoNotFit) {
    auto table = decode_bitmap_resources({{1, nine_regions(30)}}, kBudget, nullptr, {});
    ASSERT_NE(table, nullptr);
    ProbeSurface target(30, 30);
    auto p = placement(30, 30);
    p.sliced = true;
    // Together the borders ask for 40 of the 30 available, so both shrink by 30 / 40, from 20 to
    // 15.
    p.slice_left = p.slice_right = 20;
    ASSERT_TRUE(table->draw_sliced(target.cr(), p));
    // Borders of 15 source pixels into 15 units; the empty middle column is skipped.
    struct Probe {
        int x;
        std::uint32_t want;
    } probes[] = {{5, kRegion[3]}, {12, kRegion[4]}, {17, kCentreRight}, {25, kRegion[5]}};
    // Source and target are both 30 wide and the borders meet in the middle, so each x shows its
    // own source column; y = 15 lies in the middle row of regions.
    for (const auto& probe : probes) {
        SCOPED_TRACE(probe.x);
        EXPECT_EQ(target.at(probe.x, 15), probe.want);
    }
}

TEST(SlicedDrawing, DrawsOneFrameOrCell) {
    auto colours = [](int x, int) { return kRegion[x / 2]; };
    // Each colour is two pixels wide, so image 1 holds four and image 2 three. The last argument
    // declares 3 frames for id 2; id 1 has no entry and is cut into four.
    auto table = decode_bitmap_resources(
        {{1, F::png_of(8, 2, colours)}, {2, F::png_of(6, 2, colours)}}, kBudget, nullptr, {{2, 3}});
    ASSERT_NE(table, nullptr);
    struct Case {
        const char* name;
        std::int32_t id;
        bool framed, grid, last;
        std::int32_t frame_width, frame_height;
        std::optional<std::uint32_t> want;  // nothing: refused
    } cases[] = {
        {"four frames assumed", 1, true, false, false, 0, 0, kRegion[0]},
        {"last of four", 1, true, false, true, 0, 0, kRegion[3]},
        {"declared frames", 2, true, false, true, 0, 0, kRegion[2]},
        {"grid of 2-unit cells, last", 1, false, true, true, 2, 2, kRegion[3]},
        {"grid of 4-unit cells, last", 1, false, true, true, 4, 0, kRegion[2]},
        {"grid cell wider than the image", 1, false, true, false, 9, 0, std::nullopt},
        {"frame rows taller than the image", 1, true, false, false, 0, 3, std::nullopt},
    };
    // A frame or cell is chosen by width: in the 8-pixel image, cells of 4 units make two columns
    // and the last starts at x = 4, which is kRegion[2]. A cell of 9 units or a frame of 3 rows
    // exceeds the 8 × 2 image and is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeSurface target(2, 2);
        auto p = placement(2, 2);
        p.image = c.id;
        p.framed = c.framed;
        p.grid = c.grid;
        p.last_frame = c.last;
        p.frame_width = c.frame_width;
        p.frame_height = c.frame_height;
        EXPECT_EQ(table->draw_sliced(target.cr(), p), c.want.has_value());
        if (c.want) {
            EXPECT_EQ(target.at(0, 0), *c.want);
        } else {
            EXPECT_TRUE(target.untouched());
        }
    }
    ProbeSurface target(2, 2);
    auto absent = placement(2, 2);
    absent.image = 3;
    EXPECT_FALSE(table->draw_sliced(target.cr(), absent));
}

TEST(TintedDrawing, PaintsTheCellAsASilhouette) {
    // Two cells: the left one transparent, the right one opaque.
    auto table = decode_bitmap_resources(
        {{1, F::png_of(8, 4, [](int x, int) { return x < 4 ? 0u : opaque(1, 2, 3); })},
         {2, F::png_of(24, 24,
                       [](int x, int y) {
                           const double d = std::hypot(x - 11.5, y - 11.5);
                           return d < 9 ? opaque(0, 0, 0) : 0u;
                       })}},
        kBudget, nullptr, {});
    ASSERT_NE(table, nullptr);
    const std::uint32_t tint = 0xFF3366CC;
    // The context is not scaled here, and the cell must fill the same 4 × 4 pixels for both
    // values: the scale argument does not alter the destination's size.
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        ProbeSurface opaque_cell(4, 4);
        ASSERT_TRUE(
            table->draw_tinted(opaque_cell.cr(), 1, 2, 1, 1, rect(0, 0, 4, 4), scale, tint));
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) EXPECT_EQ(opaque_cell.at(x, y), tint) << x << "," << y;
        }
        ProbeSurface clear_cell(4, 4);
        // A transparent cell is a successful draw that paints nothing, unlike a refusal.
        ASSERT_TRUE(table->draw_tinted(clear_cell.cr(), 1, 2, 1, 0, rect(0, 0, 4, 4), scale, tint));
        EXPECT_TRUE(clear_cell.untouched());
    }
    ProbeSurface icon(48, 48);
    cairo_scale(icon.cr(), 2, 2);
    // This time the context is scaled too, matching the argument. Device pixel (24, 24) lies near
    // the middle of the disc of radius 9, and (1, 1) in the empty corner.
    ASSERT_TRUE(table->draw_tinted(icon.cr(), 2, 1, 1, 0, rect(0, 0, 24, 24), 2, tint));
    icon.save("tinted-icon-at-20");
    EXPECT_EQ(icon.at(24, 24), tint);
    EXPECT_EQ(icon.at(1, 1), 0u);
    // Half of the tint's alpha halves the coverage.
    ProbeSurface half(4, 4);
    ASSERT_TRUE(table->draw_tinted(half.cr(), 1, 2, 1, 1, rect(0, 0, 4, 4), 1, 0x80FFFFFF));
    EXPECT_EQ(half.at(2, 2), 0x80808080u);
}

// Each case spoils one thing. The 8193-unit strip is only 8193 pixels in all, so it is a limit on
// the side that stops it, whereas 4096 × 4096 is 16,777,216 pixels and breaks the limit on the
// area.
TEST(TintedDrawing, RefusesWhatItCannotDrawExactly) {
    auto table =
        decode_bitmap_resources({{1, F::solid_png(4, 4, 0xFF000000)}}, kBudget, nullptr, {});
    ASSERT_NE(table, nullptr);
    struct Case {
        const char* name;
        std::int32_t columns, index;
        BitmapRect destination;
        double scale;
    } cases[] = {
        {"scale 0.4", 1, 0, rect(0, 0, 4, 4), 0.4},
        {"scale 4.5", 1, 0, rect(0, 0, 4, 4), 4.5},
        {"NaN scale", 1, 0, rect(0, 0, 4, 4), std::nan("")},
        {"8193 units wide", 1, 0, rect(0, 0, 8193, 1), 1},
        {"index past the cells", 2, 2, rect(0, 0, 4, 4), 1},
        {"more cells than pixels", 5, 0, rect(0, 0, 4, 4), 1},
        {"buffer over 4,194,304 pixels", 1, 0, rect(0, 0, 4096, 4096), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeSurface target(4, 4);
        EXPECT_FALSE(table->draw_tinted(target.cr(), 1, c.columns, 1, c.index, c.destination,
                                        c.scale, 0xFFFFFFFF));
        EXPECT_TRUE(target.untouched());
    }
    ProbeSurface rotated(8, 8);
    cairo_translate(rotated.cr(), 8, 0);
    cairo_rotate(rotated.cr(), M_PI / 2);
    // Under rotation draw falls back to cairo, but draw_tinted has to report failure and leave it
    // to the caller.
    EXPECT_FALSE(table->draw_tinted(rotated.cr(), 1, 1, 1, 0, rect(0, 0, 8, 8), 1, 0xFFFFFFFF));
    EXPECT_TRUE(rotated.untouched());

    // That is 200 bytes. The decoded 4 × 4 image holds 64 of them, and the 136 left are too few
    // for the working memory of the draw, which is otherwise valid.
    auto admission = std::make_shared<Skin::ResourceAdmission>(8 * 16 + 4 * 16 + 8);
    auto admitted =
        decode_bitmap_resources({{1, F::solid_png(4, 4, 0xFF000000)}}, kBudget, admission, {});
    ASSERT_NE(admitted, nullptr);
    ProbeSurface target(4, 4);
    EXPECT_FALSE(admitted->draw_tinted(target.cr(), 1, 1, 1, 0, rect(0, 0, 4, 4), 1, 0xFFFFFFFF));
    // The refused draw gives back whatever it had reserved, so only the image remains charged.
    EXPECT_EQ(admission->used(), 64u);
}

}  // namespace
}  // namespace Tesselink::Linux
