#pragma once

// The JSON values' hex form: every UTF-16 unit is four hex digits. One table of digit
// values for the reader and the writer, which decode units in their inner loops.

#include <array>
#include <cstddef>

namespace Tesselink::Asr::JsonValues::Hex {

// The value of every byte as a hex digit, -1 for the others.
inline constexpr std::array<signed char, 256> kDigitValues = [] {
    std::array<signed char, 256> values{};
    for (std::size_t b = 0; b < 256; ++b) {
        values[b] = b >= '0' && b <= '9'   ? static_cast<signed char>(b - '0')
                    : b >= 'a' && b <= 'f' ? static_cast<signed char>(b - 'a' + 10)
                    : b >= 'A' && b <= 'F' ? static_cast<signed char>(b - 'A' + 10)
                                           : -1;
    }
    return values;
}();

// The unit the four digits at `p` spell; -1 when one is not a hex digit.
inline int unit_at(const unsigned char* p) {
    const int a = kDigitValues[p[0]];
    const int b = kDigitValues[p[1]];
    const int c = kDigitValues[p[2]];
    const int d = kDigitValues[p[3]];
    if ((a | b | c | d) < 0) return -1;
    return (a << 12) | (b << 8) | (c << 4) | d;
}

}  // namespace Tesselink::Asr::JsonValues::Hex
