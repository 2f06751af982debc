/*
 * Merges a prepared skin with a preference snapshot into one plain configuration, and turns such a
 * configuration into a digest. The resolver reads the initial preferences, builds one key lookup
 * for each of three groups, and lets resolve_legacy_candidate_keys settle the candidate values
 * before the remaining fields are copied out. The digest side writes the fields in a fixed order
 * as delimited text and hashes that. No state is kept between calls.
 */
#include "skin/native_skin_configuration.h"

#include <locale>
#include <sstream>
#include <stdexcept>

#include "common/host_key_settings.h"
#include "common/ini_binding_preferences.h"
#include "common/ini_variant.h"
#include "common/sha256.h"
#include "common/utf8.h"
#include "skin/prepared_native_skin.h"

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kPlainGroup = "Skin/";
constexpr std::string_view kStateItemInfoKey = "Skin/StateItemInfo";
constexpr std::string_view kStatWndLayoutKey = "StatWndLayout";
constexpr std::string_view kFixTopKey = "Base/EnableFixTop";
constexpr std::string_view kStatusTypeKey = "Base/StatusType";

SkinKeyLookup group_lookup(const Storage::PreferenceSnapshot& preferences, std::string group) {
    // The group name is owned by the closure but the snapshot is only referenced, so a lookup must
    // not outlive the snapshot it was made from.
    return [&preferences, group = std::move(group)](std::string_view key) {
        std::string full = group;
        full.append(key);
        return read_preference_entry(preferences, full);
    };
}

std::string replace_group(std::u16string_view upper_guid) {
    return std::string(kSkinReplaceGroup) + Storage::encode_utf8(upper_guid) + "/";
}

// A key for some other skin counts too: only the shared prefix is compared, not the guid after it.
bool has_replace_keys(const Storage::PreferenceSnapshot& preferences) {
    const std::string_view prefix = kSkinReplaceGroup;
    for (const auto& key : preferences.keys()) {
        if (key.size() >= prefix.size() && std::string_view(key).substr(0, prefix.size()) == prefix)
            return true;
    }
    return false;
}

// "Skin/StateItemInfo" overrides the mask only with a plain non-negative number.
std::int32_t status_items(const PreparedNativeSkin& skin,
                          const Storage::PreferenceSnapshot& preferences) {
    // The mask falls through three levels: the built-in default, then the skin's own default, then
    // the user's number. 0x607 has bits 0, 1, 2, 9 and 10 set. A user value of 0 is accepted and
    // clears the mask, while a list, a value of several parts or a negative number leaves the
    // skin's choice standing.
    std::int32_t items = kDefaultStatusItems;
    if (skin.toolbar_customization.default_items)
        items = static_cast<std::int32_t>(*skin.toolbar_customization.default_items);
    const Storage::IniValue* value = preferences.find(kStateItemInfoKey);
    if (value == nullptr || value->list || value->parts.size() != 1) return items;
    const auto scalar = Storage::decode_preference_text(value->parts.front());
    if (scalar && scalar->integer_valid && scalar->integer >= 0) return scalar->integer;
    return items;
}

// `missing` is the answer only when the key is absent; an entry that holds a different number
// gives false whatever `missing` says.
bool entry_is(const std::optional<PreferenceEntry>& entry, std::int32_t number, bool missing) {
    return entry ? entry->number == number : missing;
}

// The length in front and the numeric units keep neighbouring strings apart whatever characters
// they hold: u"ab" is written as "2:97,98,;".
void write_units(std::ostringstream& out, std::u16string_view text) {
    out << text.size() << ':';
    for (const char16_t unit : text) out << static_cast<unsigned>(unit) << ',';
    out << ';';
}

}  // namespace

