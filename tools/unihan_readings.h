#pragma once

// Mandarin readings of the Unihan database (kMandarin of Unihan_Readings.txt,
// plain or bzip2-compressed), for build-time generators that need the pinyin
// of Chinese text.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Tesselink::Tools {

// The first kMandarin reading of every character, with its tone marks.
using MandarinReadings = std::unordered_map<char32_t, std::string>;

// None when the file cannot be read or holds no kMandarin line.
[[nodiscard]] std::optional<MandarinReadings> read_mandarin_readings(const std::string& path);

// A marked reading without its tones, as typed on a keyboard: "lǜ" gives "lv",
// "hēi" gives "hei".
[[nodiscard]] std::string toneless_pinyin(std::string_view marked);

// The toneless pinyin of a text, syllables run together: Han characters by
// their reading, ASCII letters and digits lowered, everything else left out.
[[nodiscard]] std::string text_pinyin(std::string_view text, const MandarinReadings& readings);

}  // namespace Tesselink::Tools
