#pragma once

// Records that carry dictionary changes from their owners to the engine
// session, and the session's answers.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/dictionary_records.h"
#include "dictionary/phrase_dictionary_records.h"

namespace Tesselink::Linux {

enum class EngineSystemDictionaryApplyStatus : std::int32_t {
    applied = 0,
    already_applied = 1,
    busy = 2,     // offer it again when the session is idle
    invalid = 3,  // the set itself is unusable
    failed_previous_kept = 4,
    failed_engine_reinitialised = 5,  // the baseline was loaded instead
    engine_unavailable = 6,
};

struct EngineSystemDictionaryApplyResult {
    EngineSystemDictionaryApplyStatus status = EngineSystemDictionaryApplyStatus::invalid;
    std::string requested_id;
    std::string active_id;  // empty when no known set is loaded
};

// The session's user dictionaries at one moment; good only while the engine
// changes none of them in between (a chosen, deleted or pinned word, or a
// switch of files, moves the revision; composing, caret moves and paging do not).
struct NativeUserDictionarySnapshot {
    bool valid = false;
    std::uint64_t revision = 0;
    std::uint64_t generation = 0;
    std::vector<UserDictionaryMappingEntry> entries;
    // The engine writes its files on a thread of its own. This waits, on any thread,
    // until they hold what the snapshot names (its save, and every one handed over
    // before it, tried): true when they were written. Empty: nothing to wait for. No
    // part of the snapshot's value.
    std::function<bool()> written;
    friend bool operator==(const NativeUserDictionarySnapshot& a,
                           const NativeUserDictionarySnapshot& b) {
        return a.valid == b.valid && a.revision == b.revision && a.generation == b.generation &&
               a.entries == b.entries;
    }
};

// Whether the engine, now at `now`, still uses the files `base` was taken from (the same
// switch of files and the same list); what it learned since does not count.
[[nodiscard]] inline bool same_user_dictionary_files(const NativeUserDictionarySnapshot& base,
                                                     const NativeUserDictionarySnapshot& now) {
    return base.valid && now.valid && base.generation == now.generation &&
           base.entries == now.entries;
}

enum class NativeUserDictionaryApplyStatus : std::int32_t {
    applied = 0,
    busy = 1,
    stale = 2,  // take a fresh snapshot
    rejected = 3,
    failed_previous_kept = 4,
    unavailable = 5,
};

struct NativeUserDictionaryApplyResult {
    NativeUserDictionaryApplyStatus status = NativeUserDictionaryApplyStatus::unavailable;
    NativeUserDictionarySnapshot snapshot;
};

}  // namespace Tesselink::Linux
