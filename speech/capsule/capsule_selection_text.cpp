/*
 * Converts UTF-8 to Latin-1 character by character and gives up on the whole text at the first one
 * that does not fit in a byte.
 */
#include "speech/capsule/capsule_selection_text.h"

namespace Tesselink::Linux::Asr {

std::optional<std::string> latin1_from_utf8(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            continue;
        }
        // Only U+0080..U+00FF fit: the two-byte forms led by 0xC2 and 0xC3.
        if ((lead != 0xC2 && lead != 0xC3) || i + 1 >= utf8.size()) return std::nullopt;
        const auto next = static_cast<unsigned char>(utf8[i + 1]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        // The lead byte's low two bits become the top two: 0xC3 0xA9 gives 0xC0 | 0x29 = 0xE9.
        out.push_back(static_cast<char>(((lead & 0x03) << 6) | (next & 0x3F)));
        ++i;
    }
    return out;
}

}  // namespace Tesselink::Linux::Asr
