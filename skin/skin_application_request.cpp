/*
 * Parses the bytes of a client's request into a SkinApplicationRequest and supplies the expiry,
 * text and directory helpers this needs or that the receipt code calls. Only the size, the JSON
 * object and the string members guid and hash decide whether a request is returned at all. Other
 * members fall back to defaults when unusable, and view() passes the values on for the caller to
 * judge.
 */
#include "skin/skin_application_request.h"

#include <sys/stat.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "common/json_values.h"
#include "common/utf8.h"
#include "skin/skin_preferences.h"

namespace Tesselink::Linux {
namespace {

namespace Json = Asr::JsonValues;

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
// Exactly 2^63, which a double can hold. The largest int64 cannot be held and would round up to
// this value, hence the comparison with >= in read_expiry.
constexpr double kTwoTo63 = 9223372036854775808.0;

// The pointer leads into `object` and is good only as long as that lives.
const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
    const auto found = object.find(Json::key(name));
    return found == object.end() ? nullptr : &*found;
}

bool is_ascii_space(char16_t unit) {
    return unit == u' ' || (unit >= 0x09 && unit <= 0x0D);
}

// Absent reads as 0 and not valid, like every value that is no usable time.
std::pair<std::int64_t, bool> read_expiry(const nlohmann::json* value) {
    if (value == nullptr) return {0, false};
    // Must come before the is_number_integer test, which is also true for unsigned values; a
    // number above the int64 range would otherwise wrap instead of being capped.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        return {number > static_cast<std::uint64_t>(kInt64Max) ? kInt64Max
                                                               : static_cast<std::int64_t>(number),
                true};
    }
    if (value->is_number_integer()) return {value->get<std::int64_t>(), true};
    if (value->is_number_float()) {
        const double number = value->get<double>();
        if (std::isnan(number)) return {0, false};
        // llround has no defined result outside the int64 range, so both ends are capped first.
        // Inside it, halves round away from zero: 2.5 becomes 3.
        if (number >= kTwoTo63) return {kInt64Max, true};
        if (number <= -kTwoTo63) return {kInt64Min, true};
        return {static_cast<std::int64_t>(std::llround(number)), true};
    }
    if (value->is_boolean()) return {value->get<bool>() ? 1 : 0, true};
    if (value->is_string()) {
        const auto units = Json::units_of_hex(value->get_ref<const std::string&>());
        if (!units) return {0, false};
        const auto parsed = parse_expiry_text(*units);
        return parsed ? std::pair{*parsed, true} : std::pair{std::int64_t{0}, false};
    }
    return {0, false};
}

}  // namespace

SkinApplicationRequestView SkinApplicationRequest::view() const {
    SkinApplicationRequestView view;
    view.version = version;
    view.nonce = nonce;
    view.config_sha256 = config_sha256;
    view.guid = guid;
    view.hash = hash;
    // An absent flag reads as false; persisted_present keeps it distinct from an explicit false.
    view.persisted = persisted.value_or(false);
    view.persisted_present = persisted.has_value();
    view.expires_at_ms = expires_at_ms;
    view.consumer0 = consumers[0];
    view.consumer0_is_string = consumer_is_string[0];
    view.consumer1 = consumers[1];
    view.consumer1_is_string = consumer_is_string[1];
    view.consumer_count = consumer_count;
    return view;
}

