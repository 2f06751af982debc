// The symbol text functions over arbitrary bytes: the decoders must give
// strict UTF-8 or nothing, and trimming must be idempotent.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "panels/symbols/symbol_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<char32_t> points;
    const bool strict = decode_utf8_code_points(bytes, points);

    const std::string decoded = decode_symbol_text(bytes);
    // Only the byte-order-mark path hands bytes on untested.
    if (!bytes.starts_with("\xEF\xBB\xBF") && !decode_utf8_code_points(decoded, points)) {
        std::abort();
    }
    if (strict && bytes.find('\0') == std::string_view::npos && decoded.size() > bytes.size()) {
        std::abort();
    }

    const std::string trimmed = trim_symbol_text(bytes);
    if (trim_symbol_text(trimmed) != trimmed) std::abort();
    if (!strict && !trimmed.empty()) std::abort();

    const std::string label = normalize_symbol_label(bytes);
    if (!label.empty() && trim_symbol_text(label) != label) std::abort();
    (void)is_valid_symbol_text(bytes);
    (void)is_valid_symbol_text(label);
    return 0;
}
