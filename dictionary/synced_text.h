#pragma once

// The plain-text form in which user dictionary content travels between the
// owner and its requesters: one "word TAB code TAB frequency" line per entry
// (word TAB "0" for word-only types), UTF-8, any line end.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "dictionary/user_dictionary_entries.h"

namespace Tesselink::Linux::UserDictionary {

// Fills `entries` (cleared first) from the text of a user dictionary type.
// On failure `error` names the line ("第 n 行…"); entries of earlier lines
// stay. `lines` (when given) receives the number of non-empty lines.
[[nodiscard]] bool parse_synced_text(std::uint64_t size, const char* bytes, std::int64_t type,
                                     EntryMap& entries, std::string& error,
                                     std::uint32_t* lines = nullptr);

// The writer form; every text it writes parses back to the same map.
[[nodiscard]] std::string format_synced_text(const EntryMap& entries, bool word_only);

// The text without leading and trailing Unicode White_Space.
[[nodiscard]] std::pair<std::size_t, const char16_t*> trim_space_view(std::size_t count,
                                                                      const char16_t* text);

// Decimal digits with an optional "+" (or "-" when allowed, stored as the
// two's complement); at most 4,294,967,295, or 2,147,483,648 after "-".
[[nodiscard]] bool parse_decimal_u32(std::size_t count, const char16_t* text, std::uint32_t& value,
                                     bool allow_negative);

// UTF-8 from the engine as UTF-16, lossy, without a leading byte-order mark,
// with every TAB, LF and CR turned into a space so it fits in one field.
[[nodiscard]] std::u16string decode_engine_text(std::uint64_t size, const char* bytes);

}  // namespace Tesselink::Linux::UserDictionary
