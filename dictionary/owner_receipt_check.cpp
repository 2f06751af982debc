#include "dictionary/owner_receipt_check.h"

namespace Tesselink::Linux::UserDictionary {

std::optional<CheckedReceipt> check_owner_receipt(std::string_view, const ReceiptExpectation&) {
    return std::nullopt;
}

}  // namespace Tesselink::Linux::UserDictionary
