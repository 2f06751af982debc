/*
 * Reads stored INI values as text, booleans and integers, relying on the virtual find alone. The
 * boolean and 64-bit getters call find once to tell a missing key from a present one, then fetch
 * the text through string_value, which looks it up again; the snapshot must therefore not change
 * during a call. The 32-bit getter narrows the 64-bit result.
 */
#include "common/preference_snapshot.h"

#include <limits>

#include "common/ini_codec.h"

namespace Tesselink::Storage {

std::optional<std::int64_t> parse_ini_integer(std::u16string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (const char16_t unit : text) {
        if (unit < u'0' || unit > u'9') return std::nullopt;
        const std::uint64_t digit = unit - u'0';
        if (magnitude > (kMax - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    constexpr std::uint64_t kPositiveLimit = std::numeric_limits<std::int64_t>::max();
    if (negative) {
        if (magnitude > kPositiveLimit + 1) return std::nullopt;
        // The subtraction wraps modulo 2^64 and the cast reads the result as signed: 5 becomes
        // 2^64-5, then -5. The magnitude 2^63 gives the lowest 64-bit value without any signed
        // overflow.
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > kPositiveLimit) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::string PreferenceSnapshot::string_value(std::string_view key,
                                             std::string_view fallback) const {
    const IniValue* value = find(key);
    if (value == nullptr) return std::string(fallback);
    // Only a value with exactly one untyped part counts as text. Lists and typed parts give an
    // empty string, which the boolean getter turns into false and the integer getter into 0.
    if (value->list || value->parts.size() != 1) return {};
    const IniValue::Part& part = value->parts.front();
    if (part.kind == IniValue::Kind::typed) return {};
    return part.bytes;
}

bool PreferenceSnapshot::bool_value(std::string_view key, bool fallback) const {
    try {
        if (find(key) == nullptr) return fallback;
        const std::string folded = ini_fold_case(string_value(key, {}));
        // Any text other than these three counts as true, so "no" and "00" do too.
        return !(folded.empty() || folded == "0" || folded == "false");
    } catch (...) {
        // An exception gives false even when the fallback is true.
        return false;
    }
}

std::int64_t PreferenceSnapshot::int64_value(std::string_view key, std::int64_t fallback,
                                             bool* ok) const {
    if (ok != nullptr) *ok = true;
    try {
        if (find(key) == nullptr) return fallback;
        // From here the key is known to exist, so ok stays false through each early return until a
        // number has been parsed.
        if (ok != nullptr) *ok = false;
        const auto text = decode_utf8(string_value(key, {}));
        if (!text) return 0;
        std::u16string_view trimmed = *text;
        while (!trimmed.empty() && is_unicode_space(trimmed.front())) trimmed.remove_prefix(1);
        while (!trimmed.empty() && is_unicode_space(trimmed.back())) trimmed.remove_suffix(1);
        const auto number = parse_ini_integer(trimmed);
        if (!number) return 0;
        if (ok != nullptr) *ok = true;
        return *number;
    } catch (...) {
        // Needed for a throw from find itself, when ok still holds its initial true.
        if (ok != nullptr) *ok = false;
        return 0;
    }
}

int PreferenceSnapshot::int32_value(std::string_view key, int fallback) const {
    const std::int64_t value = int64_value(key, fallback, nullptr);
    // An out-of-range value becomes 0, neither clamped nor replaced by the fallback: 3000000000
    // gives 0. The caller cannot tell this from a stored 0.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return 0;
    }
    return static_cast<int>(value);
}

}  // namespace Tesselink::Storage
