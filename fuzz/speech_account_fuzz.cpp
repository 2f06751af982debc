// Arbitrary bytes as the account profile: an account is all or nothing, its cookies
// trimmed and non-empty and its header made of them; the preparation key of the bytes
// is always a digest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/sha256.h"
#include "common/unicode_space.h"
#include "speech/preparation/speech_account.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Asr;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const SpeechAccount account = make_speech_account(text);
    if (account.cookie_header.empty()) {
        if (!account.account_id.empty() || !account.cookie_z.empty() || !account.cookie_t.empty())
            std::abort();
    } else {
        if (account.cookie_z.empty() || account.cookie_t.empty()) std::abort();
        if (trim_unicode_space(account.cookie_z) != account.cookie_z) std::abort();
        if (account.cookie_header != u"Z=" + account.cookie_z + u"; T=" + account.cookie_t)
            std::abort();
    }
    static const PreparationSha256 sha256 = [](std::string_view bytes) {
        return Tesselink::Linux::sha256_hex(bytes);
    };
    if (preparation_key(account.cookie_z, account.account_id, text, sha256).size() != 64)
        std::abort();
    return 0;
}