std::optional<std::int64_t> parse_expiry_text(std::u16string_view text) {
    // Text ends at the first NUL, if there is one: "12", NUL, "x" reads as 12.
    text = text.substr(0, text.find(u'\0'));
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    bool negative = false;
    // Takes one sign at most. A lone "-" is refused as empty, and "+-5" fails at the second sign
    // in the digit loop.
    if (!text.empty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated downwards so that the most negative value fits.
    std::int64_t value = 0;
    for (const char16_t unit : text) {
        if (unit < u'0' || unit > u'9') return std::nullopt;
        const int digit = unit - u'0';
        // Tests for overflow before it can happen. At -922337203685477580 a further digit 8 gives
        // a bound of -922337203685477580 and passes, reaching the minimum exactly; digit 9 gives a
        // bound of -922337203685477579 and is refused.
        if (value < (kInt64Min + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The minimum has no positive counterpart, so "9223372036854775808" is refused although the
    // same digits after "-" are accepted. In the normal case "42" runs through -4 and -42 and is
    // negated here.
    if (value == kInt64Min) return std::nullopt;
    return -value;
}

std::optional<SkinApplicationRequest> read_skin_application_request(std::string_view bytes) {
    if (bytes.size() < kMinRequestBytes || bytes.size() > kMaxRequestBytes) return std::nullopt;
    const auto object = Json::parse_object(Storage::decode_utf8_lossy(bytes, true), false);
    if (!object) return std::nullopt;
    const nlohmann::json* guid = member(*object, "guid");
    const nlohmann::json* hash = member(*object, "hash");
    if (guid == nullptr || !guid->is_string() || hash == nullptr || !hash->is_string()) {
        return std::nullopt;
    }

    SkinApplicationRequest request;
    request.version =
        Json::check_int32_member(*object, "version") ? Json::int_member(*object, "version") : 0;
    request.nonce = Json::string_member(*object, "nonce");
    request.config_sha256 = Json::string_member(*object, "config_sha256");
    request.guid = Json::string_member(*object, "guid");
    request.hash = Json::string_member(*object, "hash");
    // A value of another type, such as 1 or "true", counts as absent.
    if (const auto* persisted = member(*object, "persisted");
        persisted != nullptr && persisted->is_boolean()) {
        request.persisted = persisted->get<bool>();
    }
    const auto [expires, expires_valid] = read_expiry(member(*object, "expires_at_ms"));
    request.expires_at_ms = expires;
    request.expires_at_ms_valid = expires_valid;
    if (const auto* consumers = member(*object, "consumers");
        consumers != nullptr && consumers->is_array()) {
        // The count is the full array length although only two elements are stored, so a third
        // consumer still shows in the view.
        request.consumer_count = consumers->size();
        for (std::size_t i = 0; i < 2 && i < consumers->size(); ++i) {
            const nlohmann::json& element = (*consumers)[i];
            if (!element.is_string()) continue;
            request.consumer_is_string[i] = true;
            // An element that cannot be decoded stays marked as a string but has empty text.
            request.consumers[i] =
                Json::units_of_hex(element.get_ref<const std::string&>()).value_or(u"");
        }
    }
    return request;
}

// lstat does not follow a link, so a link in the directory's place fails S_ISDIR. Equal device and
// inode numbers show that descriptor and path mean the same directory. The permission bits must be
// exactly 0700: both 0750 and 0500 are refused.
bool check_private_directory(int fd, const std::string& path) {
    struct stat opened {};
    struct stat named {};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
    return S_ISDIR(named.st_mode) && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino && named.st_uid == ::geteuid() &&
           (named.st_mode & 0777) == 0700;
}

// Trims and lower-cases, so that texts differing only in case or outer spaces compare equal.
// Failures also give an empty string, which callers cannot tell from blank input.
std::u16string normalise_skin_text(std::string_view utf8) {
    const std::u16string text = trim_unicode_space(Storage::decode_utf8_lossy(utf8, true));
    if (text.empty()) return {};
    // ICU counts lengths in int32; a quarter of that range leaves room for text that grows when
    // lower-cased.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) return {};
    const auto* source = reinterpret_cast<const UChar*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    UErrorCode status = U_ZERO_ERROR;
    // This first call only measures, and its buffer overflow status is expected. The empty locale
    // selects root rules, so the result does not depend on the user's language.
    const int32_t needed = u_strToLower(nullptr, 0, source, length, "", &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
    std::u16string lower(static_cast<std::size_t>(needed), u'\0');
    status = U_ZERO_ERROR;
    const int32_t written =
        u_strToLower(reinterpret_cast<UChar*>(lower.data()), needed, source, length, "", &status);
    // The buffer has no room for a terminator, which ICU reports as a warning and not as a
    // failure.
    if (U_FAILURE(status) || written != needed) return {};
    return lower;
}

}  // namespace Tesselink::Linux
