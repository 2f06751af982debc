/*
 * Reads single preferences out of a snapshot and brings skin GUIDs into the form they are compared
 * in. preferred_skin_guid looks its key up through read_preference_entry and keeps the user's own
 * case, so code that compares GUIDs must pass the result through normalise_skin_guid, which is
 * also where an empty choice becomes "Default".
 */
#include "skin/skin_preferences.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <limits>

namespace Tesselink::Linux {

std::optional<PreferenceEntry> read_preference_entry(const Storage::PreferenceSnapshot& snapshot,
                                                     std::string_view key) {
    const Storage::IniValue* value = snapshot.find(key);
    if (value == nullptr) return std::nullopt;
    // Present but unreadable still counts as present: callers treat it as 0.
    if (value->list || value->parts.size() != 1) return PreferenceEntry{};
    auto scalar = Storage::decode_preference_text(value->parts.front());
    if (!scalar) return PreferenceEntry{};
    return PreferenceEntry{scalar->integer, std::move(scalar->text)};
}

std::u16string normalise_skin_guid(std::u16string_view text) {
    if (text.empty()) return u"Default";
    // ICU counts lengths in int32_t. Stopping at a quarter of its maximum keeps the cast below
    // exact and leaves room for text that grows, as "ß" becomes "SS".
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) return {};
    const auto* source = reinterpret_cast<const UChar*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    UErrorCode status = U_ZERO_ERROR;
    // A null target with capacity 0 only measures, so U_BUFFER_OVERFLOW_ERROR is the normal answer
    // here and not a failure.
    const int32_t needed = u_strToUpper(nullptr, 0, source, length, "", &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
    std::u16string upper(static_cast<std::size_t>(needed), u'\0');
    status = U_ZERO_ERROR;
    const int32_t written =
        u_strToUpper(reinterpret_cast<UChar*>(upper.data()), needed, source, length, "", &status);
    if (U_FAILURE(status) || written != needed) return {};
    return upper;
}

std::optional<std::u16string> preferred_skin_guid(const Storage::PreferenceSnapshot& snapshot) {
    if (!snapshot.valid()) return std::nullopt;
    const auto entry = read_preference_entry(snapshot, "Skin/SkinGUID");
    return trim_unicode_space(entry ? std::u16string_view(entry->text) : std::u16string_view());
}

}  // namespace Tesselink::Linux
