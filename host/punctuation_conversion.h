#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/key_transaction.h"

// What a printable key that neither the engine nor a key rule took becomes: Chinese or
// full-width punctuation, alternating quotes, the smart full stop after a digit, the
// smart enumeration comma and full-width characters. Pure functions; the runtime keeps
// the state they are given.
namespace Tesselink::Linux {

// [0] the key ("/" or backslash) whose enumeration comma was committed last, 0 for
// none; [1] and [2]: the next double or single quote closes.
using QuotePairing = std::array<std::uint8_t, 3>;

// Columns of the punctuation table.
inline constexpr int kEnglishHalfColumn = 0;
inline constexpr int kChineseHalfColumn = 1;
inline constexpr int kEnglishFullColumn = 2;
inline constexpr int kChineseFullColumn = 3;

struct PunctuationConversion {
    std::u16string text;              // empty when nothing was converted
    std::int32_t replace_before = 0;  // units before the caret the commit replaces: 0 or 1

    friend bool operator==(const PunctuationConversion&, const PunctuationConversion&) = default;
};

// One of the 32 ASCII punctuation keys of the table.
[[nodiscard]] bool is_punctuation_key(std::int32_t key);

// The key's text in the column (0-3); with `closing`, the closing quote where the column
// has one. Empty for a key outside the table or a column outside 0-3.
[[nodiscard]] std::u16string punctuation_text(std::int32_t key, int column, bool closing);

// Converts one key, reading and updating `state`. `previous` is the text just before the
// caret; `decimal` asks for the smart full stop, `enumeration` for the smart
// enumeration comma.
[[nodiscard]] PunctuationConversion convert_punctuation(QuotePairing& state, int column,
                                                        std::int32_t key,
                                                        std::u16string_view previous, bool decimal,
                                                        bool enumeration);

// The last digit typed with nothing composed, for a full stop that follows it before the
// front end reports the digit in the application's text.
struct DigitRecord {
    std::u16string text;  // text around the caret when the digit was typed
    std::int32_t selection_start = 0;
    char16_t digit = 0;
    std::int64_t time_ns = 0;

    friend bool operator==(const DigitRecord&, const DigitRecord&) = default;
};

// How the text around the caret should read right after an enumeration comma was
// committed, so that a second "/" there doubles it.
struct EnumerationCommaRecord {
    std::u16string text;
    std::int32_t caret = 0;

    friend bool operator==(const EnumerationCommaRecord&, const EnumerationCommaRecord&) = default;
};

// The modes and the engine's state the direct-character step depends on.
struct DirectCharacterModes {
    bool composing = false;
    bool semicolon_is_letter = false;  // the double-pinyin scheme types ";"
    bool full_width = false;
    bool english = false;
    bool english_punctuation = false;
    bool smart_full_stop = false;
    bool smart_enumeration_comma = false;
};

struct DirectCharacterAction {
    enum class Kind {
        none,              // not taken: the application gets the key
        commit_character,  // commit the key in its full-width form
        append,            // select the highlighted candidate with `text` appended
        commit,            // commit `text` as it is
    };
    Kind kind = Kind::none;
    std::u16string text;
    std::int32_t replace_before = 0;
    QuotePairing pairing{};  // the runtime's pairing once the action succeeded

    friend bool operator==(const DirectCharacterAction&, const DirectCharacterAction&) = default;
};

// The direct-character step for a press of a printable key (0x20-0x7e) without Control,
// Mod1 or Mod4 that nothing else took. `from_front_end` is false for a panel's key.
[[nodiscard]] DirectCharacterAction direct_character_action(
    const KeyTransaction& transaction, bool from_front_end, std::int64_t now_ns,
    const DirectCharacterModes& modes, const QuotePairing& pairing,
    const std::optional<DigitRecord>& digit, const std::optional<EnumerationCommaRecord>& comma);

// The record to keep after an enumeration comma `committed` at the caret.
[[nodiscard]] EnumerationCommaRecord enumeration_comma_after(const KeyTransaction& transaction,
                                                             std::u16string_view committed);

}  // namespace Tesselink::Linux
