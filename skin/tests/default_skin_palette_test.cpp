#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "skin/default_skin_palette.h"

namespace Tesselink::Linux {
namespace {

using nlohmann::json;

void expect_colours(const DefaultSkinColours& got, const DefaultSkinColours& want,
                    const char* label) {
    EXPECT_EQ(got.surface, want.surface) << label;
    EXPECT_EQ(got.border, want.border) << label;
    EXPECT_EQ(got.divider, want.divider) << label;
    EXPECT_EQ(got.preedit, want.preedit) << label;
    EXPECT_EQ(got.body, want.body) << label;
    EXPECT_EQ(got.selected, want.selected) << label;
    EXPECT_EQ(got.cursor, want.cursor) << label;
    EXPECT_EQ(got.selected_background, want.selected_background) << label;
    EXPECT_EQ(got.toolbar_surface, want.toolbar_surface) << label;
    EXPECT_EQ(got.icon_colour, want.icon_colour) << label;
}

TEST(DefaultSkinColours, SeedsAndGlassOfBothAppearances) {
    struct Case {
        const char* label;
        bool dark;
        bool glass;
        DefaultSkinColours want;
    } cases[] = {
        {"light default",
         false,
         false,
         {0xFFFFFFFF, 0xFFC6CEDE, 0xFFE3EAF1, 0xFF3B78DD, 0xFF3B78DD, 0xFFEA3323, 0xFFEA3323, 0,
          0xFFF9F9FB, 0x6AA3F3}},
        {"dark default",
         true,
         false,
         {0xFF2C2C2E, 0xFF545458, 0xFF3A3A3C, 0xFF6AA3F3, 0xFFA1A1A6, 0xFF6AA3F3, 0xFFFFFFFF, 0,
          0xFF2C2C2E, 0x6AA3F3}},
        // Glass keeps the border, divider and selected background of the palette.
        {"light glass",
         false,
         true,
         {0xD6F9F9FB, 0xFFC6CEDE, 0xFFE3EAF1, 0xFF141417, 0xFF141417, 0xFF141417, 0xFF141417, 0,
          0xD6F9F9FB, 0x141417}},
        {"dark glass",
         true,
         true,
         {0xE02B2D33, 0xFF545458, 0xFF3A3A3C, 0xFFF2F2F7, 0xFFF2F2F7, 0xFFF2F2F7, 0xFFF2F2F7, 0,
          0xE02B2D33, 0xF2F2F7}},
    };
    const json empty = json::object();
    for (const Case& c : cases) {
        expect_colours(default_skin_colours(nullptr, c.dark, c.glass), c.want, c.label);
        // An empty palette is no palette: the seeds apply.
        expect_colours(default_skin_colours(&empty, c.dark, c.glass), c.want, c.label);
    }
}

TEST(DefaultSkinColours, ANonEmptyPaletteWinsAndItsMissingKeysAreTransparent) {
    const json palette = {{"surface", "#102030"},
                          {"body", "#80405060"},
                          {"selectedBackground", "transparent"},
                          {"cursor", "red"},
                          {"toolbarSurface", "#000000"}};
    const DefaultSkinColours got = default_skin_colours(&palette, false, false);
    EXPECT_EQ(got.surface, 0xFF102030u);
    EXPECT_EQ(got.body, 0x80405060u);
    EXPECT_EQ(got.selected_background, 0u);
    EXPECT_EQ(got.cursor, 0u);  // unreadable text
    EXPECT_EQ(got.border, 0u);  // missing from a non-empty palette, not the seed
    EXPECT_EQ(got.preedit, 0u);
    EXPECT_EQ(got.toolbar_surface, 0xFFF9F9FBu);  // never looked up
    EXPECT_EQ(got.icon_colour, 0x6AA3F3u);
}

TEST(DefaultPaletteOf, FindsOnlyAnObjectUnderTheRootObject) {
    const json with = {{"schema", "tesselink.candidate_style.v1"},
                       {"defaultPalette", {{"surface", "#FFFFFF"}}}};
    ASSERT_NE(default_palette_of(with), nullptr);
    EXPECT_EQ(default_palette_of(with)->at("surface"), "#FFFFFF");
    const json not_object = {{"defaultPalette", "#FFFFFF"}};
    const json missing = {{"ordinaryLabelColor", "#000000"}};
    const json array = json::array({json{{"defaultPalette", json::object()}}});
    const json discarded = json::parse("{", nullptr, false);
    for (const json* doc : {&not_object, &missing, &array, &discarded}) {
        EXPECT_EQ(default_palette_of(*doc), nullptr) << doc->dump();
    }
}

}  // namespace
}  // namespace Tesselink::Linux
