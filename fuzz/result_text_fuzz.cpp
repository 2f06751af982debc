// Arbitrary UTF-16 through every punctuation mode, final and not: the confirmed length
// never exceeds the text, and modes that only drop or replace units never grow it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "speech/offline/result_text.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux::Asr;
    if (size < 9) return 0;
    std::uint64_t confirmed = 0;
    std::memcpy(&confirmed, data, sizeof confirmed);
    const bool final_text = (data[8] & 1) != 0;
    std::u16string text((size - 9) / 2, u'\0');
    std::memcpy(text.data(), data + 9, text.size() * 2);
    static const SpeechUnicode unicode;
    for (const std::int32_t mode : {0, 1, 2, 3, 4}) {
        const ShapedText shaped = format_result_text(unicode, text, confirmed, mode, final_text);
        check(shaped.confirmed <= shaped.text.size());
        if (mode != 0) check(shaped.text.size() <= text.size());
        if (mode == 0) check(shaped.text.size() <= text.size() + 1);
    }
    const ShapedText normalized = normalize_punctuation(unicode, text, confirmed);
    check(normalized.text.size() == text.size() && normalized.confirmed <= text.size());
    return 0;
}
