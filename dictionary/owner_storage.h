#pragma once

// The names, kinds and limits of the user dictionary owner's storage in its
// lane (the actual mapping files and the generation directories), and the
// path predicates its steps share. Pure functions.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "dictionary/user_dictionary_staging.h"

namespace Tesselink::Linux::UserDictionary {

inline constexpr std::string_view kCurrentMappingFile = "current.json";
inline constexpr std::string_view kPreviousMappingFile = "previous.json";
inline constexpr std::string_view kGenerationsDirectory = "generations";
inline constexpr std::string_view kGenerationRecordFile = "generation.json";
inline constexpr std::string_view kActualMappingKind = "native_user_dictionary_actual";
inline constexpr std::string_view kGenerationKind = "native_user_dictionary_generation";
// Written in an epoch directory before its first generation directory: who
// makes them, so that what a killed run left half-made can go at once.
inline constexpr std::string_view kEpochRecordFile = "epoch.json";
inline constexpr std::string_view kEpochKind = "native_user_dictionary_epoch";
inline constexpr std::uint64_t kMaxMappingFileBytes = 65'536;
inline constexpr std::size_t kMaxEpochBytes = 128;
inline constexpr std::size_t kNonceBytes = 32;

// A member of a mapping file or generation record holds a JSON type it
// cannot be read as ("schema_version" or "type" as a string, an element of
// "dictionaries" that is not an object): an error of the whole step.
class OwnerStorageMemberError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `candidate` relative to `root` (lexically) is non-empty and does not begin
// with "..": the root itself is within; an absolute path against a relative
// root is not.
[[nodiscard]] bool lexically_within(const std::filesystem::path& candidate,
                                    const std::filesystem::path& root);

// What the engine side is told when a request's staging cannot be used, or
// empty when the outcome is accepted. `complete`: every type of the engine's
// snapshot has a staged file; `holding`: the owner runs and the lease holds.
[[nodiscard]] std::string staging_failure_code(const StagingOutcome& outcome, bool complete,
                                               bool holding);

}  // namespace Tesselink::Linux::UserDictionary
