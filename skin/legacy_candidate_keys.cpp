/*
 * Turns stored preference keys and a skin's own settings into the final candidate window
 * preferences. The first stage, read_legacy_candidate_preferences, reads the user's keys, limits
 * most numbers to their ranges and settles the window kind. The second,
 * resolve_legacy_candidate_keys, takes that result and lays the skin's style and then its
 * replacement keys over it. Both finish by recomputing the window geometry, which depends on kind,
 * candidate count and font size. Two small lookups for layout overrides and glass palettes stand
 * apart from this path.
 */
#include "skin/legacy_candidate_keys.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "common/ini_codec.h"

namespace Tesselink::Linux {
namespace {

constexpr char16_t kDefaultChineseFont[] = u"微软雅黑";

// A lookup that was not supplied acts as if every key were missing.
std::optional<PreferenceEntry> ask(const SkinKeyLookup& lookup, std::string_view key) {
    if (!lookup) return std::nullopt;
    return lookup(key);
}

std::int32_t clamp_number(std::int32_t value, std::int32_t low, std::int32_t high) {
    return std::clamp(value, low, high);
}

// A found font name counts only when it holds something besides white space.
std::optional<std::u16string> usable_font(const std::optional<PreferenceEntry>& entry) {
    if (!entry || is_blank(entry->text)) return std::nullopt;
    return entry->text;
}

void set_number(const SkinReplaceLookups& lookups, std::string_view key, std::int32_t& field) {
    // A missing key leaves the field as it was. The number is stored as found, without clamping.
    if (const auto entry = lookups.find(key)) field = entry->number;
}

// Call this last: it reads window_kind, candidate_count and font_size, and a later change to one
// of them would leave the sizes stale.
void apply_geometry(NativeSkinPreferences& preferences) {
    const auto geometry = candidate_window_geometry(
        preferences.window_kind, preferences.candidate_count, preferences.font_size);
    preferences.window_width = geometry.width;
    preferences.window_height = geometry.height;
    preferences.composition_height = geometry.composition_height;
}

}  // namespace

std::optional<PreferenceEntry> SkinReplaceLookups::find(std::string_view key) const {
    // The first source that has the key wins: requested, then preferred, then plain. A hit here
    // counts even when the skin is not the preferred one.
    if (requested) {
        if (auto entry = requested(key)) return entry;
    }
    if (guid_given) {
        // A skin other than the preferred one sees only its own replacement keys.
        if (guid_differs) return std::nullopt;
        if (preferred) {
            if (auto entry = preferred(key)) return entry;
        }
    }
    // Once the skin has replacement keys, a key it lacks is reported as missing and the plain
    // value is not used.
    if (!has_replace_keys && plain) return plain(key);
    return std::nullopt;
}

bool is_blank(std::u16string_view text) {
    // Empty text is blank too, as the scan ends where it starts.
    return first_non_space(text.data(), text.data() + text.size()) == text.data() + text.size();
}

// Returns last when there is nothing but white space, so compare with last before reading the
// result. Tests one UTF-16 unit at a time.
const char16_t* first_non_space(const char16_t* first, const char16_t* last) {
    while (first != last && Storage::is_unicode_space(*first)) ++first;
    return first;
}

std::optional<NativeSkinPreferences> native_skin_preferences(
    const Storage::PreferenceSnapshot& snapshot) {
    if (!snapshot.valid()) return std::nullopt;
    // Holds the snapshot by reference, which is sound because the lookup is used only within this
    // call.
    const SkinKeyLookup lookup = [&snapshot](std::string_view key) {
        std::string full = "Skin/";
        full += key;
        return read_preference_entry(snapshot, full);
    };
    // Read directly because this key lies outside the "Skin/" group that the lookup prefixes. A
    // missing entry counts as scheme 0.
    const auto scheme = read_preference_entry(snapshot, "Base/SchemeType");
    return read_legacy_candidate_preferences(lookup, scheme ? scheme->number : 0,
                                             kDefaultChineseFont);
}

// Each missing key leaves the default of NativeSkinPreferences in place. Window kind and geometry
// are derived only after all keys are read, since they combine several of them.
NativeSkinPreferences read_legacy_candidate_preferences(const SkinKeyLookup& lookup,
                                                        std::int32_t scheme_type,
                                                        const std::u16string& default_font) {
    NativeSkinPreferences preferences;
    std::int32_t requested_kind = 0;
    if (const auto entry = ask(lookup, "CandMaxNum")) {
        // Out-of-range counts move to the nearest limit, so 12 becomes 9.
        preferences.candidate_count = clamp_number(entry->number, 3, 9);
    }
    if (const auto entry = ask(lookup, "CandWindowType")) {
        // A kind is a choice and not an amount, so a value outside 0 to 5 falls back to 0 and is
        // not moved to the nearest kind.
        requested_kind = (entry->number >= 0 && entry->number <= 5) ? entry->number : 0;
    }
    if (const auto entry = ask(lookup, "EnableCompCandSplit")) {
        preferences.split_enabled = clamp_number(entry->number, 0, 1);
    }
    if (const auto entry = ask(lookup, "CompCandSplitStyle")) {
        preferences.split_style = clamp_number(entry->number, 0, 2);
    }
    if (const auto entry = ask(lookup, "StateItemColor")) {
        preferences.state_item_colour = entry->number;
    }
    if (const auto entry = ask(lookup, "ShowFeatureEntryWhenToolbarHidden")) {
        preferences.show_feature_entry = entry->number != 0;
    }
    if (const auto entry = ask(lookup, "CandFontSize")) {
        preferences.font_size = clamp_number(entry->number, 0, 48);
    }
    if (auto entry = ask(lookup, "CandFontCHName")) preferences.font_cn = std::move(entry->text);
    if (auto entry = ask(lookup, "CandFontENName")) preferences.font_en = std::move(entry->text);
    if (const auto entry = ask(lookup, "SystemGlassMotionEnabled")) {
        // Only 1 turns this on, unlike the feature entry above, where any non-zero number does.
        preferences.glass_motion = entry->number == 1;
    }

    // The stored name of the historical default stands for whatever default
    // font the caller has; so does a name that is only white space.
    if (is_blank(preferences.font_cn) || preferences.font_cn == kDefaultChineseFont) {
        preferences.font_cn = default_font;
    }

    // The split kinds (composition and candidates apart) only when splitting is
    // on or the scheme asks for it.
    const bool split = preferences.split_enabled == 1 || scheme_type == 1;
    // Kinds 1, 3 and 5 are vertical. Kinds 4 and 5 stay as requested, while the others follow the
    // split setting in both directions: a requested 1 becomes 3 when split, and a requested 3
    // becomes 1 when not.
    if (requested_kind == 1 || requested_kind == 3 || requested_kind == 5) {
        preferences.vertical = 1;
        preferences.window_kind = requested_kind == 5 ? 5 : (split ? 3 : 1);
    } else {
        preferences.vertical = 0;
        preferences.window_kind = requested_kind == 4 ? 4 : (split ? 2 : 0);
    }
    apply_geometry(preferences);
    return preferences;
}

CandidateWindowGeometry candidate_window_geometry(std::int32_t kind, std::int32_t count,
                                                  std::int32_t font_size) {
    // 64-bit while computing: callers pass clamped values, but nothing here
    // should overflow whatever they pass.
    auto narrow = [](std::int64_t value) {
        return static_cast<std::int32_t>(
            std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max()));
    };
    // Vertical windows grow by 26 per candidate and ignore the font size: with 5 candidates, kinds
    // 1 and 3 are 130 + 73 = 203 high and kind 5 is 165.
    const std::int64_t rows = 26 * static_cast<std::int64_t>(count);
    // The line height has a floor of 32, so a font size of 16 gives 32 and 24 gives 36.
    const std::int64_t line = std::max<std::int64_t>(static_cast<std::int64_t>(font_size) + 12, 32);
    switch (kind) {
        case 1:
        case 3:
            return {356, narrow(rows + 73), 38};
        case 5:
            return {356, narrow(rows + 35), 0};
        case 4:
            // The fixed heights continue the formula at its ends: 32 + 17 = 49 for small fonts,
            // and size 48 gives 60 + 17 = 77, which larger sizes keep.
            if (font_size <= 7) return {356, 49, 0};
            if (font_size > 48) return {356, 77, 0};
            return {356, narrow(line + 17), 0};
        default:
            if (font_size <= 7) return {356, 94, 28};
            if (font_size > 48) return {356, 105, 28};
            // The floor of 94 holds up to font size 37, where 49 + 45 = 94. Size 48 reaches 105,
            // the fixed height used above that.
            return {356, narrow(std::max<std::int64_t>(94, line + 45)), 28};
    }
}

