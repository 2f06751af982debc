#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace Tesselink::Asr {

// Where the caret may stand in a round text: ascending UTF-16 offsets from 0 to the
// length, never inside a surrogate pair, a combining sequence, a variation sequence
// or a zero-width-joiner sequence. Stand-in until the speech text services bring the
// full grapheme cluster rules (grapheme_boundaries); the caret code calls only this.
[[nodiscard]] std::vector<std::size_t> caret_boundaries(std::u16string_view text);

}  // namespace Tesselink::Asr
