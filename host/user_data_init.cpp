/*
 * Prepares the data root in two phases, each under its own lock file. initialize creates the
 * directories, takes the migration lock, sweeps leftover temporaries and copies older layouts in;
 * it then gives that lock up and, under the dictionary lock, cleans below "dict" and seeds the
 * engine dictionaries. One Files object carries the ports through these steps. The migration
 * markers are written after their copies and decide whether a later start repeats them. Failures
 * travel as exceptions up to initialize_user_data, which turns them into a result.
 */
#include "host/user_data_init.h"

#include <time.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "common/lock_file.h"
#include "host/engine_dictionary_seed.h"

namespace Tesselink::Linux {
namespace fs = std::filesystem;
using namespace UserData;

namespace {

// Relative to the data root. Creating "dict/Engine" also creates "dict", where the dictionary lock
// file is placed later.
constexpr std::array<std::string_view, 8> kLayout = {"config",   "db",   "dict/Engine", "dict/Cate",
                                                     "learning", "skin", "symbol",      "update"};

// One renamed directory: files go from legacy to current, and label becomes part of the marker's
// file name. Changing a label hides the old marker, so that directory would be copied again.
struct Migration {
    std::string_view legacy;
    std::string_view current;
    std::string_view label;
};
constexpr std::array<Migration, 7> kMigrations = {{
    {"Config", "config", "config"},
    {"Dict", "dict", "dictionary"},
    {"DB", "db", "database"},
    {"Learning", "learning", "learning"},
    {"Skin", "skin", "skin"},
    {"Symbol", "symbol", "symbol"},
    {"Update", "update", "update"},
}};

// The leading dots keep locks and markers out of list_regular_files, so no copy carries them into
// another root.
constexpr std::string_view kMigrationLock = ".migration-v1.lock";
constexpr std::string_view kInstallMarker = ".migration-v1.json";
constexpr std::string_view kDictionaryLock = "dict/.engine-dict.lock";
constexpr std::string_view kStagingPrefix = ".legacy-pyuser-";
constexpr std::int64_t kLockStaleMs = 30000;
// With a pause of 5 ms between tries, 5 s allow about 1000 tries for a lock.
constexpr auto kLockPatience = std::chrono::seconds(5);
constexpr auto kLockRetry = std::chrono::milliseconds(5);

// Touches only A to Z, so the result does not depend on the locale and the bytes of multi-byte
// UTF-8 characters stay as they are.
std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// An embedded NUL is refused because system calls taking a C string would end the path there and
// work on a different directory. An empty path fails the first test.
bool usable_root(const fs::path& root) {
    return root.has_root_directory() && root.native().find('\0') == std::string::npos;
}

// The row labelled "dictionary" gives ".migration-v2-dictionary-directory.json" in the data root.
fs::path directory_marker(const fs::path& data_root, const Migration& row) {
    std::string name = ".migration-v2-";
    name += row.label;
    name += "-directory.json";
    return data_root / name;
}

// nanosleep wants the nanoseconds below one second, hence the split: 5 ms become 0 s and 5000000
// ns.
void sleep_for(std::chrono::nanoseconds duration) {
    timespec remaining{};
    remaining.tv_sec = static_cast<time_t>(duration.count() / 1000000000);
    remaining.tv_nsec = static_cast<long>(duration.count() % 1000000000);
    // When a signal interrupts the sleep, the time left is stored back into remaining, so the loop
    // sleeps only the rest.
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

// Waits only for a lock another live start holds; a lock file that cannot be
// made at all fails at once with its cause, so that a full or read-only disk
// is not reported as a busy one.
void acquire_with_retry(LockFile& lock, const fs::path& path, const char* busy,
                        const char* failed) {
    // The steady clock keeps a change of the wall clock from shortening or stretching the wait.
    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    for (;;) {
        if (lock.acquire(path.string(), kLockStaleMs, 0)) return;
        if (const int error = lock.last_error(); error != 0)
            throw std::runtime_error(std::string(failed) + ": " + std::strerror(error));
        sleep_for(kLockRetry);
        // Tested after a failed try and its pause, so the lock is tried at least once.
        require(std::chrono::steady_clock::now() < deadline, busy);
    }
}

// Temporaries of publications that a killed process left below `directory`,
// except in `skipped` (swept under another lock).
void sweep_temporaries(Files& files, const fs::path& directory, std::string_view skipped) {
    files.remove_leftovers(directory, false);
    // A missing directory must end here, as directory_iterator would throw on it. symlink_status
    // does not follow links, so neither a linked directory nor a linked entry is walked by this
    // loop.
    if (!fs::is_directory(fs::symlink_status(directory))) return;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name == skipped || name.starts_with('.') || !fs::is_directory(entry.symlink_status()))
            continue;
        files.remove_leftovers(entry.path(), true);
    }
}

// Copies each capitalised directory to its new name, leaving the source in place. The copy only
// fills gaps, so a run killed before its marker can start over without overwriting what is already
// there.
void migrate_directories(Files& files, const fs::path& data_root) {
    for (const Migration& row : kMigrations) {
        const fs::path marker = directory_marker(data_root, row);
        // Anything of that name counts as done, even a dangling link, which a check that follows
        // links would take for absent.
        if (fs::exists(fs::symlink_status(marker))) continue;
        const fs::path target = data_root / row.current;
        files.copy_missing_files(data_root / row.legacy, target);
        // Has to follow the copy: with the marker written first, a start killed midway would leave
        // the remaining files behind for good. A missing legacy directory gives an empty list and
        // is marked too.
        files.marker(marker, {{"migrationVersion", 2},
                              {"source", std::string(row.legacy)},
                              {"target", std::string(row.current)}});
    }
}

// Runs after migrate_directories, so files from the data root's own older directories are already
// in place and win over those of the installation.
void migrate_legacy_install(Files& files, const fs::path& install_root, const fs::path& data_root) {
    const fs::path marker = data_root / kInstallMarker;
    if (fs::exists(fs::symlink_status(marker))) return;

    const LegacyInstall legacy = legacy_install(install_root);
    // weakly_canonical resolves links and accepts parts that do not exist, so two spellings of one
    // directory compare equal. In that case migrate_directories has already dealt with the
    // capitalised names.
    if (fs::weakly_canonical(data_root) != fs::weakly_canonical(legacy.root)) {
        for (const Migration& row : kMigrations) {
            // Files under the current name win: they are copied first.
            files.copy_missing_files(legacy.root / row.current, data_root / row.current);
            files.copy_missing_files(legacy.root / row.legacy, data_root / row.current);
        }
    }
    // Copied last and even when both roots are the same, so learning files from the other sources
    // take precedence.
    const fs::path learning = install_root / "data" / "learning";
    files.copy_missing_files(learning, data_root / "learning");

    nlohmann::json sources = nlohmann::json::array();
    sources.push_back({{"label", "current-user-data"}, {"root", data_root.string()}});
    sources.push_back({{"label", legacy.label}, {"root", legacy.root.string()}});
    sources.push_back({{"label", "legacy-learning"}, {"root", learning.string()}});
    files.marker(marker, {{"migrationVersion", 1}, {"sources", std::move(sources)}});
}

void initialize(const fs::path& install_root, const fs::path& data_root, Ports ports) {
    require(usable_root(install_root) && usable_root(data_root), "absolute storage roots required");
    Files files(std::move(ports));
    for (std::string_view directory : kLayout) files.make_directories(data_root / directory);

    LockFile migration_lock;
    LockFile dictionary_lock;
    acquire_with_retry(migration_lock, data_root / kMigrationLock, "user-data migration busy",
                       "user-data migration lock failed");
    // Only the host's writers name their temporaries so (other programs that
    // write here, the system dictionary publisher among them, use names of
    // their own); this host owns the installation and none of its writers runs
    // yet, so each such temporary is what a killed host left.
    sweep_temporaries(files, data_root, "dict");
    migrate_directories(files, data_root);
    migrate_legacy_install(files, install_root, data_root);
    // Released before the next lock is requested, so a start does not wait for one lock while
    // holding the other.
    migration_lock.release();

    acquire_with_retry(dictionary_lock, data_root / kDictionaryLock,
                       "engine dictionary initialization busy", "engine dictionary lock failed");
    // The engine saves learned words beside its dictionaries, the wubi user
    // dictionary lies in "dict/wubi": all below "dict".
    files.remove_leftovers(data_root / "dict", false, kStagingPrefix);
    sweep_temporaries(files, data_root / "dict", {});
    seed_engine_dictionaries(files, install_root, data_root);
}

}  // namespace

