/*
 * Checks which skins receive the built-in toolbar customization. Each case builds a skin file in
 * memory, admits it, assembles a snapshot and asks builtin_toolbar_metadata with a given list of
 * guids. The customization is expected only for a theme whose guid is listed exactly and which has
 * no motion resource; otherwise the result must equal default metadata.
 */
#include "skin/builtin_toolbar_metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "skin/skin_file.h"
#include "skin/tests/support/container_writer.h"
#include "skin/tests/support/theme_builder.h"

namespace Tesselink::Linux {
namespace {

using Skin::Fixtures::ThemeBuilder;

// A refused file is reported as a failure and replaced by an empty snapshot, so callers can
// dereference the result without a check of their own.
std::shared_ptr<const Skin::SkinSnapshot> snapshot_of(const std::string& file) {
    std::string error;
    auto archive = Skin::admit_skin_bytes(file, 0, &error);
    EXPECT_TRUE(archive) << error;
    if (!archive) return std::make_shared<Skin::SkinSnapshot>();
    return assemble_skin_snapshot(std::move(*archive), false, make_text_decoders());
}

// Differs from the plain theme only in its motion: the data entry is numbered 012 and the manifest
// key names the same 12.
std::string theme_with_motion() {
    ThemeBuilder theme;
    theme.add("shared/resource_012.data", "motion");
    theme.manifest()["motionResource"] = 12;
    return theme.zip();
}

// Carries the same guid as the listed theme in a native container, so the case can show that a
// matching guid alone is not enough.
std::string container_with_theme_guid() {
    Skin::Fixtures::ContainerSpec spec;
    spec.guid = Skin::Fixtures::kThemeGuid;
    spec.resources = {Skin::Fixtures::ContainerResource(0, 0, "layout")};
    return Skin::Fixtures::write_container(spec);
}

TEST(BuiltinToolbarMetadata, GivesListedThemesWithoutMotionTheFlowCustomization) {
    // default_items is left untouched, so the flow customization is expected to carry its default
    // value there.
    StaticSkin::ToolbarMetadata flow;
    flow.editable = true;
    flow.allow_layout = true;
    flow.allow_color = true;
    flow.allowed_items = 0x7F7;
    flow.layout = StaticSkin::kToolbarLayoutFlow;

    // The matching guid stands second, so the lookup has to go past an entry that does not match.
    const std::string_view listed[] = {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
                                       Skin::Fixtures::kThemeGuid};
    // The next two lists pin down exact comparison: one differs from the theme's guid in letter
    // case, the other has 31 characters in place of 32.
    const std::string_view lower_case[] = {"0123456789abcdef0123456789abcdef"};
    const std::string_view prefix[] = {"0123456789ABCDEF0123456789ABCDE"};
    struct Case {
        const char* name;
        std::string file;
        // A span owns nothing; it views the arrays declared above, which must outlive the cases.
        std::span<const std::string_view> themes;
        bool customised;
    };
    const Case cases[] = {
        {"listed theme", ThemeBuilder().zip(), listed, true},
        {"listed in lower case", ThemeBuilder().zip(), lower_case, false},
        {"a prefix of the guid is listed", ThemeBuilder().zip(), prefix, false},
        {"listed theme with motion", theme_with_motion(), listed, false},
        {"listed guid in a native container", container_with_theme_guid(), listed, false},
        {"empty list", ThemeBuilder().zip(), {}, false},
    };
    // The result is compared as a whole value, so a partly filled customization fails the negative
    // cases too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto snapshot = snapshot_of(c.file);
        EXPECT_EQ(builtin_toolbar_metadata(*snapshot, c.themes),
                  c.customised ? flow : StaticSkin::ToolbarMetadata{});
    }
    // The program ships no such themes.
    EXPECT_EQ(builtin_toolbar_metadata(*snapshot_of(ThemeBuilder().zip())),
              StaticSkin::ToolbarMetadata{});
}

}  // namespace
}  // namespace Tesselink::Linux
