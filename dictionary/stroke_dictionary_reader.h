#pragma once

// Reader of the engine's stroke user dictionary ("BH", type 0x0B000002) from
// an image in memory, and the stroke code text shared with the synced text.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "dictionary/user_dictionary_entries.h"

namespace Tesselink::Linux::UserDictionary {

inline constexpr std::u16string_view kStrokeAlphabet = u"一丨丿丶乛";
inline constexpr std::uint32_t kStrokeCharacterCount = 21'004;

// The code unit of a 16-bit character index of the file (index < 21,004).
[[nodiscard]] char16_t stroke_table_char(std::uint32_t index);

// "一丨'丿丶" for the strokes 0, 1, 2, 3: an apostrophe after the second
// stroke of a three- or four-stroke code. `strokes` holds 1 to 4 values 0-4.
[[nodiscard]] std::u16string stroke_code_text(const std::uint8_t* strokes, std::size_t count);

// The code of bucket 1-780 of the file's bucket table.
[[nodiscard]] std::u16string stroke_bucket_code(std::uint32_t bucket);

struct SectionExtent {
    std::uint32_t offset = 0;  // relative to the data base
    std::uint32_t length = 0;
};
using SectionMap = std::map<std::int32_t, SectionExtent>;

// The extent recorded for `id`, or {0, 0}.
[[nodiscard]] SectionExtent find_section(const SectionMap& sections, std::int32_t id);

// The little-endian value of `width` (2 or 4) bytes at `position` of the
// section, or all ones when it does not lie wholly inside both the section
// and the image.
[[nodiscard]] std::uint32_t read_section_word(std::string_view image, std::uint32_t data_base,
                                              SectionExtent section, std::uint64_t position,
                                              unsigned width);

// Every entry as (word, stroke code) with its highest frequency. On failure
// the map is empty and `error` holds a one-line message; `decoded` counts
// entries found (twice for a repeated one).
[[nodiscard]] bool parse_native_stroke_dictionary(std::uint64_t size, const std::uint8_t* data,
                                                  EntryMap& entries, std::uint32_t& decoded,
                                                  std::string& error);

}  // namespace Tesselink::Linux::UserDictionary
