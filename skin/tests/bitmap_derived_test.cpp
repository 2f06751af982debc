/*
 * Checks the operations that build a new table from decoded ones: aliasing ids, merging, cutting
 * the first cell from a strip, and also the dominant colour query. Derived tables share images
 * with their source instead of copying pixels, so the tests compare image addresses as well as
 * byte totals, where a shared image counts once. The sources stay unchanged, and a null result
 * means that the operation was refused.
 */
#include <gtest/gtest.h>

#include "skin/bitmap_image.h"
#include "skin/native_bitmaps.h"
#include "skin/resource_admission.h"
#include "skin/tests/support/image_writer.h"
#include "skin/tests/support/surface_probe.h"

namespace Tesselink::Linux {
namespace {

namespace F = Skin::Fixtures;
using F::opaque;

constexpr std::uint64_t kBudget = 64u << 20;

// Uses EXPECT because ASSERT cannot leave a function that returns a value. A failed decode is
// therefore reported here, but the caller still receives null.
std::shared_ptr<NativeBitmaps> decode(
    const BitmapResources& resources,
    const std::shared_ptr<Skin::ResourceAdmission>& admission = nullptr) {
    auto table = decode_bitmap_resources(resources, kBudget, admission, {});
    EXPECT_NE(table, nullptr);
    return table;
}

// Returns the bare address so that tests can tell a shared image from an equal copy. It is valid
// only while some table still holds the image.
const Image* image_of(const NativeBitmaps& table, std::int32_t id) {
    return table.impl().entries.at(id).get();
}

TEST(DerivedBitmaps, AliasesShareImagesAndCountThemOnce) {
    const std::string a = F::solid_png(4, 2, 0xFF111111);
    const std::string b = F::solid_png(3, 3, 0xFF222222);
    auto base = decode({{3, a}, {4, b}});
    // An alias pair is the new id, then the id whose image it shares.
    auto aliased = alias_skin_bitmaps(*base, {{7, 3}});
    ASSERT_NE(aliased, nullptr);
    EXPECT_EQ(image_of(*aliased, 7), image_of(*aliased, 3));
    // The values are the pixel widths, so id 7 reports 4 like the image it shares.
    EXPECT_EQ(aliased->images(), (std::map<std::int32_t, std::int32_t>{{3, 4}, {4, 3}, {7, 4}}));
    EXPECT_EQ(aliased->pixel_buffers().size(), 2u);
    EXPECT_EQ(aliased->total_bytes(), base->total_bytes());

    struct Case {
        const char* name;
        std::map<std::int32_t, std::int32_t> aliases;
        bool succeeds;
    } cases[] = {
        {"onto an id holding another image", {{4, 3}}, false},
        {"onto an id holding that image", {{3, 3}}, true},
        {"from an absent id", {{8, 9}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(alias_skin_bitmaps(*base, c.aliases) != nullptr, c.succeeds);
    }
    std::map<std::int32_t, std::int32_t> many;
    // Ids 100 to 353 are 254 aliases. One more brings the table to 257 ids, past the limit of 256,
    // although no pixels are added.
    for (int id = 100; id < 354; ++id) many[id] = 3;
    EXPECT_NE(alias_skin_bitmaps(*base, many), nullptr);  // 2 + 254 = 256
    many[354] = 3;
    EXPECT_EQ(alias_skin_bitmaps(*base, many), nullptr);
}

// Only the listed ids are taken from the second table. The base has 2 * 2 * 4 = 16 bytes and image
// 2 adds 5 * 4 = 20; merging the same image again under the same id succeeds and adds nothing.
TEST(DerivedBitmaps, MergesCountNewPixelsOnlyAndStopAtTheLimits) {
    auto base = decode({{1, F::solid_png(2, 2, 0xFF000000)}});
    auto other = decode({{1, F::solid_png(2, 2, 0xFF000000)}, {2, F::solid_png(5, 1, 0xFF000000)}});
    auto merged = merge_skin_bitmaps(*base, *other, {2});
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->total_bytes(), 16u + 20u);
    EXPECT_EQ(image_of(*merged, 2), image_of(*other, 2));
    auto again = merge_skin_bitmaps(*merged, *other, {2});
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->total_bytes(), merged->total_bytes());
    EXPECT_EQ(merge_skin_bitmaps(*base, *other, {1}), nullptr);  // a different image under 1
    // Id 3 does not exist in the other table, so the merge is refused rather than skipping it.
    EXPECT_EQ(merge_skin_bitmaps(*base, *other, {3}), nullptr);
    // An image already held under another id costs nothing more.
    auto aliased = alias_skin_bitmaps(*other, {{9, 2}});
    auto shared = merge_skin_bitmaps(*merged, *aliased, {9});
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->total_bytes(), merged->total_bytes());
    EXPECT_EQ(shared->pixel_buffers().size(), 2u);

