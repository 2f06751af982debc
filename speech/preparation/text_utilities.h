#pragma once

#include <string>
#include <string_view>

#include "common/unicode_space.h"

// Small operations on UTF-16 texts from users, files and peers. White space is the
// Unicode White_Space set tested per unit (Storage::is_unicode_space); U+200B, U+FEFF
// and U+180E are not white space.
namespace Tesselink::Asr {

// trim_unicode_space (common/unicode_space.h) drops white space at both ends.

// The text without white space at its ends and with every inner run of white space
// replaced by one U+0020.
[[nodiscard]] std::u16string collapse_unicode_space(std::u16string_view text);

// False when `flag` is false or `a` and `b` differ in any unit; else `x` or `y`.
[[nodiscard]] bool gate_on_equal_text(bool flag, std::u16string_view a, std::u16string_view b,
                                      bool x, bool y);

}  // namespace Tesselink::Asr
