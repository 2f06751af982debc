/*
 * Parses one line that reports an action on a candidate into a host intent. The line is split into
 * exactly nine fields, tag and version are matched, and every number and id is converted before
 * anything is built. One bad field refuses the whole line.
 */
#include "candidate_intent.h"

#include <cstdint>
#include <string>

#include "common/fields.h"

namespace Tesselink::Linux {
namespace {

constexpr std::u16string_view kIntentTag = u"CANDIDATE_INTENT";
constexpr std::u16string_view kProtocolVersion = u"1";
constexpr std::size_t kIntentFields = 9;
constexpr std::uint64_t kMaxIntentKind = 11;
constexpr std::uint64_t kMaxIntentValue = 4095;

// 1 to 20 decimal digits and nothing else, within 64 bits.
std::optional<std::uint64_t> parse_digits(std::u16string_view field) {
    // UINT64_MAX has 20 digits, so a longer field is refused even if it only has leading zeros.
    if (field.empty() || field.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (const char16_t unit : field) {
        if (unit < u'0' || unit > u'9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(unit - u'0');
        // Tested before multiplying, so nothing wraps: after 1844674407370955161 a digit 5 gives
        // exactly UINT64_MAX, while a digit 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::optional<Input::HostIntent> parse_candidate_intent(std::u16string_view line) {
    const auto fields = split_fields(line, kIntentFields);
    if (!fields || fields->size() != kIntentFields) return std::nullopt;
    const auto& f = *fields;
    if (f[0] != kIntentTag || f[1] != kProtocolVersion) return std::nullopt;

    const auto session = parse_digits(f[2]);
    const auto context_id = parse_canonical_hex128(f[3]);
    const auto host_generation = parse_canonical_hex128(f[4]);
    const auto revision = parse_digits(f[5]);
    const auto composition_id = parse_canonical_hex128(f[6]);
    const auto kind = parse_digits(f[7]);
    if (!session || *session == 0 || !context_id || !host_generation || !revision ||
        *revision == 0 || !composition_id || !kind || *kind > kMaxIntentKind) {
        return std::nullopt;
    }
    std::int32_t value = -1;
    // The one negative value is matched as literal text because parse_digits takes no sign; "-2"
    // therefore fails.
    if (f[8] != u"-1") {
        const auto digits = parse_digits(f[8]);
        if (!digits || *digits > kMaxIntentValue) return std::nullopt;
        value = static_cast<std::int32_t>(*digits);
    }

    Input::HostIntent intent;
    // The narrowing casts lose nothing, as kind is at most 11 and value at most 4095 by now.
    intent.kind = static_cast<std::uint32_t>(*kind);
    intent.value = value;
    intent.stamp = {
        {*session, context_id->high, context_id->low, host_generation->high, host_generation->low},
        NativeRevision::from_value(*revision)};
    intent.id = *composition_id;
    return intent;
}

}  // namespace Tesselink::Linux