    std::map<std::int32_t, std::int32_t> fill;
    // Ids 10 to 264 add 255 aliases to the one image, filling all 256 places. The merge below then
    // fails on the number of ids, not on bytes.
    for (int id = 10; id < 265; ++id) fill[id] = 1;
    auto full = alias_skin_bitmaps(*base, fill);
    ASSERT_NE(full, nullptr);
    ASSERT_EQ(full->images().size(), 256u);
    EXPECT_EQ(merge_skin_bitmaps(*full, *other, {2}), nullptr);
}

TEST(DerivedBitmaps, MergesUpToExactly64MiB) {
    // 4096 × 4096 pixels are exactly 64 MiB; the base's 16 bytes decide.
    const std::string big = F::solid_png(4096, 4096, 0xFF000000);
    auto large = decode_bitmap_resources({{5, big}}, 256u << 20, nullptr, {});
    ASSERT_NE(large, nullptr);
    // An empty set decodes to an empty table, not to null, which gives a base that contributes no
    // bytes.
    auto empty_base = decode_bitmap_resources({}, kBudget, nullptr, {});
    ASSERT_NE(empty_base, nullptr);
    auto exact = merge_skin_bitmaps(*empty_base, *large, {5});
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(exact->total_bytes(), 67108864u);
    auto one_pixel = decode({{1, F::rgba_png(1, 1, {0, 0, 0, 0})}});
    EXPECT_EQ(merge_skin_bitmaps(*one_pixel, *large, {5}), nullptr);  // 67,108,868
}

TEST(DerivedBitmaps, ExtractsTheFirstCellOfAStrip) {
    auto admission = std::make_shared<Skin::ResourceAdmission>(1u << 20);
    // 90 × 30 at 192 dpi: logical 45 × 15; thirds red, green, blue.
    const std::string strip = F::insert_png_chunk(
        F::png_of(90, 30,
                  [](int x, int) { return x < 30 ? opaque(255, 0, 0) : opaque(0, 255, 0); }),
        "pHYs", F::phys_body(7560, 7560, 1));
    auto source = decode({{1, strip}, {2, F::solid_png(91, 30, 0xFF000000)}}, admission);
    const std::uint64_t before = admission->used();
    // A third of the 90-pixel strip is 30 pixels wide, and its logical width shrinks alike from 45
    // to 15.
    auto cell = extract_first_cell(*source, 1, 3, 1);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->pixel_size(1), std::make_pair(30, 30));
    EXPECT_EQ(cell->logical_size(1), std::make_pair(15, 15));
    // In the new table the cell replaces the strip: 10,800 bytes go and 3,600 come.
    EXPECT_EQ(cell->total_bytes(), source->total_bytes() - 90 * 30 * 4 + 30 * 30 * 4);
    // The source still holds the strip, so the admission is charged for the cell on top of it.
    EXPECT_EQ(admission->used(), before + 30 * 30 * 4);
    const auto& pixels = *image_of(*cell, 1)->argb;
    EXPECT_TRUE(
        std::all_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p == 0xFFFF0000; }));
    EXPECT_EQ(source->pixel_size(1), std::make_pair(90, 30));  // the source keeps its strip

    // Refused in turn: 91 pixels do not divide by 3, a count of zero, a count above 128, and an id
    // that is absent.
    EXPECT_EQ(extract_first_cell(*source, 2, 3, 1), nullptr);
    EXPECT_EQ(extract_first_cell(*source, 1, 0, 1), nullptr);
    EXPECT_EQ(extract_first_cell(*source, 1, 129, 1), nullptr);
    EXPECT_EQ(extract_first_cell(*source, 3, 3, 1), nullptr);
    // Eight bytes per pixel are ample for decoding both images, whose finished pixels keep only
    // four.
    auto tight = std::make_shared<Skin::ResourceAdmission>(8 * 90 * 30 + 8 * 91 * 30);
    auto tight_source = decode({{1, strip}, {2, F::solid_png(91, 30, 0xFF000000)}}, tight);
    const std::uint64_t tight_used = tight->used();
    // Takes all but 100 bytes, so the 3,600 bytes of the cell cannot be reserved.
    auto squeeze = tight->reserve(tight->limit() - tight_used - 100);
    EXPECT_EQ(extract_first_cell(*tight_source, 1, 3, 1), nullptr);
    squeeze.reset();
    // With the squeeze released, usage is back to the source alone: the refused extraction left no
    // charge behind.
    EXPECT_EQ(tight->used(), tight_used);

    // A strip shared with another id still counts for that id.
    auto aliased = alias_skin_bitmaps(*source, {{8, 1}});
    auto shared_cell = extract_first_cell(*aliased, 1, 3, 1);
    ASSERT_NE(shared_cell, nullptr);
    // Id 8 still refers to the strip, so nothing is subtracted and the cell's 3,600 bytes are
    // simply added.
    EXPECT_EQ(shared_cell->total_bytes(), aliased->total_bytes() + 30 * 30 * 4);
}

