/*
 * Classifies single UTF-16 units by range searches in the generated tables.
 * SpeechUnicode::classify gathers the class bits, the separate punctuation table and the shared
 * white space test into one set of traits. Since a unit is looked up alone, half of a surrogate
 * pair is judged as that half, not as the character the pair encodes.
 */
#include "common/ini_codec.h"
#include "speech/preparation/speech_unicode.h"
#include "speech/preparation/unicode/unicode_lookup.h"

namespace Tesselink::Asr {

bool is_unicode_punctuation(char16_t unit) {
    return UnicodeTables::find_range(UnicodeTables::punctuation, unit) != nullptr;
}

std::uint8_t unicode_character_class(char16_t unit) {
    const UnicodeTables::BmpClassRange* range =
        UnicodeTables::find_range(UnicodeTables::character_classes, unit);
    return range ? range->bits : 0;
}

}  // namespace Tesselink::Asr

namespace Tesselink::Linux::Asr {

using namespace Tesselink::Asr;

CharacterTraits SpeechUnicode::classify(char16_t unit) const {
    // One search serves the four traits below that are read from class bits.
    const std::uint8_t bits = unicode_character_class(unit);
    return CharacterTraits{
        .white_space = Storage::is_unicode_space(unit),
        .decimal_digit = (bits & kClassDecimalDigit) != 0,
        .letter = (bits & kClassLetter) != 0,
        .letter_or_number = (bits & kClassLetterOrNumber) != 0,
        .punctuation = is_unicode_punctuation(unit),
        .han = (bits & kClassHan) != 0,
    };
}

bool has_unicode_class(char16_t unit) {
    return (unicode_character_class(unit) & kClassControlOrFormat) != 0;
}

}  // namespace Tesselink::Linux::Asr
