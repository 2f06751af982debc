/*
 * Wraps the engine's dictionary file manager and the root check: ManagerUse makes a manager,
 * open_dictionary_file initializes it and opens one file, and ManagerUse's destructor hands it to
 * close_dictionary_file.
 */
#include "dictionary/user_dictionary_types.h"

#include <system_error>

#include "dictionary/dictionary_file_primitives.h"
#include "platform/zyengine/zy_engine.h"

namespace Tesselink::Linux::UserDictionary {

bool within_root(const std::filesystem::path& root, const std::filesystem::path& path) {
    if (root.empty() || !root.is_absolute()) {
        return false;
    }
    try {
        // A path whose check fails with a file-system error counts as outside the root.
        return path_is_within(root, path);
    } catch (const std::filesystem::filesystem_error&) {
        return false;
    }
}

bool open_dictionary_file(ZY_W::ZYDictFileMgr& manager, const std::string& path, std::int32_t type,
                          bool writable) {
    if (!manager.Initialize()) {
        return false;
    }
    ZY_W::ZYDictFileInfo info;
    info.path = path;
    info.type = type;
    info.writable = writable ? 1 : 0;
    return manager.OpenDict(info);
}

ManagerUse::ManagerUse() : manager(std::make_unique<ZY_W::ZYDictFileMgr>()) {}

// Runs after a failed open too, so a holder of ManagerUse needs no close of its own.
ManagerUse::~ManagerUse() {
    close_dictionary_file(std::move(manager));
}

void close_dictionary_file(std::unique_ptr<ZY_W::ZYDictFileMgr> manager) {
    if (!manager) {
        return;
    }
    manager->CloseDict();
    manager->Terminate();
    manager.reset();
}

}  // namespace Tesselink::Linux::UserDictionary
