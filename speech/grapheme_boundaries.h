#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace Tesselink::Asr {

// The grapheme-cluster boundaries of a text: ascending UTF-16 offsets from 0 to its
// length, never inside a surrogate pair. Never fails; "" gives {0}. Any thread.
// Stand-in over ICU's character break iterator until our own Unicode 17 tables land.
[[nodiscard]] std::vector<std::size_t> grapheme_boundaries(std::u16string_view text);

}  // namespace Tesselink::Asr
