/*
 * Moves two bounds inward past white space and copies what lies between; for text of white space
 * alone they meet and the result is empty.
 */
#include "common/unicode_space.h"

#include "common/ini_codec.h"

namespace Tesselink::Asr {

std::u16string trim_unicode_space(std::u16string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && Storage::is_unicode_space(text[first])) ++first;
    while (last > first && Storage::is_unicode_space(text[last - 1])) --last;
    return std::u16string(text.substr(first, last - first));
}

}  // namespace Tesselink::Asr
