/*
 * Feeds arbitrary UTF-16 text to the number parsers, writes each accepted value back in plain form
 * and requires a second parse to give the same value. Rejected text is no failure.
 */
#include "common/number_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux;
    const std::u16string text = fuzz_units(data, size);

    if (const auto value = parse_unsigned_utf16(text, 10)) {
        if (parse_unsigned_utf16(wide(std::to_string(*value)), 10) != value) std::abort();
    }
    if (const auto value = parse_unsigned_utf16(text, 16)) {
        char hex[32];
        // The prefix is part of the round trip, so base 16 must accept 0x. At most 18 characters
        // and the terminator are written.
        std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(*value));
        if (parse_unsigned_utf16(wide(hex), 16) != value) std::abort();
    }
    const auto loose = parse_int32_utf16(text);
    if (loose && parse_int32_ascii(wide(std::to_string(*loose))) != loose) std::abort();
    // The strict reader takes a subset of what the tolerant one takes.
    if (const auto strict = parse_int32_ascii(text); strict && strict != loose) std::abort();
    return 0;
}
