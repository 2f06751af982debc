/*
 * Checks how a skin's menu preview is chosen and scaled. Some tests hand encoded images straight
 * to make_preview_image; the fixture tests write a package into a temporary skins folder and ask a
 * NativeHostSkinSource for a preview by id. A built-in id gives its stored picture in light and a
 * rendered window in dark. A package id gives one of the package's own pictures, or failing that a
 * rendering of the prepared package. A null result means no preview.
 */
#include "skin/skin_menu_preview.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "skin/native_host_skin_source.h"
#include "skin/native_skin_wake.h"
#include "skin/resource_admission.h"
#include "skin/tests/support/container_writer.h"
#include "skin/tests/support/image_writer.h"
#include "skin/tests/support/skin_package.h"
#include "skin/tests/support/status_bar_writer.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
namespace Fx = Skin::Fixtures;

// Serves both as the installed file's stem and as the id stored in the container, so the two agree
// unless a test passes another guid.
constexpr char kId[] = "0123456789ABCDEF0123456789ABCDEF";

struct QuietWake : NativeSkinWake {
    bool wake() noexcept override { return true; }
};

// A solid PNG of exactly `bytes` bytes, padded with a text chunk.
std::string png_of_size(std::size_t bytes, int width = 30, int height = 20,
                        std::uint32_t pixel = 0xFF204080) {
    // A PNG chunk costs 12 bytes besides its data, and the data opens with the keyword k and a
    // NUL, so at least 14 bytes must be left over. For 1024 bytes and a 100-byte PNG the filler is
    // 1024 - 100 - 12 - 2 = 910 characters.
    const std::string png = Fx::solid_png(width, height, pixel);
    EXPECT_GE(bytes, png.size() + 14);
    std::string padding = "k";
    padding += '\0';
    padding.append(bytes - png.size() - 12 - padding.size(), 'x');
    return Fx::insert_png_chunk(png, "tEXt", padding);
}

std::string container(const std::vector<Fx::ContainerResource>& resources,
                      const std::string& guid = kId) {
    Fx::ContainerSpec spec;
    spec.guid = guid;
    spec.resources = resources;
    spec.level = 1;
    return Fx::write_container(spec);
}

// A package that can be prepared but has no picture that serves as a preview:
// its backgrounds are small and under ids outside the preview list.
Fx::SkinPackage package_without_preview() {
    Fx::SkinPackage package;
    package.data(0, Fx::candidate_layout(20)).data(1, Fx::candidate_layout(21));
    std::vector<Fx::StatusBarWidgetSpec> widgets;
    // Eleven widgets 27 pixels apart: the last starts at 6 + 27 * 10 = 276 and its 20-pixel icon
    // ends at 296, inside the 302-pixel background.
    for (std::uint16_t i = 0; i < 11; ++i) {
        Fx::StatusBarWidgetSpec widget;
        widget.code = static_cast<std::uint16_t>(38 + i);
        widget.x = static_cast<std::int16_t>(6 + 27 * i);
        widget.y = 6;
        widget.images = {62u + i, 0, 0};
        widgets.push_back(widget);
    }
    Fx::StatusBarHeader header;
    header.background = 22;
    package.data(6, Fx::status_bar_record(header, widgets));
    package.image(20, Fx::solid_png(60, 40, 0xFFFFFFFF));
    package.image(21, Fx::solid_png(40, 60, 0xFFFFFFFF));
    package.image(22, Fx::solid_png(302, 32, 0xFFF0F0F0));
    // Widget i names image 62 + i, so this range must change together with the widget count.
    for (std::uint16_t icon = 62; icon <= 72; ++icon)
        package.image(icon, Fx::solid_png(20, 20, Fx::kPackageIconColour));
    return package;
}

class SkinMenuPreviewTest : public ::testing::Test {
protected:
    SkinMenuPreviewTest() { fs::create_directories(skins_); }
    // Built on first use and kept for the whole test, so one source sees each package the test
    // installs in turn. The locations name no fixed file, just the one folder.
    NativeHostSkinSource& source() {
        if (!source_) {
            NativeHostSkinSource::Options options;
            options.preferences_path = (temp_.path() / "data" / "config.ini").string();
            options.locations = {{}, {skins_}};
            options.package_byte_bound = 16u << 20;
            options.admission = admission_;
            source_ = std::make_unique<NativeHostSkinSource>(std::move(options),
                                                             std::make_shared<QuietWake>());
        }
        return *source_;
    }
    void install(const std::string& bytes, const std::string& name = kId) {
        std::ofstream(skins_ / (name + ".velskin"), std::ios::binary) << bytes;
    }
    std::shared_ptr<const UI::MenuPreview> preview(std::string_view id, bool dark = false) {
        return source().build_menu_preview(id, dark);
    }

    // Declaration order matters: skins_ is built from temp_, and source_ comes last so that it is
    // destroyed before the admission and the folder.
    Testing::TempDir temp_{"menu-preview"};
    fs::path skins_ = temp_.path() / "skin";
    std::shared_ptr<Skin::ResourceAdmission> admission_ =
        std::make_shared<Skin::ResourceAdmission>(1u << 30);
    std::unique_ptr<NativeHostSkinSource> source_;
};

// The picture's top-left pixel.
std::uint32_t first_pixel(const UI::MenuPreview& picture) {
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, picture.pixels.data(), sizeof pixel);
    return pixel;
}

