/*
 * Turns the bytes of an account session document into a profile in stages, each of which can end
 * the reading early with what was gathered so far. Parsing and the version check come first, then
 * the two cookies, then the identifier; the key and the digest are set last and together, once
 * everything they depend on is present. A caller can therefore find cookies in a profile whose key
 * is empty.
 */
#include "common/account_profile.h"

#include <exception>
#include <optional>

#include "common/json_values.h"
#include "common/sha256.h"

namespace Tesselink::Linux {
namespace {

namespace Json = Asr::JsonValues;

constexpr std::string_view kVersion = "version";
constexpr std::string_view kCookieZ = "cookieZ";
constexpr std::string_view kCookieT = "cookieT";
constexpr std::string_view kProfile = "profile";
constexpr std::string_view kAccountId = "zid";
constexpr std::u16string_view kAccountKeyPrefix = u"account:";

// The pointer leads into the object passed in, so it is valid only while that object lives and
// stays unchanged.
const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
    const auto found = object.find(Json::key(name));
    return found == object.end() ? nullptr : &*found;
}

// A string identifier is taken as written ("00" stays "00"); any other kind is
// read as an integer, so 2.0 gives "2" while 1.5, true and null give "0".
std::u16string identifier_of(const nlohmann::json& profile) {
    const nlohmann::json* id = member(profile, kAccountId);
    if (id && id->is_string()) return Json::string_member(profile, kAccountId);
    const std::string digits = std::to_string(id ? Json::integer_value(*id, 0) : 0);
    return std::u16string(digits.begin(), digits.end());
}

AccountProfile read(std::string_view document) {
    AccountProfile profile;
    const std::optional<nlohmann::json> root = Json::parse_object_utf8(document, true);
    if (!root) return profile;
    const nlohmann::json* version = member(*root, kVersion);
    // A missing version is refused, and one that cannot be read as an integer falls back to 0 and
    // is refused too.
    if (!version || Json::integer_value(*version, 0) != 1) return profile;
    profile.version_ok = true;
    profile.cookie_z = Json::string_member(*root, kCookieZ);
    profile.cookie_t = Json::string_member(*root, kCookieT);

    const nlohmann::json* account = member(*root, kProfile);
    if (!account || !account->is_object()) return profile;
    const std::u16string id = identifier_of(*account);
    // The number 0 and the string "0" both count as no account, while the string "00" passes and
    // gives "account:00".
    if (id.empty() || id == u"0" || profile.cookie_z.empty() || profile.cookie_t.empty()) {
        return profile;
    }
    profile.account_key = std::u16string(kAccountKeyPrefix) + id;
    profile.document_digest = sha256_hex(document);
    return profile;
}

}  // namespace

AccountProfile read_account_profile(std::string_view document) {
    try {
        return read(document);
    } catch (const std::exception&) {
        return {};  // only allocation can throw here
    }
}

}  // namespace Tesselink::Linux
