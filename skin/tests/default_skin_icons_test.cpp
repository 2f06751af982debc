/*
 * Checks the icon set that make_default_skin_icons produces: the numbers given to names, the split
 * into glyph and backplate, the cutting of strips and the memory charged. A fixture makes a new
 * admission and icon set for each test. The tests go from a name to its number and from there to
 * pixels in the bitmap table.
 */
#include <gtest/gtest.h>

#include "skin/bitmap_image.h"
#include "skin/default_skin_icons.h"
#include "skin/native_bitmaps.h"
#include "skin/resource_admission.h"
#include "skin/tests/support/surface_probe.h"

namespace Tesselink::Linux {
namespace {

using Skin::Fixtures::Ink;
using Skin::Fixtures::ink_of;

class DefaultSkinIconsTest : public testing::Test {
protected:
    // The admission must stay declared before icons: members are initialised in declaration order,
    // and the icon set is built from it.
    std::shared_ptr<Skin::ResourceAdmission> admission =
        std::make_shared<Skin::ResourceAdmission>(64u << 20);
    std::optional<DefaultSkinIcons> icons = make_default_skin_icons(admission);
};

// Numbers run downwards, and an icon with a backplate takes two in a row, such as -157 and -158
// for toolbar_voice.
TEST_F(DefaultSkinIconsTest, NumbersIconsFromMinusOneHundredSkippingCloudsAndPointsFanAtHighRes) {
    ASSERT_TRUE(icons.has_value());
    struct Case {
        const char* name;
        std::int32_t id;
        std::int32_t underlay;  // 0: none
    } cases[] = {
        {"candidate_page_down_dark", -100, 0},
        {"candidate_page_up_light", -103, 0},
        {"check_off", -104, -105},
        {"toolbar_fan", -133, 0},
        {"toolbar_fan_highres", -133, 0},
        {"toolbar_full", -134, 0},
        {"toolbar_voice", -157, -158},
        {"toolbox_skin", -165, -166},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(icons->ids.at(c.name), c.id);
        const auto underlay = icons->underlays.find(c.name);
        EXPECT_EQ(underlay == icons->underlays.end() ? 0 : underlay->second, c.underlay);
    }
    EXPECT_EQ(icons->ids.size(), 37u);
    EXPECT_FALSE(icons->ids.contains("candidate_cloud_dark"));
    EXPECT_FALSE(icons->ids.contains("candidate_cloud_light"));
    EXPECT_EQ(icons->underlays.size(), 30u);
    // Two names share -133, but the 1× fan keeps its image at -132, so there are still 37 main
    // images. With 30 backplates that makes 67, as many as the numbers from -100 to -166.
    EXPECT_EQ(icons->bitmaps->images().size(), 37u + 30u);
}

TEST_F(DefaultSkinIconsTest, GlyphsAreWhiteAtFourTimesTheirSizeAndBackplatesKeepOnlyTheSurface) {
    ASSERT_TRUE(icons.has_value());
    const NativeBitmaps& table = *icons->bitmaps;
    struct Case {
        const char* name;
        std::pair<int, int> size;
        bool backplate_inked;  // only the logo has a surface besides its glyph
    } cases[] = {
        {"toolbar_voice", {96, 96}, false},
        {"toolbar_ch", {96, 96}, false},
        {"toolbar_logo", {96, 96}, true},
        {"toolbox_emoji", {20, 20}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t main = icons->ids.at(c.name);
        const std::int32_t backplate = icons->underlays.at(c.name);
        EXPECT_EQ(table.pixel_size(main), c.size);
        EXPECT_EQ(table.pixel_size(backplate), c.size);
        const Ink glyph = ink_of(table, main);
        EXPECT_GT(glyph.white, 0);
        EXPECT_EQ(glyph.other, 0) << "the glyph is white and the surface dropped";
        const Ink plate = ink_of(table, backplate);
        EXPECT_EQ(plate.white + plate.other > 0, c.backplate_inked);
    }
    // The microphone's capsule, sampled in the middle: white in the glyph, clear in the backplate.
    const auto pixel = [&](std::int32_t id) {
        // Pixels are stored row by row, so row 30, column 48 of the 96-wide image is at 30 * 96 +
        // 48 = 2928.
        return (*table.impl().entries.at(id)->argb)[std::size_t(30) * 96 + 48];
    };
    EXPECT_EQ(pixel(icons->ids.at("toolbar_voice")), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(icons->underlays.at("toolbar_voice")), 0u);
}

TEST_F(DefaultSkinIconsTest, ToolbarStripsKeepTheirNormalFrameAndPageArrowsTheirFrames) {
    ASSERT_TRUE(icons.has_value());
    const NativeBitmaps& table = *icons->bitmaps;
    EXPECT_EQ(table.pixel_size(icons->ids.at("toolbar_full")), std::make_pair(44, 48));
    EXPECT_EQ(table.pixel_size(icons->ids.at("toolbar_fan")), std::make_pair(44, 48));
    EXPECT_EQ(table.pixel_size(-132), std::make_pair(22, 24)) << "the 1× fan, cut too";
    // The page arrows keep their whole strip: 48 wide with 4 frames is 12 per frame.
    EXPECT_EQ(table.pixel_size(icons->ids.at("candidate_page_up_light")), std::make_pair(48, 20));
    EXPECT_EQ(table.impl().entries.at(-103)->frames, 4);
    EXPECT_EQ(table.impl().entries.at(-102)->frames, 4);
}

TEST_F(DefaultSkinIconsTest, IsChargedToTheAdmissionAndRefusedWhenItCannotHoldThem) {
    ASSERT_TRUE(icons.has_value());
    EXPECT_GT(admission->used(), 0u);
    // Dropping the set must return every byte, so nothing else may hold its buffers here.
    icons.reset();
    EXPECT_EQ(admission->used(), 0u);

    // 64u << 10 is only 65,536 bytes, against 64 MiB in the fixture. The refused build must also
    // give back whatever it had charged by then.
    auto small = std::make_shared<Skin::ResourceAdmission>(64u << 10);
    EXPECT_FALSE(make_default_skin_icons(small).has_value());
    EXPECT_EQ(small->used(), 0u);
    EXPECT_TRUE(make_default_skin_icons(nullptr).has_value()) << "no admission: unmetered";
}

}  // namespace
}  // namespace Tesselink::Linux
