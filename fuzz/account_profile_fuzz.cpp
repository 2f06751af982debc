/*
 * Feeds arbitrary bytes to the account profile reader and aborts, which the fuzzer reports as a
 * crash, when the fields of the returned profile contradict one another.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/account_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Tesselink::Linux::AccountProfile profile = Tesselink::Linux::read_account_profile(bytes);
    // A key is only ever given together with its digest, both cookies and version 1.
    if (profile.account_key.empty() != profile.document_digest.empty()) std::abort();
    if (!profile.account_key.empty()) {
        // The prefix is 8 characters long, so a size of 8 would mean nothing follows it.
        if (profile.account_key.rfind(u"account:", 0) != 0 || profile.account_key.size() <= 8) {
            std::abort();
        }
        if (!profile.version_ok || profile.cookie_z.empty() || profile.cookie_t.empty()) {
            std::abort();
        }
        if (profile.document_digest.size() != 64) std::abort();
    }
    return 0;
}
