#pragma once

// Runs of UTF-16 units in request texts, which reach a quarter of a megabyte: four
// units are tested at a time as the 16-bit lanes of one 64-bit word, and only a word
// that holds a unit of interest is looked at unit by unit.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace Tesselink::Linux::NativeAsr::UnitRuns {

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

inline std::uint64_t lanes_at(const char16_t* units) {
    std::uint64_t word = 0;
    std::memcpy(&word, units, sizeof word);
    return word;
}

// A unit that a JSON string literal holds as itself: Json::quote writes the others as
// escapes, except a surrogate that is half of a pair.
inline bool stands_for_itself(char16_t unit) {
    return unit >= 0x20 && unit != u'"' && unit != u'\\' && (unit < 0xD800 || unit > 0xDFFF);
}

// The end of the run of units from `from` on that stand for themselves.
inline std::size_t literal_run_end(std::u16string_view text, std::size_t from) {
    const char16_t* units = text.data();
    std::size_t i = from;
    for (; text.size() - i >= 4; i += 4) {
        const std::uint64_t word = lanes_at(units + i);
        if ((some_lane_below(word, 0x20) | some_lane_is(word, u'"') | some_lane_is(word, u'\\') |
             some_lane_surrogate(word)) != 0) {
            break;
        }
    }
    while (i < text.size() && stands_for_itself(units[i])) ++i;
    return i;
}

// The first quote or backslash from `from` on; the size of the text when there is none.
inline std::size_t quote_or_backslash(std::u16string_view text, std::size_t from) {
    const char16_t* units = text.data();
    std::size_t i = from;
    for (; text.size() - i >= 4; i += 4) {
        const std::uint64_t word = lanes_at(units + i);
        if ((some_lane_is(word, u'"') | some_lane_is(word, u'\\')) != 0) break;
    }
    while (i < text.size() && units[i] != u'"' && units[i] != u'\\') ++i;
    return i;
}

}  // namespace Tesselink::Linux::NativeAsr::UnitRuns
