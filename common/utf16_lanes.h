#pragma once

// Four UTF-16 units tested at a time as the 16-bit lanes of one 64-bit word, so that
// long texts are stepped over a word at a time and only a word holding a unit of
// interest is looked at unit by unit.

#include <cstdint>
#include <cstring>

namespace Tesselink::Storage::Utf16Lanes {

inline constexpr std::uint64_t kLaneOnes = 0x0001000100010001ull;
inline constexpr std::uint64_t kLaneHigh = 0x8000800080008000ull;

// Nonzero when some lane of `word` is below `bound` (at most 0x8000). Only whether
// some lane is says anything; which lanes are flagged does not.
inline std::uint64_t some_lane_below(std::uint64_t word, std::uint64_t bound) {
    return (word - bound * kLaneOnes) & ~word & kLaneHigh;
}

// Nonzero when some lane of `word` is `unit`.
inline std::uint64_t some_lane_is(std::uint64_t word, std::uint16_t unit) {
    return some_lane_below(word ^ (unit * kLaneOnes), 1);
}

// Nonzero when some lane of `word` is a surrogate, high or low.
inline std::uint64_t some_lane_surrogate(std::uint64_t word) {
    return some_lane_is(word & (0xF800 * kLaneOnes), 0xD800);
}

// The four units from `units` on as one word.
inline std::uint64_t lanes_at(const char16_t* units) {
    std::uint64_t word = 0;
    std::memcpy(&word, units, sizeof word);
    return word;
}

}  // namespace Tesselink::Storage::Utf16Lanes
