/*
 * Chooses the default skin's colours and carries them into a candidate appearance.
 * default_palette_of finds the palette in a parsed style document, default_skin_colours accepts
 * that result even when it is null, and default_candidate_appearance copies the chosen colours
 * into the text and window fields. Palette values are read first and the glass colours then
 * overwrite some of them.
 */
#include "skin/default_skin_palette.h"

#include <nlohmann/json.hpp>

#include "skin/candidate_cloud_icon.h"

namespace Tesselink::Linux {

namespace {

// The string members are passed to palette_colour next to the palette key they stand in for.
// toolbar_surface is already a number because it bypasses the palette.
struct Seeds {
    const char* surface;
    const char* border;
    const char* divider;
    const char* preedit;
    const char* body;
    const char* selected;
    const char* cursor;
    std::uint32_t toolbar_surface;
};

// The seeds equal the embedded theme's own palettes, so a skin built without
// reading the theme looks the same as one built from it.
constexpr Seeds kLightSeeds{"#FFFFFF", "#C6CEDE", "#E3EAF1", "#3B78DD",
                            "#3B78DD", "#EA3323", "#EA3323", 0xFFF9F9FB};
constexpr Seeds kDarkSeeds{"#2C2C2E", "#545458", "#3A3A3C", "#6AA3F3",
                           "#A1A1A6", "#6AA3F3", "#FFFFFF", 0xFF2C2C2E};
constexpr const char* kSelectedBackgroundSeed = "#00000000";

// RGB without alpha, unlike the glass values below, whose top byte is the alpha: 0xE0 is 224 of
// 255, about 88 percent opaque, and 0xD6 is about 84 percent.
constexpr std::uint32_t kIconColour = 0x6AA3F3;
constexpr std::uint32_t kGlassSurfaceDark = 0xE02B2D33;
constexpr std::uint32_t kGlassSurfaceLight = 0xD6F9F9FB;
constexpr std::uint32_t kGlassTextDark = 0xFFF2F2F7;
constexpr std::uint32_t kGlassTextLight = 0xFF141417;

}  // namespace

const nlohmann::json* default_palette_of(const nlohmann::json& style) {
    if (!style.is_object()) return nullptr;
    const auto member = style.find("defaultPalette");
    // A member of the wrong type counts as missing, so the caller falls back to the seeds instead
    // of failing.
    if (member == style.end() || !member->is_object()) return nullptr;
    // The pointer leads into `style`, which must outlive it and stay unchanged while it is used.
    return &*member;
}

DefaultSkinColours default_skin_colours(const nlohmann::json* palette, bool dark, bool glass) {
    // Gives the reference below something lasting to bind to when there is no palette, so the
    // lookups need no null checks.
    static const nlohmann::json kNoPalette = nlohmann::json::object();
    const nlohmann::json& p = palette != nullptr ? *palette : kNoPalette;
    const Seeds& seeds = dark ? kDarkSeeds : kLightSeeds;

    DefaultSkinColours colours;
    colours.surface = palette_colour(p, "surface", seeds.surface);
    colours.border = palette_colour(p, "border", seeds.border);
    colours.divider = palette_colour(p, "divider", seeds.divider);
    colours.preedit = palette_colour(p, "preedit", seeds.preedit);
    colours.body = palette_colour(p, "body", seeds.body);
    colours.selected = palette_colour(p, "selected", seeds.selected);
    colours.cursor = palette_colour(p, "cursor", seeds.cursor);
    colours.selected_background = palette_colour(p, "selectedBackground", kSelectedBackgroundSeed);
    colours.toolbar_surface = seeds.toolbar_surface;
    colours.icon_colour = kIconColour;
    // Has to come after the palette lookups, which would otherwise overwrite these values.
    if (glass) {
        const std::uint32_t surface = dark ? kGlassSurfaceDark : kGlassSurfaceLight;
        const std::uint32_t text = dark ? kGlassTextDark : kGlassTextLight;
        colours.surface = surface;
        colours.toolbar_surface = surface;
        colours.preedit = text;
        colours.body = text;
        colours.selected = text;
        colours.cursor = text;
        // Drops the alpha to match the other icon colour: the dark text 0xFFF2F2F7 becomes
        // 0x00F2F2F7.
        colours.icon_colour = text & 0x00FFFFFFu;
    }
    return colours;
}

UI::CandidateAppearance default_candidate_appearance(const DefaultSkinColours& colours) {
    UI::CandidateAppearance appearance;
    appearance.text_size = 18;
    appearance.secondary_size = 8;
    appearance.columns = 5;
    appearance.surface = colours.surface;
    appearance.border = colours.border;
    appearance.preedit_color = colours.preedit;
    appearance.text_color = colours.body;
    appearance.selected_text_color = colours.selected;
    appearance.selected_background = colours.selected_background;
    appearance.detached_composition = false;
    appearance.show_composition = true;
    appearance.numbered_labels = true;
    for (NativeTextRuns::Style& style : appearance.styles) {
        // Both sizes repeat text_size above; keep the three in step.
        style = {u"微软雅黑", u"Arial", 18, 18, false, false};
    }
    appearance.label_color = colours.body;
    appearance.selected_label_color = colours.selected;
    appearance.cursor_color = colours.cursor;
    return appearance;
}

}  // namespace Tesselink::Linux
