#pragma once

#include <filesystem>
#include <string>

#include "host/user_data_files.h"

namespace Tesselink::Storage {
class PreferenceSnapshot;
}

namespace Tesselink::Linux::UserData {

// The legacy pinyin file the user named under "Dict/PinyinUser": the last path
// component of a single text value, "\" read as "/", ASCII lower-cased. Empty
// when the entry is missing, a list, or not text.
[[nodiscard]] std::string configured_legacy_name(const Storage::PreferenceSnapshot& preferences);

// Merges an older installation's "dict/Tesselink-pyuser*.lexon" into a copy of
// the installed base "pyuser.lexon" and places the result at
// "dict/Engine/pyuser.lexon" when nothing stands there yet, then writes the
// marker "dict/.legacy-pyuser-v1". Legacy files are never changed; the work is
// done on copies in a private staging directory that is always removed. An
// entry in both dictionaries keeps the larger of its two values.
//
// When the legacy files cannot be merged without guessing (several differing
// versions and none named in the configuration, a file over the size limit, or
// a target that is not a regular file), one line naming the file goes to
// Ports::report and the start goes on without the merge; it is tried again at
// the next start while no target exists. Other failures throw
// std::runtime_error.
void legacy_pinyin(Files& files, const std::filesystem::path& data_root,
                   const std::filesystem::path& installed_dictionaries);

}  // namespace Tesselink::Linux::UserData
