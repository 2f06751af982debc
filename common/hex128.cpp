#include "hex128.h"

#include <algorithm>

#include "common/number_text.h"

namespace Tesselink::Linux {

std::optional<Id128> parse_hex128(std::u16string_view text) {
    if (text.size() != 32) return std::nullopt;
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
