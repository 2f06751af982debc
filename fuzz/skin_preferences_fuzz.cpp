// Preferences files through the legacy candidate-window readers: the user's
// record, then the replacement keys of a fixed pair of skins over a fixed style.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/ini_document.h"
#include "skin/legacy_candidate_keys.h"

namespace {

using namespace Tesselink;

void check(bool condition) {
    if (!condition) std::abort();
}

// Holds for the record read from the file and for the one resolved with skin keys, so a skin
// cannot push a value out of range.
void check_ranges(const Linux::NativeSkinPreferences& p) {
    check(p.candidate_count >= 3 && p.candidate_count <= 9);
    check(p.window_kind >= 0 && p.window_kind <= 5);
    // Odd kinds are vertical: 3 % 2 gives 1, and 4 % 2 gives 0.
    check(p.vertical == (p.window_kind % 2));
    check(p.split_enabled >= 0 && p.split_enabled <= 1);
    check(p.split_style >= 0 && p.split_style <= 2);
    check(p.font_size >= 0 && p.font_size <= 48);
    check(p.window_width == 356);
    // The upper bound is 26 * 9 + 73 = 307, where 9 equals the largest candidate count accepted
    // above.
    check(p.window_height >= 49 && p.window_height <= 26 * 9 + 73);
    check(p.composition_height == 0 || p.composition_height == 28 || p.composition_height == 38);
}

// The lookup owns its prefix but only refers to the snapshot, so the snapshot must outlive it.
// With the prefix "Skin/", a key "a" is read as "Skin/a".
Linux::SkinKeyLookup prefixed(const Storage::PreferenceSnapshot& snapshot, std::string prefix) {
    return [&snapshot, prefix = std::move(prefix)](std::string_view key) {
        return Linux::read_preference_entry(snapshot, prefix + std::string(key));
    };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Storage::IniDocument snapshot(text, Storage::IniUtf8Mode::replace);
    const auto preferences = Linux::native_skin_preferences(snapshot);
    // Preferences exist exactly when the document is valid. An invalid one ends the run just
    // below, so the later steps work on a valid document only.
    check(preferences.has_value() == snapshot.valid());
    if (!preferences) return 0;
    check_ranges(*preferences);

    bool has_replace_keys = false;
    // A replacement key of any skin counts, not just of the two whose prefixes are looked up
    // below.
    for (const auto& key : snapshot.keys()) {
        if (key.starts_with("SkinReplace/")) has_replace_keys = true;
    }
    const auto guid = Linux::preferred_skin_guid(snapshot);
    check(guid.has_value());
    (void)Linux::normalise_skin_guid(*guid);

    Linux::LegacyCandidateStyle style;
    style.font_size = 400;  // skins may give sizes the record must still clamp
    style.font_cn = u"SimSun";
    // Both flag values run on the same input, since the colour rule at the end of the loop applies
    // only when it is true.
    for (const bool differs : {false, true}) {
        const Linux::SkinReplaceLookups lookups{
            prefixed(snapshot, "SkinReplace/0A1B2C3D4E5F60718293A4B5C6D7E8F9/"),
            prefixed(snapshot, "SkinReplace/DEFAULT/"),
            prefixed(snapshot, "Skin/"),
            has_replace_keys,
            true,
            differs};
        const auto resolved =
            Linux::resolve_legacy_candidate_keys(*preferences, style, lookups, u"Fallback");
        check_ranges(resolved);
        // Replacement keys may alter sizes, but the candidate count and window kind must stay
        // those of the user's record.
        check(resolved.candidate_count == preferences->candidate_count);
        check(resolved.window_kind == preferences->window_kind);
        if (differs) check(resolved.state_item_colour == 0);
    }
    return 0;
}
