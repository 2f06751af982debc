#pragma once

// The built host in a folder of a test's own. The host's skin watch covers the
// folders beside its executable where it looks for skins and the folder each of them
// lies in, or the nearest one that exists: beside the built executable that is the
// build root itself, where other tests make and remove folders of their own, and each
// of those wakes the watch.

#include <filesystem>
#include <set>
#include <system_error>

#include "host/launch_options.h"

namespace Tesselink::Linux::Testing {

// Makes `folder` the home of a copy of the built `executable`: the executable
// hard-linked in (copied where no link can be made) and every other entry beside it
// linked to the build's, so that the host finds its dictionaries, data and helpers
// as it does there; but the folders that lead to its skins beside itself are the
// folder's own, with their entries linked in. The executable's path in `folder`;
// empty when it could not be made.
inline std::filesystem::path make_own_host_folder(const std::filesystem::path& executable,
                                                  const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return {};
    std::set<fs::path> skin_roots;
    LaunchOptions options;
    options.config_file = folder / "config" / "Tesselink-config.ini";
    for (const fs::path& directory :
         derive_host_paths(options, folder, options.config_file).skin_directories) {
        const fs::path relative = directory.lexically_relative(folder);
        if (!relative.empty() && *relative.begin() != "..") skin_roots.insert(*relative.begin());
    }
    for (const fs::directory_entry& entry :
         fs::directory_iterator(executable.parent_path(), error)) {
        const fs::path name = entry.path().filename();
        const fs::path own = folder / name;
        if (entry.path() == executable) {
            fs::create_hard_link(executable, own, error);
            if (error) {
                error.clear();
                fs::copy_file(executable, own, error);
            }
        } else if (skin_roots.contains(name) && entry.is_directory()) {
            fs::create_directory(own, error);
            for (const fs::directory_entry& inner : fs::directory_iterator(entry.path(), error)) {
                if (error) break;
                fs::create_symlink(inner.path(), own / inner.path().filename(), error);
                if (error) break;
            }
        } else {
            fs::create_symlink(entry.path(), own, error);
        }
        if (error) return {};
    }
    if (error) return {};
    return folder / executable.filename();
}

}  // namespace Tesselink::Linux::Testing
