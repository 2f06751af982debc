#include "speech/preparation/speech_account.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "common/json_values.h"
#include "common/unicode_space.h"
#include "speech/preparation/learning_ledger.h"
#include "speech/preparation/speech_skills.h"

namespace Tesselink::Asr {
namespace {

bool is_integer_one(const nlohmann::json& value) {
    if (value.is_number_integer() || value.is_number_unsigned())
        return value.get<std::int64_t>() == 1;
    return value.is_number_float() && value.get<double>() == 1.0;
}

bool is_lower_hex_digest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

SpeechAccountProfile read_speech_account_profile(std::string_view utf8) {
    const std::optional<nlohmann::json> document = JsonValues::parse_object_utf8(utf8, false);
    if (!document) return {};
    if (!is_integer_one(member_or_null(*document, "version"))) return {};
    const nlohmann::json& profile = member_or_null(*document, "profile");
    if (!profile.is_object() || profile.empty()) return {};
    SpeechAccountProfile result;
    result.cookie_z = trim_unicode_space(string_value(member_or_null(*document, "cookieZ")));
    result.cookie_t = trim_unicode_space(string_value(member_or_null(*document, "cookieT")));
    if (result.cookie_z.empty() || result.cookie_t.empty()) return {};
    result.account_id = trim_unicode_space(string_value(member_or_null(profile, "zid")));
    result.valid = true;
    return result;
}

SpeechAccount make_speech_account(std::string_view utf8) {
    SpeechAccountProfile profile = read_speech_account_profile(utf8);
    if (!profile.valid) return {};
    SpeechAccount account;
    account.cookie_header = u"Z=" + profile.cookie_z + u"; T=" + profile.cookie_t;
    account.account_id = std::move(profile.account_id);
    account.cookie_z = std::move(profile.cookie_z);
    account.cookie_t = std::move(profile.cookie_t);
    return account;
}

std::string preparation_sha256_hex(std::string_view bytes, const PreparationSha256& sha256) {
    if (!sha256) throw std::invalid_argument("preparation SHA256 facility required");
    std::string digest = sha256(bytes);
    if (!is_lower_hex_digest(digest))
        throw std::invalid_argument("preparation SHA256 hex result invalid");
    return digest;
}

std::string preparation_key(const std::vector<std::u16string>& texts,
                            const PreparationSha256& sha256) {
    const std::optional<std::string> array =
        JsonValues::string_array_text(texts, std::numeric_limits<std::uint64_t>::max());
    return preparation_sha256_hex(array.value_or(std::string()), sha256);
}

std::string preparation_key(std::u16string_view first, std::u16string_view second,
                            const PreparationSha256& sha256) {
    return preparation_key({std::u16string(first), std::u16string(second)}, sha256);
}

std::string preparation_key(std::u16string_view first, std::u16string_view second,
                            std::string_view bytes, const PreparationSha256& sha256) {
    const std::string digest = preparation_sha256_hex(bytes, sha256);
    return preparation_key({std::u16string(first), std::u16string(second),
                            std::u16string(digest.begin(), digest.end())},
                           sha256);
}

}  // namespace Tesselink::Asr
