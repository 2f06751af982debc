#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/dictionary_catalogue.h"
#include "engine/native_dictionary_records.h"

namespace Tesselink::input_engine {

using WubiDictionaryList = std::vector<Linux::UserDictionaryMappingEntry>;

inline constexpr std::uint32_t kWubiBaseDictionary =
    Dictionaries::kind_value(Dictionaries::DictionaryKind::wubi_base);
inline constexpr std::uint32_t kWubiUserDictionary =
    Dictionaries::kind_value(Dictionaries::DictionaryKind::wubi_user);

// The wubi dictionaries at start-up: the first of Dictionaries::wubi_base_candidates
// that is a regular file; then "dict/wubi/wbuser.lexon" of the data root when that
// is a regular file.
[[nodiscard]] WubiDictionaryList startup_wubi_dictionaries(
    const std::filesystem::path& dictionary_directory,
    const std::filesystem::path& executable_directory, const std::filesystem::path& data_root);

// The wubi base dictionary for a mode change: the first of the same two
// candidates that is a non-empty regular file (a final symbolic link is not
// followed); empty when there is none.
[[nodiscard]] WubiDictionaryList mode_wubi_base_dictionary(
    const std::filesystem::path& dictionary_directory,
    const std::filesystem::path& executable_directory);

// Makes `list` {base, user} with a usable user dictionary, building and
// installing one atomically (under "wbuser.lock") when there is none; every
// failure leaves `list` empty, without a message. `build` writes a user
// dictionary at the given path; without it, the engine's dictionary manager does.
void prepare_wubi_user_dictionary(WubiDictionaryList& list, const std::filesystem::path& data_root,
                                  const std::function<bool(const std::string&)>& build);
void prepare_wubi_user_dictionary(WubiDictionaryList& list, const std::filesystem::path& data_root);

}  // namespace Tesselink::input_engine
