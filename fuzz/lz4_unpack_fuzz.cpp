#include <lz4.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "motion/scene/lz4_unpack.h"

// Our decoder against liblz4's on the same block: whatever both accept must
// inflate to the same bytes, and ours yields exactly the size it was told.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string ours = Tesselink::Scene::lz4_unpack(input);
    if (ours.empty() || size < 4) return 0;
    const std::size_t expected = (std::size_t{data[0]} << 24) | (std::size_t{data[1]} << 16) |
                                 (std::size_t{data[2]} << 8) | data[3];
    if (ours.size() != expected) std::abort();
    std::string theirs(expected, '\0');
    const int written = LZ4_decompress_safe(input.data() + 4, theirs.data(),
                                            static_cast<int>(size - 4), static_cast<int>(expected));
    if (written >= 0) {
        theirs.resize(static_cast<std::size_t>(written));
        if (theirs != ours) std::abort();
    }
    return 0;
}
