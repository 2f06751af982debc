#pragma once

// Staging of one owner request on private copies of the user dictionaries:
// every mapped dictionary (and every type the request brings entries for) is
// copied into a fresh stage directory, the request is applied to the copies
// through the engine's dictionary file manager, each copy is read back and
// flushed, and the stage becomes the handle the engine switches to. All or
// nothing; nothing outside the stage directory is ever written. Synchronous,
// for the owner's worker; keeps no state between calls.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/dictionary_records.h"
#include "dictionary/owner_records.h"
#include "dictionary/private_stage_validation.h"
#include "dictionary/user_dictionary_readers.h"
#include "dictionary/user_dictionary_types.h"

namespace Tesselink::Linux::UserDictionary {

inline constexpr std::uint64_t kMaxStagedBytes = 67'108'864;  // copied per staging, 64 MiB

// The three vectors are in type-table order and hold, after a failure, what
// had been completed before it.
struct StagingOutcome {
    bool ok = false;
    std::string error;  // the error code on failure, empty on success
    std::vector<UserDictionaryFile> staged_files;
    std::vector<OwnerEntry> exports;         // a type's text when it is not empty; none for a clear
    std::vector<OwnerResult> results;        // one per type given entries, plus one for a clear
    std::vector<StagedReadBack> read_backs;  // what the last read of each staged file gave
    std::shared_ptr<NativeUserDictionaryPrepared> prepared;  // set exactly when ok
};

// Stages a snapshot (no entries), an apply (entries) or, with clear_pinyin, a
// pinyin clear into `stage_dir`, which must lie within `user_root`. Types
// without a file of their own are seeded from the installed empty dictionaries
// of `install_dir`. `actual_mapping`: the engine's current user dictionary
// files. May throw only what the file-system library or an allocation throws.
[[nodiscard]] StagingOutcome stage_request(const std::filesystem::path& install_dir,
                                           const std::filesystem::path& user_root,
                                           const std::filesystem::path& stage_dir,
                                           const std::vector<UserDictionaryFile>& actual_mapping,
                                           const std::vector<OwnerEntry>& entries,
                                           const KeepGoing& keep_going, bool clear_pinyin);

// Creates `directory` and its missing parents inside `root` (absolute); false
// when it would lie outside the root, cannot be created, or ends in a link.
[[nodiscard]] bool ensure_directory_within(const std::filesystem::path& root,
                                           const std::filesystem::path& directory);

// Copies the regular file `source` to the new file `target` (mode 0600) through
// one 64 KiB buffer, asking `keep_going` before every read and write. True
// only when the source stayed the same object with the same size and times
// throughout and the copy reached the disk; `budget` (bytes copied by this
// staging so far) then grows by the size. A failed copy leaves its target.
[[nodiscard]] bool stable_copy(const std::filesystem::path& source,
                               const std::filesystem::path& target, const KeepGoing& keep_going,
                               std::uint64_t& budget);

// The outcome built so far, failed with `code`, without its handle.
[[nodiscard]] StagingOutcome fail_staging(StagingOutcome& outcome, std::string code);

}  // namespace Tesselink::Linux::UserDictionary
