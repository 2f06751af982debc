#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/commit_limits.h"

namespace Tesselink::Linux {

// A text the front end can insert: strict UTF-8 without NUL bytes and without a leading
// byte-order mark; 1..32768 bytes, or with `large` 32769..60000 bytes and at most 20000
// UTF-16 units.
[[nodiscard]] bool commit_text_valid(std::string_view text, bool large);

// commit_text_valid in the form the text's length needs; false for a text above 32768
// bytes unless the front end takes large commits.
[[nodiscard]] bool commit_text_acceptable(std::string_view text, bool large_allowed);

// Strict UTF-8 to UTF-16: empty on the first invalid, truncated, overlong or surrogate
// sequence, and on a leading byte-order mark; NUL bytes are kept.
[[nodiscard]] std::optional<std::u16string> decode_utf8_strict(std::string_view bytes);

}  // namespace Tesselink::Linux