// Later steps override earlier ones: the user's preferences, then the style's values, then the
// replacement lookups. The font fallback comes after these because it must know whether either of
// the last two supplied a name. The preferences are taken by value, so the caller's copy is
// untouched.
NativeSkinPreferences resolve_legacy_candidate_keys(NativeSkinPreferences preferences,
                                                    const LegacyCandidateStyle& style,
                                                    const SkinReplaceLookups& lookups,
                                                    const std::u16string& default_font) {
    // The status-bar colour belongs to the preferred skin only.
    if (lookups.guid_differs) preferences.state_item_colour = 0;

    if (style.font_cn) preferences.font_cn = *style.font_cn;
    if (style.font_en) preferences.font_en = *style.font_en;
    // Here the user's choice wins: the style's size is used only when the preference is 0 or less.
    if (style.font_size && preferences.font_size <= 0) {
        preferences.font_size = clamp_number(*style.font_size, 0, 48);
    }
    if (style.preedit_colour) preferences.preedit_colour = *style.preedit_colour;
    if (style.cursor_colour) preferences.cursor_colour = *style.cursor_colour;
    if (style.divider_colour) preferences.divider_colour = *style.divider_colour;
    if (style.selected_colour) preferences.selected_colour = *style.selected_colour;
    if (style.unselected_colour) preferences.unselected_colour = *style.unselected_colour;
    if (style.selected_background_colour) {
        preferences.selected_background_colour = *style.selected_background_colour;
        // Records that the colour came from the style. A lookup that replaces the colour further
        // down clears the flag again, so colour and flag must change together; border radius works
        // the same way.
        preferences.skin_selected_background = true;
    }
    if (style.border_radius) {
        preferences.border_radius = *style.border_radius;
        preferences.skin_border_radius = true;
    }
    if (style.show_selected_background) {
        preferences.show_selected_background = *style.show_selected_background ? 1 : 0;
    }
    if (style.show_divider_line) preferences.show_divider_line = *style.show_divider_line ? 1 : 0;

    // A blank name counts as not found, so the name chosen so far stays and the fallback below
    // treats the key as missing.
    const auto font_cn = usable_font(lookups.find("CandFontCHName"));
    if (font_cn) preferences.font_cn = *font_cn;
    const auto font_en = usable_font(lookups.find("CandFontENName"));
    if (font_en) preferences.font_en = *font_en;
    set_number(lookups, "PreeditColor", preferences.preedit_colour);
    set_number(lookups, "CursorColor", preferences.cursor_colour);
    set_number(lookups, "DividerLineColor", preferences.divider_colour);
    set_number(lookups, "SelectedCandidateColor", preferences.selected_colour);
    set_number(lookups, "UnselectedCandidateColor", preferences.unselected_colour);
    if (const auto entry = lookups.find("SelectedBackgroundColor")) {
        preferences.selected_background_colour = entry->number;
        preferences.skin_selected_background = false;
    }
    set_number(lookups, "ShowSelectedBackground", preferences.show_selected_background);
    set_number(lookups, "ShowDividerLine", preferences.show_divider_line);
    if (const auto entry = lookups.find("BorderRadius")) {
        preferences.border_radius = entry->number;
        preferences.skin_border_radius = false;
    }

    // A skin with replacement keys of its own, or one that is not the user's,
    // does not inherit the user's plain font names.
    if (lookups.guid_differs || lookups.has_replace_keys) {
        // For example, a skin with replacement keys but no font of its own gets the default font
        // here, even if the user had picked another.
        if (!font_cn && !style.font_cn) preferences.font_cn = default_font;
        if (!font_en && !style.font_en) preferences.font_en = u"Arial";
    }
    // The style may have supplied the font size, so the geometry from the first stage can be out
    // of date.
    apply_geometry(preferences);
    return preferences;
}

