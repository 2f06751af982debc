/*
 * Checks two helpers of the candidate window: palette_colour, which reads colour texts from a JSON
 * palette, and make_candidate_cloud_icon, which decodes the cloud picture. The icon tests follow
 * the memory accounting as well: a decoded icon is charged to a shared admission, gives its bytes
 * back when released, and charges nothing when it is refused.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "skin/bitmap_image.h"
#include "skin/candidate_cloud_icon.h"
#include "skin/native_bitmaps.h"
#include "skin/resource_admission.h"

namespace Tesselink::Linux {
namespace {

using nlohmann::json;

TEST(PaletteColour, ReadsTheTextsOfANonEmptyPaletteAndTheFallbackOtherwise) {
    // Every entry but the first two must read as 0. Six digits get full alpha, so #1a2B3c becomes
    // 0xFF1A2B3C, and eight digits carry their own alpha first. Other lengths, a bad digit, a
    // missing # and a JSON number are all rejected.
    const json palette = {{"body", "#1a2B3c"},      {"argb", "#80112233"}, {"clear", "transparent"},
                          {"shout", "TRANSPARENT"}, {"bad", "#12345G"},    {"seven", "#1234567"},
                          {"short", "#123"},        {"nohash", "x123456"}, {"number", 16777215}};
    struct Case {
        const char* key;
        const char* fallback;
        std::uint32_t expected;
    } cases[] = {
        {"body", "#FFFFFF", 0xFF1A2B3C},
        {"argb", "#FFFFFF", 0x80112233},
        {"cursor", "#FFFFFF", 0},  // missing: 0, not the fallback
        {"clear", "#FFFFFF", 0},
        {"shout", "#FFFFFF", 0},  // the word is matched case-sensitively
        {"bad", "#FFFFFF", 0},
        {"seven", "#FFFFFF", 0},
        {"short", "#FFFFFF", 0},
        {"nohash", "#FFFFFF", 0},
        {"number", "#FFFFFF", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(palette_colour(palette, c.key, c.fallback), c.expected) << c.key;
    }
    // The fallback is used only when there is no usable palette: an empty object, a value that is
    // not an object, or null. It is read more leniently than palette texts: #12 gives 0x12 here,
    // while #123 in a palette gives 0.
    struct Fallback {
        json palette;
        const char* fallback;
        std::uint32_t expected;
    } fallbacks[] = {
        {json::object(), "#00000000", 0},
        {json::object(), "#FFFFFF", 0xFFFFFFFF},
        {json::object(), "#80FF0000", 0x80FF0000},
        {json::array({"#FFFFFF"}), "#123456", 0xFF123456},
        {json(), "#12", 0x12},
    };
    for (const Fallback& f : fallbacks) {
        EXPECT_EQ(palette_colour(f.palette, "body", f.fallback), f.expected) << f.fallback;
    }
}

TEST(CandidateCloudIcon, IsAWhiteMaskUnderBothIdsChargedToTheAdmission) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        auto admission = std::make_shared<Skin::ResourceAdmission>(1u << 20);
        // Starts from an unrelated number so that the check below proves the call wrote the id.
        std::int32_t id = 7;
        auto icon = make_candidate_cloud_icon(dark, admission, id);
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(id, kCandidateCloudIconId);
        EXPECT_EQ(icon->images(), (std::map<std::int32_t, std::int32_t>{{-401, 64}, {-400, 64}}));
        EXPECT_EQ(icon->pixel_size(-400), std::make_pair(64, 64));
        // Both ids refer to one shared picture, not to two equal copies.
        EXPECT_EQ(icon->impl().entries.at(-401), icon->impl().entries.at(-400));
        // The charge must match the icon's own total exactly; at 64 by 64 pixels of four bytes,
        // that is at least 16384 bytes.
        EXPECT_EQ(admission->used(), icon->total_bytes());
        EXPECT_GE(admission->used(), 64u * 64u * 4u);

        // Every inked pixel is white (premultiplied: each channel equals alpha).
        const Image& image = *icon->impl().entries.at(-400);
        int inked = 0;
        for (std::uint32_t p : *image.argb) {
            const std::uint32_t a = p >> 24;
            // Fully transparent pixels say nothing about the colour of the mask, so they are left
            // out of the count.
            if (a == 0) continue;
            ++inked;
            EXPECT_EQ((p >> 16) & 0xFF, a);
            EXPECT_EQ((p >> 8) & 0xFF, a);
            EXPECT_EQ(p & 0xFF, a);
        }
        // More than 256 inked pixels are required; without this an entirely transparent picture
        // would pass the loop unchecked.
        EXPECT_GT(inked, 64 * 4);
        // Releasing the icon must return its whole charge. The admission is still held here, so
        // the amount can be read afterwards; the image reference must not be used past this point.
        icon.reset();
        EXPECT_EQ(admission->used(), 0u);
    }
}

TEST(CandidateCloudIcon, RefusedByAFullAdmissionLeavesNothingReserved) {
    // 1024 bytes cannot hold the 16384 that the pixels need, so the icon is refused.
    auto admission = std::make_shared<Skin::ResourceAdmission>(1024);
    std::int32_t id = 7;
    EXPECT_EQ(make_candidate_cloud_icon(true, admission, id), nullptr);
    EXPECT_EQ(id, kCandidateCloudIconId);  // the source was found
    EXPECT_EQ(admission->used(), 0u);
}

}  // namespace
}  // namespace Tesselink::Linux
