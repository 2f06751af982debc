/*
 * Runs the raw input through the skin text decoders: three from one table built on the first run,
 * and the legacy decoder with its flag off and on. The result of wide_field is dropped unchecked.
 */
#include <unicode/uchar.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "skin/skin_file.h"
#include "skin/skin_text_decoders.h"

namespace {

// The trimming decoders never leave white space at either end.
void check_trimmed(const std::u16string& text) {
    // front() and back() need a non-empty string, so emptiness is tested first.
    if (!text.empty() && (u_isUWhiteSpace(text.front()) || u_isUWhiteSpace(text.back()))) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Tesselink::Linux::SkinTextDecoders decoders =
        Tesselink::Linux::make_text_decoders();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_trimmed(decoders.autodetect(bytes));
    check_trimmed(decoders.narrow_field(bytes));
    (void)decoders.wide_field(bytes);
    check_trimmed(Tesselink::Skin::decode_legacy_text(size, data, false));
    check_trimmed(Tesselink::Skin::decode_legacy_text(size, data, true));
    return 0;
}
