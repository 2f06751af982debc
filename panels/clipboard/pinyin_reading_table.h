#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Tesselink::Linux::PinyinReadingTable {

// One entry per code point of U+3400..U+9FFF: 0 for no reading, else an index into
// kSyllableNames (0 empty, 1 an apostrophe never referenced, then the syllables).
inline constexpr char32_t kFirst = 0x3400;
inline constexpr char32_t kLast = 0x9FFF;
inline constexpr std::size_t kEntryCount = kLast - kFirst + 1;
inline constexpr std::size_t kSyllableCount = 417;

extern const std::string_view kSyllableNames[kSyllableCount];
extern const std::uint16_t kEntries[kEntryCount];
extern const std::size_t kReadingCount;  // entries that are not 0

// The toneless syllable of a character; empty when it has none here.
[[nodiscard]] inline std::string_view syllable_of(char32_t c) {
    if (c < kFirst || c > kLast) return {};
    const std::uint16_t entry = kEntries[c - kFirst];
    return entry < kSyllableCount ? kSyllableNames[entry] : std::string_view();
}

}  // namespace Tesselink::Linux::PinyinReadingTable
