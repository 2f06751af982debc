#pragma once

// The user's punctuation mode applied to a recognised text before a round hands it to
// its interaction: a full stop added (0), trailing punctuation dropped (1, 4), or
// punctuation turned into spaces (3). Pure functions; positions count UTF-16 units.

#include <cstdint>
#include <string>
#include <string_view>

#include "speech/preparation/speech_unicode.h"

namespace Tesselink::Linux::Asr {

struct ShapedText {
    std::u16string text;
    std::uint64_t confirmed = 0;  // leading units that will not change any more

    friend bool operator==(const ShapedText&, const ShapedText&) = default;
};

// `confirmed` is first cut to the text's length. Modes other than 0, 1, 3 and 4 leave
// the text as it is.
[[nodiscard]] ShapedText format_result_text(const Tesselink::Asr::SpeechUnicodePort& unicode,
                                            std::u16string_view text, std::uint64_t confirmed,
                                            std::int32_t mode, bool final_text);

// Every punctuation unit becomes one space, except '.' between two digits, an
// apostrophe between two letters and '-' between two ASCII letters or digits.
[[nodiscard]] ShapedText normalize_punctuation(const Tesselink::Asr::SpeechUnicodePort& unicode,
                                               std::u16string_view text, std::uint64_t confirmed);

}  // namespace Tesselink::Linux::Asr