LayoutPair pick_layout_override(std::int32_t kind, std::optional<LayoutPair> base,
                                std::optional<LayoutPair> variant) {
    // Kinds 2 to 5 use the variant and other kinds the base. If the chosen one is missing the
    // result is (0, 0); the other pair is not tried.
    const auto& chosen = (kind >= 2 && kind <= 5) ? variant : base;
    return chosen.value_or(LayoutPair{0, 0});
}

std::optional<GlassPalette> glass_state_palette(std::uint32_t colour) {
    struct Row {
        std::uint32_t status;
        GlassPalette palette;
    };
    static constexpr std::array<Row, 9> kRows{{
        {0xFF508BFFu, {0xFF4CA0FFu, 0xFFFF0000u}},
        {0xFFFA5A4Cu, {0xFFD40404u, 0xFF575757u}},
        {0xFFFF5877u, {0xFFFF5591u, 0xFF8080FFu}},
        {0xFFF6A431u, {0xFFFF7800u, 0xFF8080FFu}},
        {0xFF1ACAC2u, {0xFF219D00u, 0xFFFF7800u}},
        {0xFF17CD9Cu, {0xFFA0A300u, 0xFF575757u}},
        {0xFF8F70FFu, {0xFFA77CFFu, 0xFF7835FFu}},
        {0xFF0000A0u, {0xFF002B4Du, 0xFFFF0000u}},
        {0xFF88766Cu, {0xFF676767u, 0xFF0080C0u}},
    }};
    for (const auto& row : kRows) {
        // The whole colour has to match, alpha included; a near shade gives an empty result.
        if (row.status == colour) return row.palette;
    }
    return std::nullopt;
}

}  // namespace Tesselink::Linux
