/*
 * Lists the offsets where a caret may stand by walking the text one code point at a time. A code
 * point gets a boundary before it unless it extends the one before, follows a zero-width joiner or
 * is the line feed of a CR LF pair.
 */
#include "speech/interaction/caret_boundaries.h"

namespace Tesselink::Asr {
namespace {

char32_t code_point_at(std::u16string_view text, std::size_t at, std::size_t& length) {
    const char16_t unit = text[at];
    if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
        text[at + 1] <= 0xDFFF) {
        length = 2;
        // For 0xD83D 0xDE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
        return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[at + 1] - 0xDC00);
    }
    // A lone surrogate is returned as it is, with length 1, so the walk still advances.
    length = 1;
    return unit;
}

// Marks that never start a cluster of their own.
bool extends(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) ||
           (c >= 0x0591 && c <= 0x05BD) || (c >= 0x0610 && c <= 0x061A) ||
           (c >= 0x064B && c <= 0x065F) || (c >= 0x0900 && c <= 0x0903) ||
           (c >= 0x093A && c <= 0x094F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || c == 0x200C || c == 0x200D ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) ||
           (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0x1F3FB && c <= 0x1F3FF) ||
           (c >= 0xE0020 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF);
}

}  // namespace

std::vector<std::size_t> caret_boundaries(std::u16string_view text) {
    std::vector<std::size_t> boundaries{0};
    bool after_joiner = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 0;
        const char32_t c = code_point_at(text, at, length);
        const bool crlf = c == 0x0A && at > 0 && text[at - 1] == 0x0D;
        if (at > 0 && !extends(c) && !after_joiner && !crlf) boundaries.push_back(at);
        // The joiner itself counts as extending, so two surrogate pairs with a joiner between
        // them, five units, give only {0, 5}.
        after_joiner = c == 0x200D;
        at += length;
    }
    if (!text.empty()) boundaries.push_back(text.size());
    return boundaries;
}

}  // namespace Tesselink::Asr
