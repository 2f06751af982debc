#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/zyengine/zy_engine.h"

namespace Tesselink::input_engine {

inline constexpr std::uint32_t kWubiBaseDictionary = 0xC000001;
inline constexpr std::uint32_t kWubiUserDictionary = 0xC000003;

// The wubi dictionaries at start-up: "wbbase.lexon" of the dictionary directory,
// else "dict/wbbase.lexon" beside the executable, when it is a regular file;
// then "dict/wubi/wbuser.lexon" of the data root when that is a regular file.
[[nodiscard]] std::vector<ZY_W::ZYDictInfo> startup_wubi_dictionaries(
    const std::filesystem::path& dictionary_directory,
    const std::filesystem::path& executable_directory, const std::filesystem::path& data_root);

// The wubi base dictionary for a mode change: the first of the same two
// candidates that is a non-empty regular file (a final symbolic link is not
// followed); empty when there is none.
[[nodiscard]] std::vector<ZY_W::ZYDictInfo> mode_wubi_base_dictionary(
    const std::filesystem::path& dictionary_directory,
    const std::filesystem::path& executable_directory);

// Makes `list` {base, user} with a usable user dictionary, building and
// installing one atomically (under "wbuser.lock") when there is none; every
// failure leaves `list` empty, without a message. `build` writes a user
// dictionary at the given path, as the engine's dictionary manager does.
void prepare_wubi_user_dictionary(
    std::vector<ZY_W::ZYDictInfo>& list, const std::filesystem::path& data_root,
    const std::function<bool(const std::string&)>& build = ZY_W::ZYDictFileMgr::BuildWubiUserDict);

}  // namespace Tesselink::input_engine