namespace UserData {

// "/srv/Runtimes/app" gives "/srv/Tesselink", while "/opt/x" gives "/opt/x/Tesselink". Only the
// directory directly above the install root is compared.
LegacyInstall legacy_install(const fs::path& install_root) {
    fs::path root = install_root;
    // "/opt/x/" names the same directory as "/opt/x".
    while (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
    const fs::path parent = root.parent_path();
    if (lower_ascii(parent.filename().string()) == "runtimes") {
        return {parent.parent_path() / "Tesselink", "legacy-flat-install-tesselink"};
    }
    return {root / "Tesselink", "legacy-install-tesselink"};
}

}  // namespace UserData

UserDataInitResult initialize_user_data(const fs::path& install_root, const fs::path& data_root) {
    return initialize_user_data(install_root, data_root, default_ports());
}

UserDataInitResult initialize_user_data(const fs::path& install_root, const fs::path& data_root,
                                        Ports ports) {
    // Nothing is rolled back on failure: directories and files already placed stay, and markers
    // already written spare the next start those copies.
    try {
        initialize(install_root, data_root, std::move(ports));
        return {true, {}};
    } catch (const std::exception& failure) {
        return {false, failure.what()};
    } catch (...) {
        return {false, "unknown failure"};
    }
}

}  // namespace Tesselink::Linux
