#pragma once

// The work items that carry one owner request between the owner's serial
// worker and the host main thread, and the engine's answer to one of them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "dictionary/owner_request.h"
#include "dictionary/request_record.h"
#include "dictionary/user_dictionary_staging.h"
#include "engine/native_dictionary_records.h"

namespace Tesselink::Linux {

// Immutable once offered and shared as a pointer to const; the flags are
// shared atomics, so either thread may change them through a const item.
struct NativeUserDictionaryWork {
    enum class Kind : std::int32_t {
        capture_snapshot = 0,  // the engine saves its user dictionaries and reports them
        apply_staged = 1,      // staged files are ready for the engine
        restore_mapping = 2,   // the start-up restore of the last good mapping
    };

    Kind kind = Kind::capture_snapshot;
    std::shared_ptr<const UserDictionary::OwnerRequest> request;
    const UserDictionary::OwnerRequest* request_view = nullptr;  // the engine side reads `action`
    NativeUserDictionarySnapshot base;       // apply_staged: the snapshot staging started from
    UserDictionary::StagingOutcome outcome;  // apply_staged and restore_mapping
    std::shared_ptr<std::atomic<bool>> request_live;  // the record's `live`
    std::shared_ptr<std::atomic<bool>> owner_alive;   // also names the owner that made it
    std::shared_ptr<UserDictionary::RequestRecord> record;
    // Set once the engine side took staged files; also the pin of the
    // generation directory that holds them.
    std::shared_ptr<std::atomic<bool>> taken;
    std::chrono::steady_clock::time_point deadline;  // the record's expires_monotonic
};

struct PendingAcknowledgement {
    std::shared_ptr<const NativeUserDictionaryWork> work;
    NativeUserDictionaryApplyStatus status = NativeUserDictionaryApplyStatus::unavailable;
    NativeUserDictionarySnapshot snapshot;  // the engine's mapping after the apply
};

}  // namespace Tesselink::Linux
