#include "skin/menu_skin.h"

#include <gtest/gtest.h>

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
        auto package = Skin::admit_skin_file(std::make_shared<const std::string>(zip), dark ? 1 : 0,
                                             &error, admission);
        ASSERT_TRUE(package) << error;
        auto budget = admission;
        std::shared_ptr<const PreparedNativeSkin> slot;
        const auto skin = prepare_skin_for_menu(slot, std::move(*package), decoders(), &error, dark,
                                                std::move(budget));
        ASSERT_TRUE(skin) << error;
        EXPECT_EQ(slot, skin);
        EXPECT_FALSE(budget);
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
    broken.remove(9).data(0, Fx::candidate_layout(0));
    auto admission = std::make_shared<Skin::ResourceAdmission>(64u << 20);
    std::string error;
    auto package = Skin::admit_skin_file(std::make_shared<const std::string>(broken.container()), 0,
                                         &error, admission);
    ASSERT_TRUE(package) << error;
    std::shared_ptr<const PreparedNativeSkin> slot = std::make_shared<PreparedNativeSkin>();
    auto budget = admission;
    EXPECT_FALSE(prepare_skin_for_menu(slot, std::move(*package), decoders(), &error, false,
                                       std::move(budget)));
    EXPECT_FALSE(slot);
    EXPECT_EQ(error, "皮肤背景资源缺失");
    EXPECT_EQ(admission->used(), 0u);
}

}  // namespace
}  // namespace Tesselink::Linux
