/*
 * Chooses the wubi dictionary files for the engine, as a list with the base first and the user
 * dictionary second. Start-up and mode change pick the base from the same candidates by different
 * tests. The prepare step then takes such a list, empties it, and refills it with both entries
 * once a user dictionary has been found usable or built. Size is the only test of a usable user
 * dictionary: not empty, and not equal to the base's.
 */
#include "engine/wubi_dictionaries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "common/atomic_file.h"
#include "common/lock_file.h"
#include "platform/zyengine/zy_engine.h"

namespace Tesselink::input_engine {
namespace {

namespace fs = std::filesystem;

fs::path user_dictionary(const fs::path& data_root) {
    return data_root / Dictionaries::kWubiDictionaryFolder / Dictionaries::kWubiUserFile;
}

// Follows a final symbolic link, unlike regular_size, and accepts an empty file.
bool is_regular_followed(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Size of a regular file, the final link not followed; 0 for anything else.
std::uint64_t regular_size(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// Builds a fresh user dictionary beside `user` and moves it over `user`.
bool build_user_dictionary(const fs::path& user, std::uint64_t base_size,
                           const std::function<bool(const std::string&)>& build) {
    // Calling an empty std::function would throw, so it counts as a failed build instead.
    if (!build) return false;
    Storage::PublishOptions options;
    options.mode = 0600;
    return Storage::publish_built_file(
               user.string(),
               [&](const std::string& temporary) {
                   if (!build(temporary)) return false;
                   // An empty file, or one the size of the
                   // base, was not derived from it.
                   const std::uint64_t size = regular_size(temporary);
                   return size > 0 && size != base_size;
               },
               options)
        .ok();
}

}  // namespace

WubiDictionaryList startup_wubi_dictionaries(const fs::path& dictionary_directory,
                                             const fs::path& executable_directory,
                                             const fs::path& data_root) {
    WubiDictionaryList list;
    for (const fs::path& base :
         Dictionaries::wubi_base_candidates(dictionary_directory, executable_directory)) {
        if (!is_regular_followed(base)) continue;
        list.push_back({base.string(), kWubiBaseDictionary});
        break;
    }
    // Without a base the user dictionary is not listed either, so a one-entry list always holds a
    // base.
    if (list.empty()) return list;
    const fs::path user = user_dictionary(data_root);
    if (is_regular_followed(user)) list.push_back({user.string(), kWubiUserDictionary});
    return list;
}

WubiDictionaryList mode_wubi_base_dictionary(const fs::path& dictionary_directory,
                                             const fs::path& executable_directory) {
    for (const fs::path& base :
         Dictionaries::wubi_base_candidates(dictionary_directory, executable_directory)) {
        // A linked or empty candidate is passed over here, so this can settle on a later candidate
        // than start-up does.
        if (regular_size(base) > 0) return {{base.string(), kWubiBaseDictionary}};
    }
    return {};
}

void prepare_wubi_user_dictionary(WubiDictionaryList& list, const fs::path& data_root) {
    // Built unsynced at the temporary: its publication syncs it once.
    prepare_wubi_user_dictionary(list, data_root, [](const std::string& temporary) {
        return ZY_W::ZYDictFileMgr::BuildWubiUserDict(temporary, false);
    });
}

void prepare_wubi_user_dictionary(WubiDictionaryList& list, const fs::path& data_root,
                                  const std::function<bool(const std::string&)>& build) {
    if (list.empty()) return;
    // Copied, not referenced, because the clear below destroys the entries. From that clear on,
    // each early return leaves the list empty.
    const Linux::UserDictionaryMappingEntry base = list.front();
    // A two-entry list keeps its own user path; otherwise the path under the data root is used.
    const fs::path user = list.size() == 2 ? fs::path(list[1].path) : user_dictionary(data_root);
    list.clear();
    const std::uint64_t base_size = regular_size(base.path);
    if (base_size == 0) return;

    std::error_code error;
    fs::create_directories(user.parent_path(), error);
    if (error) return;
    Linux::LockFile lock;
    // The lock object lives until the function returns, so the check of the existing file and the
    // build both happen under it.
    if (!lock.try_acquire((user.parent_path() / "wbuser.lock").string())) return;

    struct stat st {};
    if (::lstat(user.c_str(), &st) == 0) {
        // A link, a directory or another user's file is left as it stands and never built over.
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // With a base of 5000 bytes, a user file of 7000 is reused as it is, while one of 0 or
        // 5000 falls through to a rebuild.
        if (size > 0 && size != base_size) {
            list = {base, {user.string(), kWubiUserDictionary}};
            return;
        }
    } else if (errno != ENOENT) {
        // Only a missing file leads on to a build. After another error, such as EACCES, it is
        // unknown what lies at the path.
        return;
    }
    if (build_user_dictionary(user, base_size, build))
        list = {base, {user.string(), kWubiUserDictionary}};
}

}  // namespace Tesselink::input_engine
