#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Number readers of protocol fields. "White space" is the ASCII units 9 to 13 and 32.
namespace Tesselink::Linux {

// Base 10 or 16 (any other base fails). The text ends at its first unit 0; white space
// around the number, one leading "+" and, in base 16, a "0x"/"0X" are skipped; then one
// or more digits of the base. Empty on anything else or above 2^64-1.
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned_utf16(std::u16string_view text, int base);

// Decimal with the same cut and trimming, one optional "+" or "-", then digits; the
// value must fit in 32 signed bits.
[[nodiscard]] std::optional<std::int32_t> parse_int32_utf16(std::u16string_view text);

// Strict decimal: an optional "-" and digits, nothing else (no white space, no "+",
// no unit outside 1..127); the value must fit in 32 signed bits.
[[nodiscard]] std::optional<std::int32_t> parse_int32_ascii(std::u16string_view text);

}  // namespace Tesselink::Linux