// A target size lets the query look at just the first state of a strip; otherwise the whole image
// is counted. The second member of the result tells whether the region counts as uniform.
TEST(DominantColors, PicksTheRegionAndTheLeader) {
    const std::uint32_t c1 = opaque(0x10, 0x20, 0x30);
    const std::uint32_t c2 = opaque(0x11, 0x21, 0x31);
    const std::uint32_t c3 = opaque(0x10, 0x20, 0x35);
    auto table = decode({
        // Left third green, the rest red.
        {1, F::png_of(300, 100,
                      [](int x, int) { return x < 100 ? opaque(0, 200, 0) : opaque(200, 0, 0); })},
        {2, F::png_of(200, 100,
                      [](int x, int) { return x < 50 ? opaque(0, 200, 0) : opaque(200, 0, 0); })},
        {3, F::png_of(2, 1, [&](int x, int) { return x == 0 ? c2 : c1; })},
        {4, F::png_of(3, 1, [&](int x, int) { return x == 0   ? c2
                                                     : x == 1 ? c1
                                                              : c3; })},
        {5, F::solid_png(4, 4, 0)},
        {6, F::solid_png(4, 4, 0xEF000000 | 0x00EF0000)},
        // Premultiplied alpha 250: undone before counting.
        {7, F::solid_png(1, 1, 0xFAFA0000)},
        // Top third blue, the rest red.
        {8, F::png_of(100, 300,
                      [](int, int y) { return y < 100 ? opaque(0, 0, 200) : opaque(200, 0, 0); })},
    });
    // Image 1 is 300 × 100: with a 100 × 100 target only its green first third counts, without one
    // red leads by 200 columns to 100. Image 3 holds only c2 and c1, one step apart in each
    // channel, and still counts as uniform; adding c3 in image 4 ends that. Alpha 0xEF is 239,
    // just below the threshold, and gives the empty result. At alpha 250 a stored red of 250 is
    // restored to 255.
    struct Case {
        const char* name;
        std::int32_t id, target_width, target_height;
        DominantColor want;
    } cases[] = {
        {"first state of a wide strip", 1, 100, 100, {opaque(0, 200, 0), true}},
        {"not wide enough: whole image", 2, 100, 100, {opaque(200, 0, 0), false}},
        {"no target: whole image", 1, 0, 0, {opaque(200, 0, 0), false}},
        {"first state of a tall strip", 8, 100, 100, {opaque(0, 0, 200), true}},
        {"tie: the first to reach the count", 3, 0, 0, {c2, true}},
        {"a third colour breaks uniformity", 4, 0, 0, {c2, false}},
        {"transparent", 5, 0, 0, {}},
        {"alpha below 240", 6, 0, 0, {}},
        {"alpha 250", 7, 0, 0, {opaque(255, 0, 0), true}},
        {"absent", 9, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(table->dominant_color(c.id, c.target_width, c.target_height), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
