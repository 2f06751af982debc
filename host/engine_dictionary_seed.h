#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The system dictionaries of a seeding that found "dict/Engine" out of date,
// and the marker that vouches for them once they are on disk.
struct SeedSeal {
    std::vector<std::filesystem::path> copies;
    std::filesystem::path marker;
    std::string digest;
};

// Finds the installed dictionaries below install_root ("dict", "Tesselink/dict"
// or "Tesselink/Dict"), runs the legacy pinyin merge, then brings
// "dict/Engine" of data_root up to date: system dictionaries that differ are
// replaced, user dictionaries are only added, the language model of "dict"
// (read where it is installed) is not copied, nothing is deleted. Throws
// std::runtime_error.
//
// The system dictionaries are placed without waiting for the disk: they are
// copies of the installation, and until "dict/.engine-dict-seed-v1" records
// its digest every start compares them again and replaces any a power cut
// damaged. The result, when set, is what remains to record that digest
// (seal_engine_dictionaries); a start with nothing changed gives none and
// writes nothing.
[[nodiscard]] std::optional<SeedSeal> seed_engine_dictionaries(
    Files& files, const std::filesystem::path& install_root,
    const std::filesystem::path& data_root);

// Syncs every copy, then each directory they are in, then writes the marker.
// The marker is not synced: one lost to a power cut only makes the next start
// compare again. Throws std::runtime_error ("user-data sync failed", or
// "user-data publication failed" for the marker), the marker then unwritten.
// Any thread; touches nothing but the seal's files. before_change, when set,
// is called right before the marker's publication changes the file system.
void seal_engine_dictionaries(const SeedSeal& seal,
                              const std::function<void()>& before_change = {});

}  // namespace Tesselink::Linux::UserData
