#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "speech/preparation/unicode/unicode_tables.h"

// Lookups over the generated tables and the UTF-16 reading rule the services share.
namespace Tesselink::Asr::UnicodeTables {

inline constexpr char32_t kHangulFirst = 0xAC00;
inline constexpr char32_t kHangulLast = 0xD7A3;

[[nodiscard]] constexpr bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
[[nodiscard]] constexpr bool is_low_surrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}
[[nodiscard]] constexpr bool is_surrogate(char32_t code_point) {
    return code_point >= 0xD800 && code_point <= 0xDFFF;
}

// The code point at `at` and how many units it takes: a high surrogate followed by a
// low one is one code point, any other unit stands for itself.
struct CodePointAt {
    char32_t code_point;
    std::size_t units;
};
[[nodiscard]] inline CodePointAt code_point_at(std::u16string_view text, std::size_t at) {
    const char16_t unit = text[at];
    if (is_high_surrogate(unit) && at + 1 < text.size() && is_low_surrogate(text[at + 1])) {
        return {0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                    (static_cast<char32_t>(text[at + 1]) - 0xDC00),
                2};
    }
    return {unit, 1};
}

inline void append_utf16(std::u16string& out, char32_t code_point) {
    if (code_point < 0x10000) {
        out.push_back(static_cast<char16_t>(code_point));
    } else {
        code_point -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
    }
}

// The entry of `table` whose `code_point` is `code_point`, or null.
template <typename Entry>
[[nodiscard]] const Entry* find_code_point(std::span<const Entry> table, char32_t code_point) {
    const auto it = std::lower_bound(
        table.begin(), table.end(), code_point,
        [](const Entry& entry, char32_t wanted) { return entry.code_point < wanted; });
    return it != table.end() && it->code_point == code_point ? &*it : nullptr;
}

// The value of the range holding `code_point`, 0 when none does.
template <typename Range, typename Point>
[[nodiscard]] const Range* find_range(std::span<const Range> table, Point code_point) {
    const auto it =
        std::upper_bound(table.begin(), table.end(), code_point,
                         [](Point wanted, const Range& range) { return wanted < range.first; });
    if (it == table.begin()) return nullptr;
    const Range& range = *std::prev(it);
    return code_point <= range.last ? &range : nullptr;
}
[[nodiscard]] inline std::uint8_t range_value(std::span<const RangeEntry> table,
                                              char32_t code_point) {
    const RangeEntry* range = find_range(table, code_point);
    return range ? range->value : 0;
}

// Per code unit of the Basic Multilingual Plane, which searches can be skipped: built
// once from the tables above (thread-safe), so that Han and Latin text rarely searches.
inline constexpr std::uint8_t kMayCombine = 1;     // a non-zero combining class
inline constexpr std::uint8_t kMayChangeNfc = 2;   // NFC quick check not Yes
inline constexpr std::uint8_t kMayChangeNfkc = 4;  // NFKC quick check not Yes
inline constexpr std::uint8_t kMayFold = 8;        // a case-folding source
inline constexpr std::uint8_t kMaySegment = 16;
inline constexpr std::uint8_t kMayDecompose =
    32;  // has a decomposition mapping    // any grapheme, conjunct or pictographic value
[[nodiscard]] const std::uint8_t* bmp_hints();

[[nodiscard]] inline bool bmp_hint_clear(char32_t code_point, std::uint8_t hint) {
    return code_point < 0x10000 && (bmp_hints()[code_point] & hint) == 0;
}

[[nodiscard]] inline std::uint8_t combining_class(char32_t code_point) {
    // Every code point below U+0300 has class 0; most text never reaches the search.
    if (code_point < 0x300 || bmp_hint_clear(code_point, kMayCombine)) return 0;
    const CombiningClassEntry* entry = find_code_point(combining_classes, code_point);
    return entry ? entry->value : 0;
}

// The simple case folding of one code point (itself when it has none).
[[nodiscard]] inline char32_t fold_code_point(char32_t code_point) {
    if (code_point < 0x80) {
        return code_point >= U'A' && code_point <= U'Z' ? code_point + 0x20 : code_point;
    }
    const std::size_t block = code_point >> 8;
    if (block >= case_folding_blocks.size() || case_folding_blocks[block] == 0) return code_point;
    const CaseFoldingEntry* entry = find_code_point(case_folding, code_point);
    return entry ? entry->folded : code_point;
}

}  // namespace Tesselink::Asr::UnicodeTables
