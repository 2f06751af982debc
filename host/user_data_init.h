#pragma once

#include <filesystem>
#include <string>

#include "host/user_data_files.h"

namespace Tesselink::Linux {

struct UserDataInitResult {
    bool ok = false;    // every step completed
    std::string error;  // empty when ok, else the message of the failure
};

// Prepares the data root of a graphical session before the engine starts: lays
// out its directories, carries over data of the older layouts (capitalised
// directory names, the "Tesselink" install folder, the program's
// "data/learning"), then under a second lock merges a legacy pinyin user
// dictionary and seeds "dict/Engine" from the installation. Every step leaves
// a marker and is skipped once marked, so a later start writes nothing; a step
// that was killed runs again and finishes. Runs on the calling thread, waits
// up to 5 s for each of the two lock files, and never throws.
//
// install_root is the directory of the host executable, data_root the
// directory two levels above the host's INI file; both must be absolute.
[[nodiscard]] UserDataInitResult initialize_user_data(const std::filesystem::path& install_root,
                                                      const std::filesystem::path& data_root);

// The same with the given ports instead of UserData::default_ports().
[[nodiscard]] UserDataInitResult initialize_user_data(const std::filesystem::path& install_root,
                                                      const std::filesystem::path& data_root,
                                                      UserData::Ports ports);

namespace UserData {

struct LegacyInstall {
    std::filesystem::path root;
    std::string label;  // "legacy-install-tesselink" or "legacy-flat-install-tesselink"
};

// Where an older installation kept its data: "Tesselink" beside the
// "runtimes" directory (any ASCII case) that holds install_root, else
// "Tesselink" inside install_root.
[[nodiscard]] LegacyInstall legacy_install(const std::filesystem::path& install_root);

}  // namespace UserData
}  // namespace Tesselink::Linux