std::optional<NativeSkinConfiguration> resolve_native_skin_configuration(
    const PreparedNativeSkin& skin, const Storage::PreferenceSnapshot& preferences,
    std::optional<std::string_view> guid) {
    if (!preferences.valid()) return std::nullopt;
    std::optional<NativeSkinPreferences> initial = native_skin_preferences(preferences);
    std::optional<std::u16string> chosen = preferred_skin_guid(preferences);
    if (!initial || !chosen) return std::nullopt;
    const std::u16string preferred = std::move(*chosen);
    // A guid that is present but empty still counts as given and does not fall back to the
    // preferred skin. The normalised forms below serve the group names and the comparison, while
    // this one keeps its spelling for requested_guid.
    const std::u16string requested =
        guid ? trim_unicode_space(Storage::decode_utf8_lossy(*guid, true)) : preferred;
    const std::u16string upper_requested = normalise_skin_guid(requested);
    const std::u16string upper_preferred = normalise_skin_guid(preferred);

    SkinReplaceLookups lookups;
    lookups.requested = group_lookup(preferences, replace_group(upper_requested));
    lookups.preferred = group_lookup(preferences, replace_group(upper_preferred));
    lookups.plain = group_lookup(preferences, std::string(kPlainGroup));
    lookups.guid_given = guid.has_value();
    // Compared in normalised form, so a guid that differs from the preferred one only in ways
    // normalisation removes is not treated as another skin.
    lookups.guid_differs = guid.has_value() && upper_requested != upper_preferred;
    lookups.has_replace_keys = has_replace_keys(preferences);

    // The kind comes from the preferences and may lie outside the skin's table, so it is
    // range-checked before it indexes; an unknown kind gets a default style.
    const std::int32_t kind = initial->window_kind;
    const bool known_kind = kind >= 0 && kind < static_cast<std::int32_t>(kCandidateLayoutKinds);
    const LegacyCandidateStyle style = known_kind
                                           ? skin.candidate_settings[static_cast<std::size_t>(kind)]
                                           : LegacyCandidateStyle{};
    NativeSkinPreferences prefs =
        resolve_legacy_candidate_keys(std::move(*initial), style, lookups, kDefaultSkinFont);

    NativeSkinConfiguration configuration;
    const Storage::IniBindingPreferences bindings(&preferences, &preferences, true);
    configuration.shortcuts = fill_hotkey_table(read_host_key_settings(bindings));
    configuration.fix_top = entry_is(read_preference_entry(preferences, kFixTopKey), 1, true);
    configuration.status_type =
        entry_is(read_preference_entry(preferences, kStatusTypeKey), 1, true);
    configuration.requested_guid = Storage::encode_utf8(requested);
    configuration.window_kind = prefs.window_kind;
    configuration.font_size = prefs.font_size;
    configuration.candidate_count = prefs.candidate_count;
    // The kind is taken again from the resolved preferences, since the legacy keys may have
    // changed it. Outside the table the layout override stays {0, 0}.
    const std::int32_t final_kind = prefs.window_kind;
    if (final_kind >= 0 && final_kind < static_cast<std::int32_t>(kCandidateLayoutKinds))
        configuration.layout_override = skin.record_words[static_cast<std::size_t>(final_kind)];
    configuration.status_items = status_items(skin, preferences);
    configuration.status_horizontal = entry_is(lookups.plain(kStatWndLayoutKey), 0, true);
    // Zero means no colour was chosen and leaves status_colour empty. Bits above the low 24 are
    // dropped: 0x01FF8000 becomes 0xFF8000.
    if (prefs.state_item_colour != 0)
        configuration.status_colour = prefs.state_item_colour & 0xFFFFFF;
    // The move comes last because the lines above still read from prefs.
    configuration.preferences = std::move(prefs);
    return configuration;
}

std::string configuration_digest_text(const NativeSkinConfiguration& configuration,
                                      std::uint64_t stamp) {
    // A configuration made by hand may carry no preferences; the initial ones
    // stand in, which is what every resolved configuration starts from.
    const NativeSkinPreferences initial;
    const NativeSkinPreferences& p =
        configuration.preferences ? *configuration.preferences : initial;
    std::ostringstream out;
    // The global locale could put grouping separators into numbers, such as 1,000 for 1000, and
    // the same configuration would then hash differently.
    out.imbue(std::locale::classic());
    // The separator keeps neighbouring values apart: 1 and 23 give "1;23;", 12 and 3 give "12;3;".
    const auto item = [&out](auto value) { out << value << ';'; };
    // The order is part of the digest, so moving, adding or removing a value changes the digest of
    // every configuration. Widening to one type also makes small integer types print as numbers
    // rather than characters.
    for (const std::int64_t value : {std::int64_t{p.candidate_count},
                                     std::int64_t{p.window_kind},
                                     std::int64_t{p.vertical},
                                     std::int64_t{p.split_enabled},
                                     std::int64_t{p.split_style},
                                     std::int64_t{p.state_item_colour},
                                     std::int64_t{p.window_width},
                                     std::int64_t{p.window_height},
                                     std::int64_t{p.composition_height},
                                     std::int64_t{p.font_size},
                                     std::int64_t{p.preedit_colour},
                                     std::int64_t{p.cursor_colour},
                                     std::int64_t{p.divider_colour},
                                     std::int64_t{p.selected_colour},
                                     std::int64_t{p.unselected_colour},
                                     std::int64_t{p.selected_background_colour},
                                     std::int64_t{p.show_selected_background},
                                     std::int64_t{p.show_divider_line},
                                     std::int64_t{p.border_radius},
                                     std::int64_t{p.glass_motion ? 1 : 0},
                                     std::int64_t{configuration.font_size},
                                     std::int64_t{configuration.candidate_count},
                                     std::int64_t{configuration.candidate_layout_flags[0] ? 1 : 0},
                                     std::int64_t{configuration.candidate_layout_flags[1] ? 1 : 0},
                                     std::int64_t{configuration.status_items},
                                     std::int64_t{configuration.status_horizontal ? 1 : 0},
                                     std::int64_t{configuration.layout_override.first},
                                     std::int64_t{configuration.layout_override.second},
                                     std::int64_t{configuration.fix_top ? 1 : 0},
                                     std::int64_t{configuration.status_type ? 1 : 0}}) {
        item(value);
    }
    // Presence is written apart from the value, so an unset colour ("0;0;") differs from black
    // ("1;0;").
    item(configuration.status_colour ? 1 : 0);
    item(static_cast<std::uint32_t>(configuration.status_colour.value_or(0)));
    item(stamp);
    for (const auto& shortcut : configuration.shortcuts) {
        item(shortcut.enabled ? 1 : 0);
        item(shortcut.modifiers);
        item(shortcut.key);
    }
    write_units(out, p.font_cn);
    write_units(out, p.font_en);
    return std::move(out).str();
}

std::string configuration_digest(const NativeSkinConfiguration& configuration,
                                 std::uint64_t stamp) {
    // A result of any length other than 64 is taken as a failed hash and thrown, so callers do not
    // get a partial or empty digest to compare.
    std::string digest = sha256_hex(configuration_digest_text(configuration, stamp));
    if (digest.size() != 64) throw std::runtime_error(kSkinSha256Unavailable);
    return digest;
}

}  // namespace Tesselink::Linux
