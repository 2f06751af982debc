#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The signed-in account as the speech program reads it from the account profile, and
// the preparation keys that tie cached cloud data to one combination of its inputs.
// The host reads the same file with its own rules (common/account_profile.h).
namespace Tesselink::Asr {

inline constexpr std::u16string_view kSpeechProductId = u"tesselink_input";

struct SpeechAccountProfile {
    std::u16string account_id;  // trimmed "profile"."zid"; may be empty
    std::u16string cookie_z;    // trimmed
    std::u16string cookie_t;    // trimmed
    bool valid = false;

    bool operator==(const SpeechAccountProfile&) const = default;
};

struct SpeechAccount {
    std::u16string account_id;
    std::u16string cookie_header;  // "Z=<cookie_z>; T=<cookie_t>"; empty when signed out
    std::u16string cookie_z;
    std::u16string cookie_t;

    bool operator==(const SpeechAccount&) const = default;
};

[[nodiscard]] SpeechAccountProfile read_speech_account_profile(std::string_view utf8);
// All four texts empty unless the profile is valid.
[[nodiscard]] SpeechAccount make_speech_account(std::string_view utf8);

// Bytes to a SHA-256 text; the preparation binds Linux::sha256_hex.
using PreparationSha256 = std::function<std::string(std::string_view)>;

// The facility's digest, checked to be 64 lower-case hexadecimal digits. Throws
// std::invalid_argument when the facility is empty or its result is not such a text.
[[nodiscard]] std::string preparation_sha256_hex(std::string_view bytes,
                                                 const PreparationSha256& sha256);
// The digest of the compact JSON array text of the texts.
[[nodiscard]] std::string preparation_key(const std::vector<std::u16string>& texts,
                                          const PreparationSha256& sha256);
[[nodiscard]] std::string preparation_key(std::u16string_view first, std::u16string_view second,
                                          const PreparationSha256& sha256);
// The key of [first, second, digest of the bytes].
[[nodiscard]] std::string preparation_key(std::u16string_view first, std::u16string_view second,
                                          std::string_view bytes, const PreparationSha256& sha256);

}  // namespace Tesselink::Asr
