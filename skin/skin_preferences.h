#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/ini_variant.h"
#include "common/preference_snapshot.h"
#include "common/unicode_space.h"

// Small pure readers the skin code puts on top of the user's preferences. They
// keep no state and only read the snapshot, so any thread may call them.
namespace Tesselink::Linux {

// One preference part read as text, integer and flag.
using PreferenceScalar = Storage::IniScalar;

// A key that is present. `number` is the scalar's integer even when the value
// was not a well-formed number; an unreadable value is number 0 and no text.
struct PreferenceEntry {
    std::int32_t number = 0;
    std::u16string text;
    bool operator==(const PreferenceEntry&) const = default;
};

// Answers a key without its group ("CandMaxNum"); the lookup adds the group.
// Empty when the key is not in the preferences.
using SkinKeyLookup = std::function<std::optional<PreferenceEntry>(std::string_view)>;

// The candidate-window settings the user made outside any particular skin.
struct NativeSkinPreferences {
    std::int32_t candidate_count = 5;
    std::int32_t window_kind =
        0;  // 0, 2 horizontal; 1, 3 vertical; 2, 3 split; 4, 5 no composition
    std::int32_t vertical = 0;
    std::int32_t split_enabled = 0;
    std::int32_t split_style = 0;
    std::int32_t state_item_colour = 0;  // ARGB, 0 for none
    bool defaults_applied = true;
    bool show_feature_entry = true;
    bool skin_selected_background = false;  // the colour below came from the skin
    bool skin_border_radius = false;
    std::int32_t window_width = 356;
    std::int32_t window_height = 94;
    std::int32_t composition_height = 28;
    std::int32_t font_size = 0;  // 0..48, 0 not set
    std::int32_t preedit_colour = 0;
    std::int32_t cursor_colour = 0;
    std::int32_t divider_colour = 0;
    std::int32_t selected_colour = 0;
    std::int32_t unselected_colour = 0;
    std::int32_t selected_background_colour = 0;
    std::int32_t show_selected_background = -1;  // -1 not set
    std::int32_t show_divider_line = -1;
    std::int32_t border_radius = -1;
    bool glass_motion = false;
    std::u16string font_cn = u"微软雅黑";
    std::u16string font_en = u"Arial";

    bool operator==(const NativeSkinPreferences&) const = default;
};

// The value of `key` ("Group/Name"): empty when missing; number 0 and no text
// when it is a list, has several parts or does not decode.
[[nodiscard]] std::optional<PreferenceEntry> read_preference_entry(
    const Storage::PreferenceSnapshot& snapshot, std::string_view key);

// Drops White_Space from both ends; nothing inside is touched.
using Tesselink::Asr::trim_unicode_space;

// The form skin GUIDs are compared in: "Default" for the empty text, else the
// text upper-cased in the root locale; an ICU failure gives the empty text.
[[nodiscard]] std::u16string normalise_skin_guid(std::u16string_view text);

// The skin the user chose ("Skin/SkinGUID"), trimmed, case kept; empty when the
// key is missing. Nothing when the snapshot is not valid.
[[nodiscard]] std::optional<std::u16string> preferred_skin_guid(
    const Storage::PreferenceSnapshot& snapshot);

}  // namespace Tesselink::Linux
