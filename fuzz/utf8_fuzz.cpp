#include "common/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/ini_codec.h"
#include "common/json_values.h"
#include "common/tests/utf8_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Storage;
    namespace Reference = Tesselink::Testing::Utf8Reference;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string text = decode_utf8_lossy(bytes, true);
    // The conversions take runs at a time; they must give what the unit-at-a-time
    // forms give.
    if (text != Reference::decode_utf8_lossy(bytes, true)) std::abort();
    const bool well_formed = is_well_formed_utf8(bytes);
    if (well_formed != Reference::is_well_formed_utf8(bytes)) std::abort();
    if (decode_utf8(bytes).has_value() != well_formed) std::abort();
    // What the lossy decoder produces is valid UTF-16, so it must survive a round trip.
    if (decode_utf8_lossy(encode_utf8(text), false) != text) std::abort();
    // The bytes read as UTF-16 units, unpaired surrogates and all.
    std::u16string copy(size / 2, u'\0');
    std::memcpy(copy.data(), data, 2 * copy.size());
    if (encode_utf8(copy) != Reference::encode_utf8(copy)) std::abort();
    if (is_well_formed_utf16(copy) != Reference::is_well_formed_utf16(copy)) std::abort();
    if (Tesselink::Asr::JsonValues::quote(copy) != Reference::quote(copy)) std::abort();
    return 0;
}
