/*
 * Turns a text line that places the candidate window into an anchor body, or into nothing when any
 * field breaks a rule. The tagged form also names an input context and carries kind, variant and
 * mode; the legacy form has only a rectangle and a scale. Both split the line into an exact number
 * of fields, convert each one strictly and then check the values against each other. No partly
 * filled result is ever returned.
 */
#include "candidate_anchor.h"

#include <charconv>
#include <cmath>
#include <string>

#include "common/fields.h"
#include "common/number_text.h"
#include "common/utf8.h"

namespace Tesselink::Linux {
namespace {

constexpr std::u16string_view kAnchorTag = u"CAND_ANCHOR2";
// This prefix includes the colon because it is cut off before the split, while kAnchorTag is
// compared with a field that is already split.
constexpr std::u16string_view kLegacyAnchorPrefix = u"CAND_ANCHOR:";
constexpr std::u16string_view kProtocolVersion = u"1";
constexpr std::size_t kAnchorFields = 11;
constexpr std::size_t kLegacyAnchorFields = 5;
constexpr double kMaxScale = 16.0;

// A decimal floating-point number and nothing else: an optional "-", digits with an
// optional ".", an optional exponent. No "+", white space or hexadecimal form; the
// spellings of infinity and not-a-number read, and the range check refuses them.
std::optional<double> parse_scale_ascii(std::string_view text) {
    if (text.empty() || text.front() == '+') return std::nullopt;
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // from_chars stops without an error at the first character it can't use, so the end is
    // compared too: "1.5x" would otherwise read as 1.5.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parse_scale(std::u16string_view field) {
    // Refused before the narrowing below, which keeps only the low byte: U+0131 would turn into
    // 0x31, the digit "1".
    for (const char16_t unit : field) {
        if (unit > 127) return std::nullopt;
    }
    const std::optional<double> scale = parse_scale_ascii(std::string(field.begin(), field.end()));
    if (!scale || !std::isfinite(*scale) || *scale <= 0 || *scale > kMaxScale) return std::nullopt;
    return scale;
}

// Digits only, the whole field, within 32 unsigned bits.
std::optional<std::uint32_t> parse_digits(std::u16string_view field) {
    if (field.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char16_t unit : field) {
        if (unit < u'0' || unit > u'9') return std::nullopt;
        value = value * 10 + (unit - u'0');
        // Checked after every digit, so the value is below 2^32 before the next multiplication and
        // the 64-bit sum can't wrap, however long the field is. Leading zeros are accepted.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

bool anchor_equal(const AnchorBody& a, const AnchorBody& b) {
    return a == b;
}

std::optional<CandidateAnchor> parse_candidate_anchor(std::u16string_view line) {
    const auto fields = split_fields(line, kAnchorFields);
    if (!fields || fields->size() != kAnchorFields) return std::nullopt;
    const auto& f = *fields;
    if (f[0] != kAnchorTag || f[1] != kProtocolVersion) return std::nullopt;

    const auto context_id = parse_canonical_hex128(f[2]);
    const auto left = parse_int32_ascii(f[3]);
    const auto top = parse_int32_ascii(f[4]);
    const auto right = parse_int32_ascii(f[5]);
    const auto bottom = parse_int32_ascii(f[6]);
    const auto scale = parse_scale(f[7]);
    const auto kind = parse_digits(f[8]);
    const auto variant = parse_digits(f[9]);
    const auto mode = parse_digits(f[10]);
    if (!context_id || !left || !top || !right || !bottom || !scale || !kind || !variant || !mode) {
        return std::nullopt;
    }
    // An empty rectangle is allowed: left 10 with right 10 passes, right 9 does not.
    if (*right < *left || *bottom < *top) return std::nullopt;
    if (*kind < 1 || *kind > 5 || *variant > 4 || *mode > 2) return std::nullopt;
    // Kind 5 exists in one combination only, variant 1 with mode 2.
    if (*kind == 5 && (*variant != 1 || *mode != 2)) return std::nullopt;

    return CandidateAnchor{
        *context_id,
        {*left, *top, *right, *bottom, *scale, 1, static_cast<std::int32_t>(*kind),
         static_cast<std::int32_t>(*variant), static_cast<std::int32_t>(*mode)}};
}

std::optional<AnchorBody> parse_legacy_candidate_anchor(std::u16string_view line) {
    if (!line.starts_with(kLegacyAnchorPrefix)) return std::nullopt;
    const auto fields = split_fields(line.substr(kLegacyAnchorPrefix.size()), kLegacyAnchorFields);
    if (!fields || fields->size() != kLegacyAnchorFields) return std::nullopt;
    const auto& f = *fields;
    const auto x1 = parse_int32_utf16(f[0]);
    const auto y1 = parse_int32_utf16(f[1]);
    const auto x2 = parse_int32_utf16(f[2]);
    const auto y2 = parse_int32_utf16(f[3]);
    if (!x1 || !y1 || !x2 || !y2 || *x2 < *x1 || *y2 < *y1) return std::nullopt;
    // This path has no ASCII check of its own: a unit above 127 becomes UTF-8 bytes above 127,
    // which the number parser doesn't take.
    const auto scale = parse_scale_ascii(Storage::encode_utf8(f[4]));
    if (!scale || !std::isfinite(*scale) || *scale <= 0 || *scale > kMaxScale) return std::nullopt;
    // Kind 0 lies outside the 1 to 5 that the tagged form accepts, so it marks a body that came
    // from a legacy line.
    return AnchorBody{*x1, *y1, *x2, *y2, *scale, 1, 0, 0, 0};
}

}  // namespace Tesselink::Linux
