/*
 * Pins the built-in colours used when a skin brings no palette, and the candidate appearance
 * derived from them. Colours flow one way: a JSON document yields an optional palette object, the
 * palette or the light, dark and glass seeds yield a colour set, and that set fills the appearance
 * whose sizes and fonts are constant. Colour values are 0xAARRGGBB, except the icon colour, which
 * carries no alpha byte.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "skin/default_skin_palette.h"

namespace Tesselink::Linux {
namespace {

using nlohmann::json;

// Uses EXPECT rather than ASSERT, so one run reports each colour that differs; the label tells
// which table row failed, since the rows share these lines.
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
        // Filled by position in the rows below, so reordering the members of DefaultSkinColours
        // would silently move these values to other colours.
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
        // A null pointer stands for a skin without a palette and must be accepted.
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
    // Six digits get an opaque alpha, so #102030 becomes 0xFF102030; eight digits bring their own,
    // so the body keeps alpha 0x80.
    EXPECT_EQ(got.surface, 0xFF102030u);
    EXPECT_EQ(got.body, 0x80405060u);
    EXPECT_EQ(got.selected_background, 0u);
    EXPECT_EQ(got.cursor, 0u);  // unreadable text
    EXPECT_EQ(got.border, 0u);  // missing from a non-empty palette, not the seed
    EXPECT_EQ(got.preedit, 0u);
    EXPECT_EQ(got.toolbar_surface, 0xFFF9F9FBu);  // never looked up
    // Unlike the border, the icon colour does not drop to 0 when the palette lacks it; the light
    // seed remains.
    EXPECT_EQ(got.icon_colour, 0x6AA3F3u);
}

TEST(DefaultPaletteOf, FindsOnlyAnObjectUnderTheRootObject) {
    const json with = {{"schema", "tesselink.candidate_style.v1"},
                       {"defaultPalette", {{"surface", "#FFFFFF"}}}};
    // Fatal on null, because the next line dereferences the result.
    ASSERT_NE(default_palette_of(with), nullptr);
    EXPECT_EQ(default_palette_of(with)->at("surface"), "#FFFFFF");
    const json not_object = {{"defaultPalette", "#FFFFFF"}};
    const json missing = {{"ordinaryLabelColor", "#000000"}};
    // The key sits inside an array element here, and the lookup must not descend to it.
    const json array = json::array({json{{"defaultPalette", json::object()}}});
    // With exceptions turned off, nlohmann returns a discarded value for broken text, so the
    // lookup has to cope with a document that is not an object.
    const json discarded = json::parse("{", nullptr, false);
    for (const json* doc : {&not_object, &missing, &array, &discarded}) {
        EXPECT_EQ(default_palette_of(*doc), nullptr) << doc->dump();
    }
}

TEST(DefaultCandidateAppearance, TakesTheColoursAndFixesTheMetricsAndStyles) {
    for (const bool glass : {false, true}) {
        const DefaultSkinColours colours = default_skin_colours(nullptr, true, glass);
        const UI::CandidateAppearance a = default_candidate_appearance(colours);
        EXPECT_EQ(a.text_size, 18);
        EXPECT_EQ(a.secondary_size, 8);
        EXPECT_EQ(a.columns, 5);
        EXPECT_EQ(a.surface, colours.surface);
        EXPECT_EQ(a.border, colours.border);
        EXPECT_EQ(a.preedit_color, colours.preedit);
        EXPECT_EQ(a.text_color, colours.body);
        EXPECT_EQ(a.selected_text_color, colours.selected);
        EXPECT_EQ(a.selected_background, 0u);
        // Labels have no colours of their own: they follow the body, and the selected label
        // follows the selected text.
        EXPECT_EQ(a.label_color, colours.body);
        EXPECT_EQ(a.selected_label_color, colours.selected);
        EXPECT_EQ(a.cursor_color, colours.cursor);
        EXPECT_FALSE(a.detached_composition);
        EXPECT_TRUE(a.show_composition);
        EXPECT_TRUE(a.numbered_labels);
        EXPECT_FALSE(a.shadow);
        EXPECT_FALSE(a.corner_radius.has_value());
        EXPECT_EQ(a.selection_image, 0);
        EXPECT_EQ(a.fonts, nullptr);
        EXPECT_TRUE(a.tinted_images.empty());
        for (const NativeTextRuns::Style& style : a.styles) {
            // Both sizes in each style equal the text size of 18; the secondary size of 8 does not
            // reach the styles.
            EXPECT_EQ(style, (NativeTextRuns::Style{u"微软雅黑", u"Arial", 18, 18, false, false}));
        }
    }
    // Glass text is one colour everywhere it is drawn.
    const UI::CandidateAppearance glass =
        default_candidate_appearance(default_skin_colours(nullptr, false, true));
    EXPECT_EQ(glass.cursor_color, 0xFF141417u);
    EXPECT_EQ(glass.selected_label_color, 0xFF141417u);
}

}  // namespace
}  // namespace Tesselink::Linux
