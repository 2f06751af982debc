#pragma once

#include <cstddef>
#include <optional>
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

}  // namespace Tesselink::Linux
