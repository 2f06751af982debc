#pragma once

// The JSON values' hex form: every UTF-16 unit is four hex digits. One table of digit
// values for the reader and the writer, which decode units in their inner loops.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// True when every one of the `size` bytes at `p` is a hex digit. Strings of a tree
// are checked whole before they are read: lower-case digits, the only ones the
// reader writes, are tested eight at a time.
inline bool all_digits(const unsigned char* p, std::size_t size) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    std::size_t i = 0;
    for (; size - i >= 8; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p + i, sizeof word);
        // Below 0x80 each byte plus at most 0x50 stays below 0x100, so no carry
        // crosses into the next byte; bit 7 then tells "at least" for each bound.
        const std::uint64_t at_least_0 = word + 0x50 * kOnes;  // >= '0'
        const std::uint64_t past_9 = word + 0x46 * kOnes;      // >= ':'
        const std::uint64_t at_least_a = word + 0x1F * kOnes;  // >= 'a'
        const std::uint64_t past_f = word + 0x19 * kOnes;      // >= 'g'
        const std::uint64_t digit = (at_least_0 & ~past_9) | (at_least_a & ~past_f);
        if ((word & kHigh) != 0 || (digit & kHigh) != kHigh) {
            for (std::size_t k = 0; k < 8; ++k) {
                if (kDigitValues[p[i + k]] < 0) return false;
            }
        }
    }
    for (; i < size; ++i) {
        if (kDigitValues[p[i]] < 0) return false;
    }
    return true;
}

// The value of a byte known to be a hex digit, either case.
inline unsigned digit_of(unsigned char c) {
    return (c & 0xFu) + 9u * (c >> 6);
}

}  // namespace Tesselink::Asr::JsonValues::Hex
