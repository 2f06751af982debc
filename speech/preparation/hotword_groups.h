#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/ini_variant.h"

// Hotword groups: the two built-in vocabularies and the user's groups stored as JSON
// texts in the preferences, merged into the ordered list hotword selection reads.
namespace Tesselink::Asr {

class PreparationUnicode;

struct BuiltinHotwordGroup {
    std::u16string id;
    std::string name;  // UTF-8 display name
    std::vector<std::u16string> words;
};

// The constant built-in table: "builtin-development", then "builtin-ai".
[[nodiscard]] const std::vector<BuiltinHotwordGroup>& builtin_hotword_groups();

// The pieces between "|" characters, empty pieces included.
[[nodiscard]] std::vector<std::u16string> split_vocabulary(std::u16string_view text);

// One user group as stored under "SpeechHotwords/Groups/<key>".
struct StoredHotwordGroup {
    std::u16string key;
    std::u16string id;
    std::u16string name;
    std::optional<bool> enabled;
    std::optional<std::u16string> scope;
    std::optional<std::vector<std::u16string>> apps;
    bool words_customized = false;
    std::vector<std::u16string> words;

    bool operator==(const StoredHotwordGroup&) const = default;
};

// A text that is no JSON object gives a record with the key alone.
[[nodiscard]] StoredHotwordGroup read_hotword_group(std::u16string key, std::string_view utf8);

// 1 to 64 ASCII letters, digits and "-", one trailing line feed disregarded.
[[nodiscard]] bool valid_group_key(std::u16string_view key);

struct HotwordWordList {
    // 0 ok, 1 a control or format character, 2 a word over 64 units, 3 over 500 words.
    std::int32_t status = 0;
    std::vector<std::u16string> words;  // meaningful with status 0

    bool operator==(const HotwordWordList&) const = default;
};

using ControlOrFormatPredicate = std::function<bool(char16_t)>;

// NFC, collapsed white space, blank words skipped and duplicates by case folding
// dropped. Throws std::invalid_argument when `is_control_or_format` is empty.
[[nodiscard]] HotwordWordList normalize_hotword_words(
    const std::vector<std::u16string>& words, const PreparationUnicode& unicode,
    const ControlOrFormatPredicate& is_control_or_format);

struct HotwordGroup {
    bool enabled = false;
    bool provided = false;  // built-in or cloud; selection takes the user's groups first
    std::u16string scope;   // "global" or "apps"
    std::vector<std::u16string> apps;
    std::vector<std::u16string> words;

    bool operator==(const HotwordGroup&) const = default;
};

struct ResolvedHotwordGroup {
    std::int64_t user_index = -1;
    std::uint64_t builtin_index = 0;  // meaningful when builtin
    bool builtin = false;
    HotwordGroup group;
    bool words_customized = false;

    bool operator==(const ResolvedHotwordGroup&) const = default;
};

inline constexpr std::size_t kMaxHotwordGroups = 64;

// The built-in groups with their stored overrides, then the valid user groups in the
// order given, at most 64 entries in all. Invalid user groups are skipped silently.
[[nodiscard]] std::vector<ResolvedHotwordGroup> resolve_hotword_groups(
    const std::vector<StoredHotwordGroup>& stored_groups, const PreparationUnicode& unicode,
    const ControlOrFormatPredicate& is_control_or_format);

// A JSON value (hex-form strings) as a preference value: strings, booleans and numbers
// as their variants (an integral floating number as an integer), an array as a list of
// its elements' texts, anything else the empty variant.
[[nodiscard]] Storage::IniVariant ini_variant_from_json(const nlohmann::json& value);
// The same for scalars; arrays, objects and null give the empty variant.
[[nodiscard]] Storage::IniVariant ini_variant_from_json_scalar(const nlohmann::json& value);

}  // namespace Tesselink::Asr
