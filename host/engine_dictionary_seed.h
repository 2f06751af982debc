#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "host/user_data_files.h"

namespace Tesselink::Linux::UserData {

// Whether a dictionary belongs to the user (added when missing, never replaced)
// rather than to the system, judged by its file name alone.
[[nodiscard]] bool is_user_dictionary(const std::filesystem::path& path);

// Relative name (UTF-16, "/" between components) of each system dictionary to
// its size, ordered by code units.
using SeedManifest = std::map<std::u16string, std::uint64_t>;

// Name as UTF-8, NUL, size in decimal, NUL, for every entry in order.
[[nodiscard]] std::string seed_text(const SeedManifest& manifest);

// SHA-256 of seed_text as 64 hexadecimal digits; empty for an empty manifest.
[[nodiscard]] std::string seed_digest(const SeedManifest& manifest);

// The first word of a seed marker's text: leading white space skipped, up to
// the next white space.
[[nodiscard]] std::string seed_marker_word(std::string_view text);

// Whether bytes may be the start of a valid common dictionary "pycom.lexon" of
// the given size: 5 bytes to 64 MiB, beginning with "ZY" in UTF-16LE.
[[nodiscard]] bool common_dictionary_header_valid(std::string_view first_bytes,
                                                  std::uintmax_t size);

// Finds the installed dictionaries below install_root ("dict", "Tesselink/dict"
// or "Tesselink/Dict"), runs the legacy pinyin merge, then brings
// "dict/Engine" of data_root up to date: system dictionaries that differ are
// replaced, user dictionaries are only added, the language model of "dict"
// (read where it is installed) is not copied, nothing is deleted, and
// "dict/.engine-dict-seed-v1" records the installation's digest so that a
// start with nothing changed writes nothing. Throws std::runtime_error.
void seed_engine_dictionaries(Files& files, const std::filesystem::path& install_root,
                              const std::filesystem::path& data_root);

}  // namespace Tesselink::Linux::UserData
