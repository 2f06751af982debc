/*
 * Decodes fuzzed text under a fuzzed size limit and requires accepted bytes to survive encoding
 * and decoding again. The whole raw input, limit bytes included, then makes the opposite round
 * trip.
 */
#include "common/base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux;
    if (size < 2) return 0;
    // Big-endian: 01 00 allows 256 bytes.
    const std::size_t limit = (std::size_t{data[0]} << 8) | data[1];
    const std::u16string text = fuzz_units(data + 2, size - 2);

    if (const auto bytes = base64_decode(text, limit)) {
        if (bytes->size() > limit) std::abort();
        const std::string canonical = base64_encode(*bytes);
        if (canonical.size() % 4 != 0) std::abort();
        // The limit equals the decoded length exactly, so the bound must be inclusive.
        if (base64_decode(std::u16string(canonical.begin(), canonical.end()), bytes->size()) !=
            *bytes) {
            std::abort();
        }
    }
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const std::string encoded = base64_encode(raw);
    if (base64_decode(std::u16string(encoded.begin(), encoded.end()), size) != raw) std::abort();
    return 0;
}
