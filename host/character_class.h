#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace Tesselink::Linux {

// The class a code point is counted in by the typing statistics; the values
// index CharacterCounts::by_class.
enum class CharacterClass : std::uint8_t { Chinese = 0, Latin, Digit, Punctuation, Other };

inline constexpr std::size_t kCharacterClassCount = 5;

// Chinese ideographs by block, then Latin-script letters, decimal digits and
// punctuation (P*) by the character database; everything else is Other.
[[nodiscard]] CharacterClass character_class(char32_t code_point);

struct CharacterCounts {
    std::array<std::uint32_t, kCharacterClassCount> by_class{};
    std::uint32_t characters = 0;  // sum of by_class

    friend bool operator==(const CharacterCounts&, const CharacterCounts&) = default;
};

// Counts the code points of UTF-8 text: invalid sequences count as U+FFFD
// (Other) and a leading U+FEFF is not counted. Pure; any thread.
[[nodiscard]] CharacterCounts count_characters(std::string_view utf8);

}  // namespace Tesselink::Linux
