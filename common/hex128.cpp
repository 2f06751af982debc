#include "hex128.h"

#include <algorithm>

#include "common/number_text.h"

namespace Tesselink::Linux {

namespace {

int hex_digit(char16_t unit) {
    if (unit >= u'0' && unit <= u'9') return unit - u'0';
    if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
    return -1;
}

// Sixteen hexadecimal digits, as every id on the wire is written; empty for anything
// else, which the number parser then judges.
std::optional<std::uint64_t> plain_half(std::u16string_view digits) {
    std::uint64_t value = 0;
    for (const char16_t unit : digits) {
        const int digit = hex_digit(unit);
        if (digit < 0) return std::nullopt;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

}  // namespace

std::optional<Id128> parse_hex128(std::u16string_view text) {
    if (text.size() != 32) return std::nullopt;
    // Every key line carries two ids: the common form skips the number parser's
    // trimming, prefixes and per-digit overflow checks.
    const auto plain_high = plain_half(text.substr(0, 16));
    const auto plain_low = plain_high ? plain_half(text.substr(16)) : std::nullopt;
    if (plain_low) {
        const Id128 id{*plain_high, *plain_low};
        if (id.is_zero()) return std::nullopt;
        return id;
    }
    const auto high = parse_unsigned_utf16(text.substr(0, 16), 16);
    const auto low = parse_unsigned_utf16(text.substr(16), 16);
    if (!high || !low) return std::nullopt;
    const Id128 id{*high, *low};
    if (id.is_zero()) return std::nullopt;
    return id;
}

std::optional<Id128> parse_canonical_hex128(std::u16string_view text) {
    const auto id = parse_hex128(text);
    if (!id) return std::nullopt;
    const std::string canonical = format_hex128(*id);
    if (!std::equal(canonical.begin(), canonical.end(), text.begin(), text.end())) {
        return std::nullopt;
    }
    return id;
}

std::string format_hex128(Id128 id) {
    if (id.is_zero()) return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        out[15 - i] = kDigits[(id.high >> (4 * i)) & 0xF];
        out[31 - i] = kDigits[(id.low >> (4 * i)) & 0xF];
    }
    return out;
}

}  // namespace Tesselink::Linux
