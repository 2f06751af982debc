// The requester's check of an owner receipt over arbitrary bytes. A receipt
// that passes holds entries and results a requester may use; the only
// exception is the one of a member of the wrong type.

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "dictionary/owner_file_primitives.h"
#include "dictionary/owner_receipt_check.h"
#include "dictionary/owner_request.h"
#include "dictionary/user_dictionary_types.h"

namespace {

using namespace Tesselink::Linux::UserDictionary;

// The values the seeds echo.
const ReceiptExpectation& expectation() {
    static const ReceiptExpectation expected{
        "/data/root",
        "0123456789abcdef0123456789abcdef",
        "op-1",
        "",
        "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
        ""};
    return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<CheckedReceipt> checked;
    try {
        checked = check_owner_receipt(text, expectation());
    } catch (const ReceiptMemberError&) {
        return 0;
    }
    if (!checked) return 0;
    if (!is_safe_token(checked->engine_epoch, kMaxOwnerTokenBytes)) std::abort();
    if (!entries_are_valid(checked->entries)) std::abort();
    if (checked->results.size() > kMaxOwnerEntries) std::abort();
    std::set<std::int32_t> types;
    for (const OwnerResult& result : checked->results) {
        if (!find_user_dictionary_type(result.type) || !types.insert(result.type).second) {
            std::abort();
        }
        if (result.status < 0 || result.status > 3 || result.count < 0) std::abort();
    }
    return 0;
}
