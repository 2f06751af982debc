/*
 * Reads one text with both hex id parsers and checks the round trip through the formatter.
 */
#include "common/hex128.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux;
    const std::u16string text = fuzz_units(data, size);
    const auto id = parse_hex128(text);
    const auto canonical = parse_canonical_hex128(text);
    if (canonical && canonical != id) std::abort();
    if (!id) return 0;
    if (id->is_zero()) std::abort();
    const std::string formatted = format_hex128(*id);
    const std::u16string wide(formatted.begin(), formatted.end());
    if (formatted.size() != 32 || parse_canonical_hex128(wide) != id) std::abort();
    // The canonical parser must accept exactly the text the formatter writes; other spellings of
    // an id pass only the general one.
    if (canonical.has_value() != (wide == text)) std::abort();
    return 0;
}
