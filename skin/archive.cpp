/*
 * Finds an archive's resource by linear scan and trims white space from UTF-16 text.
 */
#include "skin/archive.h"

#include <unicode/uchar.h>

namespace Tesselink::Skin {

const ResourceIndexEntry* find_resource(const Archive& archive, std::uint16_t id) {
    for (const auto& entry : archive.resources) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

std::u16string trim_white_space(std::u16string text) {
    std::size_t end = text.size();
    while (end > 0 && u_isUWhiteSpace(text[end - 1])) --end;
    // For text of white space only, end is already 0, so the result is empty.
    std::size_t begin = 0;
    while (begin < end && u_isUWhiteSpace(text[begin])) ++begin;
    return text.substr(begin, end - begin);
}

}  // namespace Tesselink::Skin
