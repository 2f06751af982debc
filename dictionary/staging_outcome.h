#pragma once

// What the staging of one request hands back to the owner: the staged files,
// the dictionaries as synced text, one result per type that received entries,
// and the prepared set the engine switches to. Moved into the owner's work
// item; every vector in type-table order.

#include <memory>
#include <string>
#include <vector>

#include "dictionary/owner_request.h"
#include "dictionary/user_dictionary_types.h"
#include "engine/native_dictionary_records.h"

namespace Tesselink::Linux::UserDictionary {

struct StagingOutcome {
    bool ok = false;
    std::string error;  // the error code on failure, empty on success
    std::vector<UserDictionaryFile> staged_files;
    std::vector<OwnerEntry> exports;
    std::vector<OwnerResult> results;
    std::shared_ptr<NativeUserDictionaryPrepared> prepared;  // empty on failure
};

}  // namespace Tesselink::Linux::UserDictionary
