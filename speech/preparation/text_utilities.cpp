/*
 * Shared text helpers: one rewrites runs of white space in a single pass, the other combines flags
 * once two texts match.
 */
#include "speech/preparation/text_utilities.h"

#include "common/ini_codec.h"

namespace Tesselink::Asr {

std::u16string collapse_unicode_space(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    bool pending_space = false;
    for (const char16_t unit : text) {
        if (Storage::is_unicode_space(unit)) {
            // Set only once something has been written, so a leading run leaves nothing and a
            // trailing run is dropped.
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out.push_back(u' ');
        pending_space = false;
        out.push_back(unit);
    }
    return out;
}

bool gate_on_equal_text(bool flag, std::u16string_view a, std::u16string_view b, bool x, bool y) {
    return flag && a == b && (x || y);
}

}  // namespace Tesselink::Asr
