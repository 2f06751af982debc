#pragma once

// File operations under the system dictionary store and the user dictionary
// owner. Stateless, synchronous, callable on any thread. Failures are empty
// results or false; the only exceptions are std::filesystem errors where a
// function says so.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/atomic_file.h"

namespace Tesselink::Linux {

enum class DigestAlgorithm { md5, sha256 };

// Lower-case hex of the digest; empty when the digest library fails.
[[nodiscard]] std::string hex_digest(std::string_view bytes, DigestAlgorithm algorithm);

// True when `candidate` lies inside `root` (the root itself included) without
// a ".." component and without passing through a symbolic link. Throws
// std::filesystem::filesystem_error when the paths cannot be made canonical.
[[nodiscard]] bool path_is_within(const std::filesystem::path& root,
                                  const std::filesystem::path& candidate);

}  // namespace Tesselink::Linux

namespace Tesselink::Linux::DictionaryStorage {

inline constexpr std::int64_t kMaxDictionaryFileBytes = 67'108'864;  // 64 MiB
inline constexpr std::size_t kHashChunkBytes = 65'536;

// The whole content of a regular file of at most `limit` bytes (no link as
// the last component), or empty.
[[nodiscard]] std::string read_bounded_file(const std::filesystem::path& path, std::int64_t limit);

// The temporaries of a system dictionary publication, which runs beside the host
// and must not lose its in-flight files to the host's start-up sweep of its own.
inline constexpr std::string_view kPublisherTemporaryInfix = ".publish-";

// Replaces the file at `path` with exactly `bytes` through a temporary beside it
// (path + `infix` + six characters; the host's own pattern unless told);
// false when `path` is a symbolic link or a step fails. The parent is not
// synced: call sync_directory when the name must survive a crash. Throws
// std::filesystem::filesystem_error when the parent cannot be created or the
// target's link status cannot be read.
[[nodiscard]] bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                         std::string_view infix = Storage::kAtomicTemporaryInfix);

[[nodiscard]] bool sync_directory(const std::filesystem::path& directory);

// open(2) of `path`, tried again while a signal interrupts it; -1 on failure.
[[nodiscard]] int open_retrying(const std::filesystem::path& path, int flags, mode_t mode = 0);

// MD5 (lower-case hex) of a regular file of 1 to 64 MiB, read in 64 KiB
// chunks; empty when `stop` turns true, the file changes while hashed, or a
// check fails. With check_size, the size must equal expected_size; with
// check_magic, the file must start with the engine dictionary magic.
[[nodiscard]] std::string md5_of_file(const std::filesystem::path& path,
                                      const std::atomic<bool>* stop, std::int64_t expected_size,
                                      bool check_size, bool check_magic);

[[nodiscard]] std::string hex_lower(std::string_view bytes);

}  // namespace Tesselink::Linux::DictionaryStorage
