// Arbitrary bytes read as UTF-16 through every speech Unicode service, checking the
// invariants the callers rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "speech/preparation/speech_unicode.h"
#include "speech/preparation/text_utilities.h"

namespace {

// High surrogates, the first half of a UTF-16 pair.
bool is_high(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Asr;
    if (size == 0) return 0;
    // The first byte is the length limit, 0 to 255, for the prefix and suffix checks; the text
    // starts after it.
    const std::size_t limit = data[0];
    std::u16string text;
    // Units are little-endian byte pairs and a last odd byte is dropped: 4 bytes of input give one
    // unit, from bytes 1 and 2. Nothing pairs the surrogates, so lone halves reach the services
    // too.
    for (std::size_t at = 1; at + 1 < size; at += 2) {
        text.push_back(static_cast<char16_t>(data[at] | data[at + 1] << 8));
    }

    const Tesselink::Linux::Asr::PreparationUnicode unicode;
    const std::u16string nfc = unicode.normalize_nfc(text);
    const std::u16string nfkc = unicode.normalize_nfkc(text);
    check(unicode.normalize_nfc(nfc) == nfc);
    check(unicode.normalize_nfkc(nfkc) == nfkc);
    // NFKC text is already in NFC, and composing first must not change what NFKC gives, so the two
    // forms have to agree in both orders.
    check(unicode.normalize_nfc(nfkc) == nfkc);
    check(unicode.normalize_nfkc(nfc) == nfkc);

    const std::u16string lossless = unicode.fold_case_lossless(text);
    check(unicode.fold_case_lossless(lossless) == lossless);
    const std::u16string folded = unicode.fold_case(text);
    check(unicode.fold_case(folded) == folded);

    const auto boundaries = grapheme_boundaries(text);
    // Empty text still needs the boundary 0, which is then both the front and the back.
    check(!boundaries.empty() && boundaries.front() == 0 && boundaries.back() == text.size());
    for (std::size_t i = 1; i < boundaries.size(); ++i) {
        check(boundaries[i - 1] < boundaries[i]);
        const std::size_t at = boundaries[i];
        // A boundary may not split a surrogate pair. The strict order checked above makes at 1 or
        // more, so at - 1 is in range; the end of the text is skipped because it has no unit.
        check(!(at < text.size() && is_low(text[at]) && is_high(text[at - 1])));
    }
    const std::u16string prefix = grapheme_prefix(text, limit);
    const std::u16string suffix = grapheme_suffix(text, limit);
    check(prefix.size() <= limit || prefix.size() == text.size());
    check(suffix.size() <= limit || suffix.size() == text.size());
    check(text.compare(0, prefix.size(), prefix) == 0);
    check(text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0);
    if (limit == 0 && !text.empty()) check(prefix.empty() && suffix.empty());

    const Tesselink::Linux::Asr::SpeechUnicode classes;
    for (const char16_t unit : text) {
        const CharacterTraits traits = classes.classify(unit);
        const std::uint8_t bits = unicode_character_class(unit);
        check(traits.punctuation == is_unicode_punctuation(unit));
        check(!traits.letter || traits.letter_or_number);
        check(!traits.decimal_digit || traits.letter_or_number);
        check(Tesselink::Linux::Asr::has_unicode_class(unit) ==
              ((bits & kClassControlOrFormat) != 0));
        // A surrogate half is no character by itself, so it must have no class bits.
        if (is_high(unit) || is_low(unit)) check(bits == 0 && !traits.punctuation);
    }

    const std::u16string collapsed = collapse_unicode_space(text);
    check(collapse_unicode_space(collapsed) == collapsed);
    check(trim_unicode_space(collapsed) == collapsed);
    return 0;
}
