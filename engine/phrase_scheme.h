#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/shuangpin_entry.h"

namespace Tesselink::input_engine {

// Turns typed double-pinyin keys back into full-pinyin spellings. Immutable once
// built; the session shares it as std::shared_ptr<const PhraseScheme> and builds
// a new one whenever the scheme changes.
struct PhraseScheme {
    // syllable -> its codes, in the order they were added (repeats possible)
    std::map<std::string, std::vector<std::string>> by_syllable;
    // code -> the syllables it types, each once, in byte order
    std::map<std::string, std::vector<std::string>> by_code;
};

// Ids 3-9 use their built-in tables and ignore the entries; id 10 uses the
// entries, with every single-letter initial that they leave out typed by its own
// letter. Any other id gives an empty scheme.
[[nodiscard]] PhraseScheme phrase_scheme_of(int id, const std::vector<ShuangpinEntry>& entries);

// Spellings of up to six typed keys (apostrophes ignored) split into one to three
// syllables, distinct, in the order found; empty when no split works.
[[nodiscard]] std::vector<std::string> decode_shuangpin_keys(const PhraseScheme& scheme,
                                                             std::string keys);

// Spellings of apostrophe-separated codes, each segment one syllable.
[[nodiscard]] std::vector<std::string> decode_separated_shuangpin_keys(const PhraseScheme& scheme,
                                                                       std::string_view keys);

// Appends value unless an equal string is already present.
void append_unique(std::vector<std::string>& list, std::string value);

}  // namespace Tesselink::input_engine
