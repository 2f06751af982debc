#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Tesselink::Linux {

// A 128-bit identifier (input contexts, host generations, commits, ...). The zero value
// means "no identifier".
struct Id128 {
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    [[nodiscard]] constexpr bool is_zero() const { return high == 0 && low == 0; }
    friend constexpr auto operator<=>(const Id128&, const Id128&) = default;
};

// Exactly 32 units, read as two 16-unit halves (high first), each as
// parse_unsigned_utf16 in base 16 reads it (white space, "+" and "0x" tolerated
// within a half). Empty when either half fails or the identifier is zero.
[[nodiscard]] std::optional<Id128> parse_hex128(std::u16string_view text);

// parse_hex128, and the text must be exactly what format_hex128 writes for the value:
// for fields where only the canonical spelling is taken.
[[nodiscard]] std::optional<Id128> parse_canonical_hex128(std::u16string_view text);

// 32 lower-case hexadecimal digits, high half first; the empty text for zero.
[[nodiscard]] std::string format_hex128(Id128 id);

}  // namespace Tesselink::Linux
