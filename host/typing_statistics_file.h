#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/file_capture.h"
#include "host/character_class.h"

// The files of the statistics directory: "preferences.json", written by a
// program outside the host, and "statistics.json", which only the record task
// writes. Every function runs on any thread, touches only the files it names and
// never throws for what it finds in them.
namespace Tesselink::Linux {

inline constexpr std::string_view kStatisticsPreferencesFile = "preferences.json";
inline constexpr std::string_view kStatisticsFile = "statistics.json";
inline constexpr std::string_view kStatisticsLockFile = "statistics.lock";
inline constexpr std::uint64_t kStatisticsPreferencesLimit = 4096;
inline constexpr std::uint64_t kStatisticsFileLimit = 33554432;
inline constexpr std::size_t kStatisticsGenerationBytes = 36;
inline constexpr std::size_t kStatisticsSchemeBytes = 64;
inline constexpr std::size_t kStatisticsSessionLimit = 2000;

// The settings in force; an empty generation means counting is off.
struct StatisticsPreferences {
    std::string generation;
    int retention_days = 365;  // 0 (keep everything), 90 or 365

    friend bool operator==(const StatisticsPreferences&, const StatisticsPreferences&) = default;
};

// One confirmed commit, ready for the file.
struct StatisticsRecord {
    CharacterCounts counts;
    std::string generation;
    std::string scheme;        // at most 64 bytes, never empty
    std::string session;       // the input context, as the caller gave it
    std::int64_t time_ns = 0;  // system clock, since the Unix epoch
};

// Thrown by the parser callback of read_object and caught inside it.
struct ReadObjectNestingLimit : std::exception {
    [[nodiscard]] const char* what() const noexcept override { return "JSON nested too deeply"; }
};

// The JSON object in `path` when it is readable, stable, within `limit`, strict
// JSON nested at most 64 deep, and holds "version" equal to 1. A missing file
// reads as an empty object. `stamp`, when given, receives the identity of the
// file as read whenever the read itself was complete and stable.
[[nodiscard]] std::optional<nlohmann::json> read_object(const std::filesystem::path& path,
                                                        std::uint64_t limit,
                                                        FileCapture::Stamp* stamp = nullptr);

// "preferences.json" of `directory`; off for a missing or rejected file.
[[nodiscard]] StatisticsPreferences read_preferences(const std::filesystem::path& directory);

enum class StatisticsWrite {
    Written,    // the record is in "statistics.json"
    Withdrawn,  // the generation changed before the lock was held; nothing written
    Failed,     // lock, read, shape, size or replacement failed; the file is unchanged
};

// Adds `record` to "statistics.json" under "statistics.lock".
[[nodiscard]] StatisticsWrite write_statistics_record(const std::filesystem::path& directory,
                                                      const StatisticsRecord& record);

// Replaces `path` by `bytes` through a temporary file beside it, only when the
// file is still the one `expected` describes (or still absent). False, with the
// temporary removed, otherwise.
[[nodiscard]] bool replace_file_if_unchanged(const std::filesystem::path& path,
                                             const FileCapture::Stamp& expected,
                                             std::string_view bytes);

// The compact form of the statistics files: members in byte order, no spaces,
// non-ASCII as UTF-8; bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string compact_json(const nlohmann::json& value);

}  // namespace Tesselink::Linux
