#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The speech program's own Unicode 17.0.0 services over UTF-16 text: normalisation
// (NFC, NFKC), simple case folding, extended grapheme cluster boundaries and a few
// character classes. Everything here is pure and safe on any thread.
//
// Code points are read from UTF-16 with a high surrogate followed by a low one forming
// one code point; any other surrogate unit stands for itself and has no properties
// (class 0, no decomposition, quick check Yes, grapheme break Other).
namespace Tesselink::Asr {

// What the text handling of a recognition round asks about one UTF-16 unit.
struct CharacterTraits {
    bool white_space = false;
    bool decimal_digit = false;
    bool letter = false;
    bool letter_or_number = false;
    bool punctuation = false;
    bool han = false;

    bool operator==(const CharacterTraits&) const = default;
};

// Character classification for recognition rounds.
class SpeechUnicodePort {
public:
    virtual ~SpeechUnicodePort() = default;
    [[nodiscard]] virtual CharacterTraits classify(char16_t unit) const = 0;
};

// Normalisation and case folding for preparation. Each call returns a new text and
// never fails on ill-formed input; the normalisers throw std::length_error only when a
// buffer size would overflow.
class PreparationUnicode {
public:
    virtual ~PreparationUnicode() = default;
    [[nodiscard]] virtual std::u16string normalize_nfc(std::u16string_view text) const = 0;
    [[nodiscard]] virtual std::u16string normalize_nfkc(std::u16string_view text) const = 0;
    // Simple case folding; once something folds, later unpaired surrogates become U+FFFD
    // (trailing high surrogates excepted, which stay as they are).
    [[nodiscard]] virtual std::u16string fold_case(std::u16string_view text) const = 0;
    // Simple case folding that keeps every unpaired surrogate unit unchanged.
    [[nodiscard]] virtual std::u16string fold_case_lossless(std::u16string_view text) const = 0;
};

// Class bits of unicode_character_class.
inline constexpr std::uint8_t kClassControlOrFormat = 1;  // Cc or Cf
inline constexpr std::uint8_t kClassDecimalDigit = 2;     // Nd
inline constexpr std::uint8_t kClassLetter = 4;           // L*
inline constexpr std::uint8_t kClassLetterOrNumber = 8;   // L* or N*
inline constexpr std::uint8_t kClassHan = 16;             // Script=Han

// General_Category P* for a unit of the Basic Multilingual Plane; surrogates are not.
[[nodiscard]] bool is_unicode_punctuation(char16_t unit);
// The class bits of one unit; 0 for surrogates and for units in no class.
[[nodiscard]] std::uint8_t unicode_character_class(char16_t unit);

// Offsets of all extended grapheme cluster boundaries, ascending, from 0 to the
// length; "" gives {0}.
[[nodiscard]] std::vector<std::size_t> grapheme_boundaries(std::u16string_view text);
// The whole text when it fits in `limit` units, else the text up to the last cluster
// boundary at most `limit`.
[[nodiscard]] std::u16string grapheme_prefix(std::u16string_view text, std::size_t limit);
// The whole text when it fits in `limit` units, else the text from the first cluster
// boundary at least length - `limit`.
[[nodiscard]] std::u16string grapheme_suffix(std::u16string_view text, std::size_t limit);

}  // namespace Tesselink::Asr

namespace Tesselink::Linux::Asr {

class SpeechUnicode final : public Tesselink::Asr::SpeechUnicodePort {
public:
    [[nodiscard]] Tesselink::Asr::CharacterTraits classify(char16_t unit) const override;
};

class PreparationUnicode final : public Tesselink::Asr::PreparationUnicode {
public:
    [[nodiscard]] std::u16string normalize_nfc(std::u16string_view text) const override;
    [[nodiscard]] std::u16string normalize_nfkc(std::u16string_view text) const override;
    [[nodiscard]] std::u16string fold_case(std::u16string_view text) const override;
    [[nodiscard]] std::u16string fold_case_lossless(std::u16string_view text) const override;
};

// True for control and format characters (Cc, Cf).
[[nodiscard]] bool has_unicode_class(char16_t unit);

}  // namespace Tesselink::Linux::Asr
