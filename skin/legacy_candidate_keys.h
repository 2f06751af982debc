#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/preference_snapshot.h"
#include "skin/legacy_candidate_style.h"
#include "skin/skin_preferences.h"

// The flat "Skin/" keys that set up the candidate window before skins were
// packages. They apply in three layers: the user's keys (read once at start and
// for every preparation), the values a skin gives for the same keys, and the
// per-skin "SkinReplace/<GUID>/" keys laid over both. All pure.
namespace Tesselink::Linux {

// How layer 3 looks a key up: the requested skin's replacement keys, then the
// preferred skin's, then the plain keys. The first lookup that has the key ends
// the search, whatever the value.
struct SkinReplaceLookups {
    SkinKeyLookup requested{};      // "SkinReplace/<requested GUID>/<key>"
    SkinKeyLookup preferred{};      // "SkinReplace/<preferred GUID>/<key>"
    SkinKeyLookup plain{};          // "Skin/<key>"
    bool has_replace_keys = false;  // any key begins with "SkinReplace/"
    bool guid_given = false;        // the caller named a skin
    bool guid_differs = false;      // and it is not the preferred one

    [[nodiscard]] std::optional<PreferenceEntry> find(std::string_view key) const;
};

struct CandidateWindowGeometry {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t composition_height = 0;
    bool operator==(const CandidateWindowGeometry&) const = default;
};

using LayoutPair = std::pair<std::int32_t, std::int32_t>;

// The user's "Skin/" keys and "Base/SchemeType"; nothing when the snapshot is
// not valid.
[[nodiscard]] std::optional<NativeSkinPreferences> native_skin_preferences(
    const Storage::PreferenceSnapshot& snapshot);

// Layer 1: the record from the initial values and the keys `lookup` finds.
[[nodiscard]] NativeSkinPreferences read_legacy_candidate_preferences(
    const SkinKeyLookup& lookup, std::int32_t scheme_type, const std::u16string& default_font);

[[nodiscard]] CandidateWindowGeometry candidate_window_geometry(std::int32_t kind,
                                                                std::int32_t count,
                                                                std::int32_t font_size);

// Layer 3: the skin's style over the record, then the replacement keys.
[[nodiscard]] NativeSkinPreferences resolve_legacy_candidate_keys(
    NativeSkinPreferences preferences, const LegacyCandidateStyle& style,
    const SkinReplaceLookups& lookups, const std::u16string& default_font);

// The variant's pair for the split kinds 2 to 5, the base pair otherwise; an
// absent pair is (0, 0).
[[nodiscard]] LayoutPair pick_layout_override(std::int32_t kind, std::optional<LayoutPair> base,
                                              std::optional<LayoutPair> variant);

struct GlassPalette {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    bool operator==(const GlassPalette&) const = default;
};

// The glass candidate window's two colours for a status-bar colour the user can
// choose; nothing for any other colour.
[[nodiscard]] std::optional<GlassPalette> glass_state_palette(std::uint32_t colour);

// The first unit that is not Unicode White_Space, or `last`.
[[nodiscard]] const char16_t* first_non_space(const char16_t* first, const char16_t* last);

// Every unit is White_Space; the empty text is blank.
[[nodiscard]] bool is_blank(std::u16string_view text);

}  // namespace Tesselink::Linux
