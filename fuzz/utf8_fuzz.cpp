#include "common/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Storage;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string text = decode_utf8_lossy(bytes, true);
    // What the lossy decoder produces is valid UTF-16, so it must survive a round trip.
    if (decode_utf8_lossy(encode_utf8(text), false) != text) std::abort();
    return 0;
}
