#pragma once

// The publisher side of the system dictionary store: turns a pair of
// verified dictionary files into a generation and makes it current; the
// schedule record and client identifier a publishing client keeps; the
// effective generation with its fall-back to the installed files. The host
// never calls these; any publisher uses them so that it writes exactly what
// consumers read. Synchronous, caller's thread. std::filesystem errors of
// directory creation, status queries and renames reach the caller.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "dictionary/dictionary_records.h"

namespace Tesselink::Linux::DictionaryStorage {

// Asked before every step that takes time; false cancels the publication.
using KeepGoing = std::function<bool()>;
// Runs the commit step while holding the lock that serialises publishers.
using RunLocked = std::function<bool(const std::function<bool()>&)>;
// fsync of a directory; tests replace it to see a failing sync.
using SyncDirectory = std::function<bool(const std::filesystem::path&)>;

// True when the new selection is durable. The generation's files name the
// sources; their version, MD5, byte count and origin go into the manifest.
[[nodiscard]] bool publish_generation(const std::filesystem::path& root,
                                      const Generation& generation, const KeepGoing& keep_going,
                                      const RunLocked& run_locked, const SyncDirectory& sync = {});

// Copies entry.file to a new `destination` (mode 0600) and checks its MD5.
[[nodiscard]] bool copy_file_verified(const GenerationFile& entry,
                                      const std::filesystem::path& destination,
                                      const KeepGoing& keep_going);

[[nodiscard]] std::string file_entry_json(const GenerationFile& entry, std::string_view file_name);

struct Schedule {
    std::optional<std::int64_t> last_attempt;  // ms since the epoch
    std::optional<std::int64_t> last_success;
    std::int32_t consecutive_failures = 0;
};

[[nodiscard]] Schedule read_schedule(const std::filesystem::path& root);
[[nodiscard]] bool write_schedule(const std::filesystem::path& root, const Schedule& schedule);

// 32 upper-case hex digits kept in root / "client_identity", made on first
// use; empty when it can be neither read nor made.
[[nodiscard]] std::string client_identity(const std::filesystem::path& root);

// An installed dictionary file described as origin "bundled", version "0".
[[nodiscard]] std::optional<GenerationFile> describe_local_file(const std::filesystem::path& path,
                                                                const std::atomic<bool>* stop);
[[nodiscard]] std::optional<GenerationFile> find_bundled_companion(
    const std::filesystem::path& data_root, const std::filesystem::path& resource_root,
    const std::atomic<bool>* stop);

// The desired generation of data_root / "system_dictionary", else "baseline"
// made from the installed files, else absent.
[[nodiscard]] std::optional<Generation> effective_generation(
    const std::filesystem::path& data_root, const std::filesystem::path& resource_root,
    const std::atomic<bool>* stop);

struct CoreVersion {
    std::int32_t kind = 3;
    std::u16string version;
    std::u16string md5;
    std::int32_t reserved = 0;
};

[[nodiscard]] std::optional<CoreVersion> effective_core_version(
    const std::filesystem::path& data_root, const std::filesystem::path& resource_root,
    const std::atomic<bool>* stop);

}  // namespace Tesselink::Linux::DictionaryStorage
