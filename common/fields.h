#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tesselink::Linux {

// The fields of a protocol line, cut at every ":". Empty fields count: "a::b:" gives
// "a", "", "b", ""; a text without ":" (also the empty text) is one field. The fields
// borrow `text` and must not outlive it.
[[nodiscard]] std::vector<std::u16string_view> split_fields(std::u16string_view text);

// As above, but empty as soon as a ":" follows the `max_fields`-th field, so a
// line with too many fields is refused without splitting the whole of it.
[[nodiscard]] std::optional<std::vector<std::u16string_view>> split_fields(std::u16string_view text,
                                                                           std::size_t max_fields);

// The bytes of a line's ASCII text as UTF-16 units, one unit per byte. A byte 80..FF
// becomes the unit FF80..FFFF, which no protocol line contains, so a stray byte never
// reads as a character.
[[nodiscard]] std::u16string widen(std::string_view bytes);

}  // namespace Tesselink::Linux
