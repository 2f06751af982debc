#pragma once

// The per-type records that travel between the user dictionary owner and its
// requesters: a type's synced text, and what a request did to a type.

#include <cstdint>
#include <string>

namespace Tesselink::Linux::UserDictionary {

// One type's content as synced text: an entry of a request, or a type's
// exported text in a staging outcome and a receipt.
struct OwnerEntry {
    std::int32_t type = 0;
    std::string name;  // the type's snapshot name
    std::string text;  // synced UTF-8 text
    friend bool operator==(const OwnerEntry&, const OwnerEntry&) = default;
};

// What a request did to one type: 0 the file changed, 1 nothing to change,
// 2 not applied, 3 merge or verification failed (then `error` says why).
struct OwnerResult {
    std::int32_t type = 0;
    std::int32_t status = 0;
    std::int32_t count = 0;  // entries that changed; never negative
    std::string error;
    friend bool operator==(const OwnerResult&, const OwnerResult&) = default;
};

}  // namespace Tesselink::Linux::UserDictionary
