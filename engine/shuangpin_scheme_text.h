#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/shuangpin_entry.h"

namespace Tesselink::input_engine {

// A double-pinyin scheme read from its text. When ok is false, message holds the
// first problem (Chinese, for whoever shows it) and entries must not be used.
struct ShuangpinScheme {
    bool ok = false;
    std::string message;
    std::vector<ShuangpinEntry> entries;  // in text order
    std::string name;
    std::int32_t guide_mode = -1;  // -1 when the text sets none, else 0-4
};

// Reads a scheme text: "[声母]", "[韵母]" and "[音节]" sections (with their
// alternative names) of text=code|code lines, an optional ";方案名=" name and an
// optional ";引导模式=" vowel-guide mode. Pure; safe on any thread; never throws.
[[nodiscard]] ShuangpinScheme parse_shuangpin_scheme(std::string text);

// Replaces the twelve zero-initial syllables with codes generated from guide
// keys: the key of the final o (mode 0), a (1) or e (2) followed by the
// syllable's final key; mode 3 the key of the syllable's first letter instead;
// mode 4 as 3, but a two-letter syllable typed letter by letter. Fails when a
// guide key is also an initial's key.
[[nodiscard]] ShuangpinScheme apply_vowel_guide(ShuangpinScheme scheme, unsigned mode);

// Writes a scheme back as text that parses to the same name, mode and entries,
// with the entries of one text gathered at the text's first place.
[[nodiscard]] std::string format_shuangpin_scheme(const ShuangpinScheme& scheme);

// Drops blanks, tabs and carriage returns at both ends.
[[nodiscard]] std::string trim_scheme_text(std::string text);

}  // namespace Tesselink::input_engine
