#pragma once

// The system dictionary store under a root (data root / "system_dictionary"):
// selections naming generations, their manifests and files, and the lease and
// applied records of each consumer. Stateless and synchronous; any thread.
// Validation failures are absent results or false; std::filesystem errors of
// path_is_within and write_file_atomically reach the caller.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dictionary/dictionary_records.h"

namespace Tesselink::Linux::DictionaryStorage {

inline constexpr std::int64_t kMaxSelectionBytes = 1'048'576;
inline constexpr std::int64_t kMaxRecordBytes = 65'536;
inline constexpr std::string_view kBaselineGeneration = "baseline";
inline constexpr std::string_view kPrimaryFileName = "pycore.lexon";
inline constexpr std::string_view kCompanionFileName = "pycom.lexon";
inline constexpr std::string_view kKindCoreCommon = "core_common";
inline constexpr std::string_view kDesiredFile = "snapshots/desired.json";
inline constexpr std::string_view kDesiredPreviousFile = "snapshots/desired.previous.json";

// Result words of the applied record.
inline constexpr std::string_view kResultApplied = "applied";
inline constexpr std::string_view kResultAlreadyApplied = "already_applied";
inline constexpr std::string_view kResultBusy = "busy";
inline constexpr std::string_view kResultFailedKeepPrevious = "failed_keep_previous";
inline constexpr std::string_view kResultFailedEngineReinitialized = "failed_engine_reinitialized";

// 1 to 128 bytes of ASCII letters, digits, '-', '.', '_', starting with a
// letter or digit. Generation ids, consumer ids and engine epochs.
[[nodiscard]] bool is_valid_id(std::string_view id);

[[nodiscard]] bool is_lower_hex(std::string_view text, std::size_t length);

// The version rule of a file entry: at least one unit that is not white space.
[[nodiscard]] bool is_usable_version(std::u16string_view version);

// The generation the selection file names, with every file's size and MD5
// checked; absent on any fault or once `stop` turns true.
[[nodiscard]] std::optional<Generation> read_generation(const std::filesystem::path& root,
                                                        const std::filesystem::path& selection,
                                                        const std::atomic<bool>* stop);

// "desired.json", else "desired.previous.json", else absent.
[[nodiscard]] std::optional<Generation> desired_generation(const std::filesystem::path& root,
                                                           const std::atomic<bool>* stop);

[[nodiscard]] bool write_consumer_lease(const std::filesystem::path& root,
                                        std::string_view consumer_id,
                                        std::string_view engine_epoch);

[[nodiscard]] bool write_consumer_applied(const std::filesystem::path& root,
                                          std::string_view consumer_id,
                                          std::string_view engine_epoch,
                                          std::string_view target_generation,
                                          std::string_view actual_generation,
                                          std::string_view result);

// Removes the consumer's lease and applied records that carry this epoch.
void release_consumer_pins(const std::filesystem::path& root, std::string_view consumer_id,
                           std::string_view engine_epoch);

// The JSON string literal of UTF-8 text (quotes included).
[[nodiscard]] std::string json_string(std::string_view utf8);

}  // namespace Tesselink::Linux::DictionaryStorage
