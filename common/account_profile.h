#pragma once

#include <string>
#include <string_view>

namespace Tesselink::Linux {

// The signed-in account as the account session document describes it.
struct AccountProfile {
    std::u16string account_key;   // "account:" and the identifier; empty unless complete
    std::u16string cookie_z;      // the string member "cookieZ"
    std::u16string cookie_t;      // the string member "cookieT"
    std::string document_digest;  // SHA-256 of the document bytes; set with account_key
    bool version_ok = false;      // the document parsed and its version is 1
    friend bool operator==(const AccountProfile&, const AccountProfile&) = default;
};

// Reads the bytes of an account session document (UTF-8 JSON, a leading byte-order
// mark allowed). Never fails: a document that cannot be used gives an empty
// account_key. Pure; any thread.
[[nodiscard]] AccountProfile read_account_profile(std::string_view document);

}  // namespace Tesselink::Linux
