// The "@Variant(" stream reader in both modes, the other part kinds, and the
// round trip of format_double.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/ini_variant.h"

namespace {

using Tesselink::Storage::IniValue;
using Tesselink::Storage::IniVariant;

// Wraps the input as a typed "@Variant(" part, reads it once as scalar only and once in general,
// and compares the two results. The raw bytes then go in as a text, a byte array and an unwrapped
// typed part, where returning is enough. Apart from that, the first eight bytes serve as a double
// that must survive formatting and parsing exactly.
void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const IniValue::Part variant{IniValue::Kind::typed, "@Variant(" + bytes + ")"};
    const auto scalar_only = IniVariant::from_value_part(variant, true);
    const auto general = IniVariant::from_value_part(variant, false);
    // Whatever is accepted holds at least one stream item, and the general reader stops at 16384.
    if (scalar_only) check(scalar_only->stream_items >= 1);
    if (general) check(general->stream_items >= 1 && general->stream_items <= 0x4000);
    // A scalar the general reader accepts is one the scalar reader accepts too.
    if (general && general->scalar) check(scalar_only && *scalar_only == *general);

    (void)IniVariant::from_value_part({IniValue::Kind::text, bytes}, true);
    (void)IniVariant::from_value_part({IniValue::Kind::byte_array, bytes}, true);
    (void)IniVariant::from_value_part({IniValue::Kind::typed, bytes}, false);

    if (size >= sizeof(double)) {
        double x = 0;
        std::memcpy(&x, data, sizeof x);
        const std::string text = Tesselink::Storage::format_double(x);
        // Infinities and NaN are formatted but not compared, as NaN never equals itself.
        if (std::isfinite(x)) {
            double back = 0;
            const auto parsed = std::from_chars(text.data(), text.data() + text.size(), back);
            // The parser must reach the end of the text, so a stray trailing character fails.
            check(parsed.ec == std::errc{} && parsed.ptr == text.data() + text.size());
            check(back == x || (x == 0 && back == 0));
        }
    }
    return 0;
}
