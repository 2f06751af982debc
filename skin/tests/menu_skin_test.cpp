/*
 * Takes skin packages through admission and then through prepare_skin_for_menu, and checks the
 * prepared skin, the caller's slot and the memory budget. Admission charges the package to a
 * shared ResourceAdmission, and preparation takes over both the package and a reference to that
 * budget. On success the slot and the return value are the same skin; on failure the slot is
 * empty, the error is set and the charge is given back. The last test runs the embedded theme
 * along the same path in light and dark.
 */
#include "skin/menu_skin.h"

#include <gtest/gtest.h>

#include "skin/builtin_skin_archive.h"
#include "skin/native_bitmaps.h"
#include "skin/resource_admission.h"
#include "skin/skin_file.h"
#include "skin/tests/support/skin_package.h"

namespace Tesselink::Linux {
namespace {

namespace Fx = Skin::Fixtures;

const SkinTextDecoders& decoders() {
    static const SkinTextDecoders value = make_text_decoders();
    return value;
}

TEST(MenuSkin, PreparesAnAdmittedPackageAndConsumesIt) {
    const std::string zip = Fx::minimal_skin_package(true).theme().zip();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        auto admission = std::make_shared<Skin::ResourceAdmission>(64u << 20);
        std::string error;
        // The third argument picks the appearance inside the archive, 0 for light and 1 for dark,
        // and has to agree with the dark flag given to the preparation below.
        auto package = Skin::admit_skin_file(std::make_shared<const std::string>(zip), dark ? 1 : 0,
                                             &error, admission);
        ASSERT_TRUE(package) << error;
        // A second reference to hand over, so that the test still holds admission and can compare
        // it with the one the skin keeps.
        auto budget = admission;
        std::shared_ptr<const PreparedNativeSkin> slot;
        const auto skin = prepare_skin_for_menu(slot, std::move(*package), decoders(), &error, dark,
                                                std::move(budget));
        ASSERT_TRUE(skin) << error;
        EXPECT_EQ(slot, skin);
        EXPECT_FALSE(budget);
        // Looking into the package after the move is intended: its payload and resources must have
        // been taken out, not copied.
        EXPECT_FALSE(package->payload);
        EXPECT_TRUE(package->resources.empty());
        EXPECT_EQ(skin->dark, dark);
        EXPECT_EQ(skin->admission, admission);
        EXPECT_EQ(skin->source.variant, dark ? "dark" : "light");
        EXPECT_EQ(skin->toolbar_items.size(), 11u);
        slot.reset();
    }
}

TEST(MenuSkin, AFailedPreparationLeavesTheSlotEmptyAndReturnsTheBytes) {
    Fx::SkinPackage broken = Fx::minimal_skin_package(true);
    // These edits leave a package that admission still accepts, so the failure comes from the
    // preparation, which misses the background resource.
    broken.remove(9).data(0, Fx::candidate_layout(0));
    auto admission = std::make_shared<Skin::ResourceAdmission>(64u << 20);
    std::string error;
    auto package = Skin::admit_skin_file(std::make_shared<const std::string>(broken.container()), 0,
                                         &error, admission);
    ASSERT_TRUE(package) << error;
    // The slot starts out filled, so finding it empty afterwards proves that a failed preparation
    // clears the previous skin.
    std::shared_ptr<const PreparedNativeSkin> slot = std::make_shared<PreparedNativeSkin>();
    auto budget = admission;
    EXPECT_FALSE(prepare_skin_for_menu(slot, std::move(*package), decoders(), &error, false,
                                       std::move(budget)));
    EXPECT_FALSE(slot);
    EXPECT_EQ(error, "皮肤背景资源缺失");
    // The package variable is still in scope here, so the count reaches 0 because its charged
    // bytes were moved out and released, not because it was destroyed.
    EXPECT_EQ(admission->used(), 0u);
}

TEST(MenuSkin, PreparesTheEmbeddedThemeInBothAppearances) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        auto admission = std::make_shared<Skin::ResourceAdmission>(64u << 20);
        std::string error;
        auto package =
            Skin::admit_skin_file(std::make_shared<const std::string>(builtin_skin_archive()),
                                  dark ? 1 : 0, &error, admission);
        ASSERT_TRUE(package) << error;
        std::shared_ptr<const PreparedNativeSkin> slot;
        auto budget = admission;
        const auto skin = prepare_skin_for_menu(slot, std::move(*package), decoders(), &error, dark,
                                                std::move(budget));
        ASSERT_TRUE(skin) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(skin->source.guid, "6DE56851446D52CDA1559DBF4A7D3397");
        EXPECT_EQ(skin->source.variant, dark ? "dark" : "light");
        EXPECT_EQ(skin->dark, dark);
        // Coming from the embedded archive does not set this flag; the theme is prepared like any
        // other package.
        EXPECT_FALSE(skin->builtin);
        EXPECT_EQ(skin->status_bar.width, 302);
        EXPECT_EQ(skin->status_bar.height, 32);
        EXPECT_EQ(skin->status_bar.background_resource, 61);
        ASSERT_EQ(skin->toolbar_items.size(), 11u);
        for (std::size_t i = 0; i < 11; ++i) {
            SCOPED_TRACE(i);
            // Items are 20 wide and start 27 apart, which leaves gaps of 7. The last one runs from
            // 6 + 270 = 276 to 296, 6 short of the bar's width of 302. Whole numbers of this size
            // are exact in float, so plain equality works.
            EXPECT_EQ(skin->toolbar_items[i].left, 6.0f + 27.0f * static_cast<float>(i));
            EXPECT_EQ(skin->toolbar_items[i].top, 6.0f);
            EXPECT_EQ(skin->toolbar_items[i].right - skin->toolbar_items[i].left, 20.0f);
        }
        // The theme's strip names image 61, the 302 × 32 bar background, as a
        // 224 × 32 strip: not of its aspect, so the customization is dropped and
        // only its default items and icon colour stay.
        EXPECT_EQ(skin->images->pixel_size(61), std::make_pair(302, 32));
        // The image has an aspect of 302 / 32, about 9.4, against 224 / 32 = 7 for the strip.
        EXPECT_EQ(skin->toolbar_customization.layout, StaticSkin::kToolbarLayoutNone);
        EXPECT_FALSE(skin->toolbar_customization.editable);
        EXPECT_EQ(skin->toolbar_customization.default_items, 0x607u);
        for (std::size_t k = 0; k < 4; ++k) EXPECT_TRUE(skin->split_layouts[k]) << k;
        EXPECT_TRUE(skin->horizontal.images->images().contains(-1));
        EXPECT_EQ(skin->admission, admission);
        slot.reset();
    }
}

}  // namespace
}  // namespace Tesselink::Linux