TEST(MakePreviewImage, FitsInto520By360WithoutEnlarging) {
    struct Case {
        int width;
        int height;
        int want_width;
        int want_height;
    };
    // The scale is the smaller of 520 / width and 360 / height, capped at 1. For 2048 x 1024 it is
    // 520 / 2048, which takes 1024 to 260; for 1 x 8000 the height decides and the width, about
    // 0.045, is held at 1.
    const Case cases[] = {
        {260, 180, 260, 180},   {1040, 100, 520, 50}, {1, 8000, 1, 360},
        {2048, 1024, 520, 260}, {640, 384, 520, 312}, {550, 330, 520, 312},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const auto picture = make_preview_image(Fx::solid_png(c.width, c.height, 0xFF336699));
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, c.want_width);
        EXPECT_EQ(picture->height, c.want_height);
        ASSERT_EQ(picture->pixels.size(), std::size_t(c.want_width) * c.want_height * 4);
        EXPECT_EQ(first_pixel(*picture), 0xFF336699u);
    }
}

TEST(MakePreviewImage, RefusesWhatDoesNotDecode) {
    EXPECT_FALSE(make_preview_image(""));
    EXPECT_FALSE(make_preview_image("not an image"));
    const std::string png = Fx::solid_png(8, 8, 0xFF000000);
    EXPECT_FALSE(make_preview_image(png.substr(0, png.size() / 2)));
    EXPECT_FALSE(make_preview_image(std::string(kPreviewImageByteLimit + 1, '\x89')));
}

TEST_F(SkinMenuPreviewTest, BuiltInSkinsUseTheirPicturesInLightAndRenderInDark) {
    struct Case {
        const char* name;
        std::string id;
        bool dark;
        bool picture;  // the built-in picture rather than a rendered window
    };
    const Case cases[] = {
        {"default, light", "", false, true},
        {"default, dark", "", true, false},
        {"glass, light", "builtin.glass.portable", false, true},
        {"glass in upper case", "BUILTIN.GLASS.PORTABLE", false, true},
        {"glass, dark", "builtin.glass.portable", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = preview(c.id, c.dark);
        ASSERT_TRUE(picture);
        // The built-in pictures come out at 520 x 312, and that size is what tells them from a
        // rendered window here.
        EXPECT_EQ(picture->width == 520 && picture->height == 312, c.picture)
            << picture->width << " x " << picture->height;
        EXPECT_EQ(picture->pixels.size(), std::size_t(picture->width) * picture->height * 4);
    }
    // The rendered window is the default skin's, not the glass one's.
    const auto default_dark = preview("", true);
    const auto glass_dark = preview("builtin.glass.portable", true);
    ASSERT_TRUE(default_dark && glass_dark);
    EXPECT_NE(default_dark->pixels, glass_dark->pixels);
}

TEST_F(SkinMenuPreviewTest, TheGlassIdWithASpaceIsAPackageId) {
    // Built-in ids are matched without regard to case but are not trimmed. Both ids here are
    // therefore sought as packages, and the skins folder is empty.
    EXPECT_FALSE(preview("builtin.glass.portable "));
    EXPECT_FALSE(preview("0123456789abcdef0123456789abcdee"));
}

TEST_F(SkinMenuPreviewTest, APackageStoringAnotherIdGivesNone) {
    // The file name matches the asked id and the picture decodes; the id stored inside is what
    // rules the package out.
    install(
        container({{8, 1, Fx::solid_png(40, 30, 0xFF00FF00)}}, "FEDCBA9876543210FEDCBA9876543210"));
    EXPECT_FALSE(preview(kId));
}

TEST_F(SkinMenuPreviewTest, ThePackagesOwnPicturesInTheirOrder) {
    const std::string red = Fx::solid_png(40, 30, 0xFFFF0000);
    const std::string green = Fx::solid_png(50, 30, 0xFF00FF00);
    struct Case {
        const char* name;
        std::vector<Fx::ContainerResource> resources;
        int width;  // of the picture chosen; 0 none
    };
    // Id 30 is outside the preferred list, where a picture has to be of kind 1 and larger than
    // 1024 bytes. The widths 40, 50 and 70 show which picture was taken.
    const Case cases[] = {
        {"61 before 40", {{40, 1, red}, {61, 1, green}}, 50},
        {"an undecodable 8 falls to 9", {{8, 1, "broken"}, {9, 1, red}}, 40},
        {"any kind under a preferred id", {{6, 0, red}}, 40},
        {"a PNG of 1024 bytes is too small", {{30, 1, png_of_size(1024, 70, 10)}}, 0},
        {"a PNG of 1025 bytes serves", {{30, 1, png_of_size(1025, 70, 10)}}, 70},
        {"a large non-PNG outside the list is not used", {{30, 0, png_of_size(2000, 70, 10)}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file while the source lives on, so a preview remembered by
        // id alone would show an earlier case's width.
        install(container(c.resources));
        const auto picture = preview(kId);
        if (c.width == 0) {
            // Not a preparable skin either.
            EXPECT_FALSE(picture);
            continue;
        }
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, c.width);
    }
}

TEST_F(SkinMenuPreviewTest, APackageWithoutAPictureIsPreparedAndRendered) {
    install(package_without_preview().container());
    const auto picture = preview(kId);
    ASSERT_TRUE(picture);
    EXPECT_GT(picture->width, 0);
    EXPECT_GT(picture->height, 0);
    EXPECT_EQ(picture->pixels.size(), std::size_t(picture->width) * picture->height * 4);
    // Everything the preview took from the admission was given back.
    EXPECT_EQ(admission_->used(), 0u);
}

TEST(RenderCandidatePreview, NoSkinGivesNone) {
    EXPECT_FALSE(render_candidate_preview(nullptr));
}

}  // namespace
}  // namespace Tesselink::Linux
