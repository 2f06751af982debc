#pragma once

// What the capsule serves for each CLIPBOARD target.

#include <optional>
#include <string>
#include <string_view>

namespace Tesselink::Linux::Asr {

// The STRING form (ISO Latin-1) of well-formed UTF-8 text; none when a character
// lies above U+00FF, which STRING cannot carry.
[[nodiscard]] std::optional<std::string> latin1_from_utf8(std::string_view utf8);

}  // namespace Tesselink::Linux::Asr
