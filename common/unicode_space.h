#pragma once

#include <string>
#include <string_view>

namespace Tesselink::Asr {

// A copy of the text without leading and trailing Unicode White_Space units
// (Storage::is_unicode_space). Surrogates are never white space, so a pair stays whole.
[[nodiscard]] std::u16string trim_unicode_space(std::u16string_view text);

}  // namespace Tesselink::Asr
