/*
 * Reads two members from a skin's motion descriptor and returns them together or not at all. The
 * id is checked first, then the digest's form; whether the digest fits the resource's bytes is not
 * tested here.
 */
#include "adventure/content_reference.h"

#include <cmath>
#include <string_view>

namespace Tesselink::Adventure {
namespace {

constexpr std::string_view kResourceIdKey = "adventureResourceId";
constexpr std::string_view kSha256Key = "adventureSha256";
constexpr std::int32_t kMaxResourceId = 999;
constexpr std::size_t kDigestDigits = 64;

// A whole number in 1 … kMaxResourceId, else 0.
std::int32_t resource_number(const nlohmann::json& value) {
    // The library's is_number_integer also accepts unsigned values, so these are taken first and
    // read in their own type.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number >= 1 && number <= kMaxResourceId ? static_cast<std::int32_t>(number) : 0;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        return number >= 1 && number <= kMaxResourceId ? static_cast<std::int32_t>(number) : 0;
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Accepts a float only when it is whole: 12.0 gives 12, 12.5 gives 0.
        if (!std::isfinite(number) || number < 1 || number > kMaxResourceId ||
            number != std::trunc(number)) {
            return 0;
        }
        return static_cast<std::int32_t>(number);
    }
    return 0;
}

// Upper-case digits fail, so equal digests always have equal text.
bool lower_hex_digest(const nlohmann::json& value) {
    if (!value.is_string()) {
        return false;
    }
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() != kDigestDigits) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<ContentReference> read_content_reference(const nlohmann::json& descriptor) {
    if (!descriptor.is_object()) {
        return std::nullopt;
    }
    const auto id = descriptor.find(kResourceIdKey);
    // Zero can stand for both absent and malformed because valid ids start at 1.
    const std::int32_t number = id == descriptor.end() ? 0 : resource_number(*id);
    if (number == 0) {
        return std::nullopt;
    }
    const auto digest = descriptor.find(kSha256Key);
    if (digest == descriptor.end() || !lower_hex_digest(*digest)) {
        return std::nullopt;
    }
    return ContentReference{number, digest->get<std::string>()};
}

}  // namespace Tesselink::Adventure
