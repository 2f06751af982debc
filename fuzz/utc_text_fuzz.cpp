// Every time text the reader accepts formats back to the same millisecond.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dictionary/utc_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux::DictionaryStorage;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto time = parse_utc(text);
    if (!time) return 0;
    const std::string formatted = format_utc(time);
    // Offsets may move a time just outside the years that can be printed.
    if (formatted.empty()) return 0;
    if (parse_utc(formatted) != time) std::abort();
    return 0;
}
