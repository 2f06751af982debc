#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/preference_snapshot.h"

// The speech settings of the group "Speech" in the host's preference file, read into
// one typed record, and the preference readers the preparation capture shares.
// Pure functions over a snapshot; they never write preferences.
namespace Tesselink::Linux::Asr {

struct NativeSpeechPreferences {
    std::int32_t language_index = 0;         // of `language` among the accepted ids
    std::u16string language;                 // the accepted id used
    std::u16string requested_language;       // what the preferences ask for
    std::u16string offline_model_directory;  // empty: the default model
    std::u16string microphone_id;
    std::u16string microphone_name;
    std::int32_t recognition_mode = 0;  // 0, 1 or 2
    std::int32_t delivery_mode = 0;     // 0 or 1
    std::int32_t punctuation_mode = 0;  // 0, 1, 3 or 4
    bool non_voice_context_enabled = false;
    bool input_scene_sources_enabled = false;
    bool input_scene_content_enabled = false;
    std::vector<std::u16string> input_scene_apps;
    std::vector<std::u16string> input_scene_scope_ids;

    bool operator==(const NativeSpeechPreferences&) const = default;
};

inline constexpr std::string_view kInvalidSnapshotError = "$snapshot";

struct NativeSpeechPreferencesResult {
    NativeSpeechPreferences preferences;  // all zero or empty unless ok
    bool ok = false;
    // Empty when ok; "$snapshot" for an invalid document; else the first key, in
    // reading order, whose value cannot be read.
    std::string error;
};

// One decoded preference value as the typed readers see it.
struct PreferenceText {
    std::u16string text;
    std::int32_t integer = 0;    // low 32 bits of the number, 0 when it is none
    bool boolean = false;        // false for "", "0" and "false" in any case
    bool integer_valid = false;  // the text is a signed decimal within 64 bits

    bool operator==(const PreferenceText&) const = default;
};

// Thrown by the readers for a value of a form they do not accept; `code` is
// "unsupported-preference".
struct Error {
    std::string code;
};

// Thrown by read_speech_preference for the key whose value cannot be read.
struct Invalid {
    std::string key;
};

inline constexpr std::string_view kUnsupportedPreference = "unsupported-preference";

// The fourteen speech settings; never throws for bad values.
[[nodiscard]] NativeSpeechPreferencesResult read_native_speech_preferences(
    const Storage::PreferenceSnapshot& snapshot);

// One key as read_typed_preference reads it, except that an absent key gives an empty
// text, `default_integer`, false and integer_valid true, and a value of an unsupported
// form throws Invalid with the key.
[[nodiscard]] PreferenceText read_speech_preference(const Storage::PreferenceSnapshot& snapshot,
                                                    std::string_view key,
                                                    std::int32_t default_integer);

// The value's UTF-8 text; "" when absent or an acceptable list. Throws Error otherwise
// when the value is not exactly one part that decodes.
[[nodiscard]] std::string read_text_preference(const Storage::PreferenceSnapshot& snapshot,
                                               std::string_view key);
// The value's texts: a list's parts in order, or the one part's string list. Nothing
// when absent or of a form it does not accept.
[[nodiscard]] std::optional<std::vector<std::u16string>> read_list_preference(
    const Storage::PreferenceSnapshot& snapshot, std::string_view key);
// Nothing when absent. Throws Error for a value of a form it does not accept.
[[nodiscard]] std::optional<PreferenceText> read_typed_preference(
    const Storage::PreferenceSnapshot& snapshot, std::string_view key);

}  // namespace Tesselink::Linux::Asr
