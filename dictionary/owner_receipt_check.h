#pragma once

// The requester's check of the owner's receipt for its request. Pure; any
// thread.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/owner_records.h"

namespace Tesselink::Linux::UserDictionary {

// A receipt member that is present with a JSON type other than the one its
// reader takes.
class ReceiptMemberError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the receipt must echo of the exchange's request.
struct ReceiptExpectation {
    std::string user_root;  // the canonical data root as text
    std::string request_nonce;
    std::string operation_id;
    std::string account_scope;
    std::string session_fingerprint;
    std::string engine_epoch;  // the request's; empty accepts any valid epoch
};

struct CheckedReceipt {
    bool ok = false;
    std::string engine_epoch;
    std::string error;
    std::vector<OwnerEntry> entries;
    std::vector<OwnerResult> results;
};

// The receipt's answer, or none when a check fails. Throws
// ReceiptMemberError when a member it reads has the wrong JSON type.
[[nodiscard]] std::optional<CheckedReceipt> check_owner_receipt(std::string_view text,
                                                                const ReceiptExpectation& expected);

}  // namespace Tesselink::Linux::UserDictionary
