#pragma once

// Runs of UTF-16 units in request texts, which reach a quarter of a megabyte, found
// four units at a time.

#include <cstdint>
#include <string_view>

#include "common/utf16_lanes.h"

namespace Tesselink::Linux::NativeAsr::UnitRuns {

using Storage::Utf16Lanes::lanes_at;
using Storage::Utf16Lanes::some_lane_below;
using Storage::Utf16Lanes::some_lane_is;
using Storage::Utf16Lanes::some_lane_surrogate;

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
