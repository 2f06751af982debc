#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "motion/scene/media_probe.h"

// The format probe on fuzzed image bytes against fuzzed dimensions (two 16-bit
// values first).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzReader reader(data, size);
    const std::int64_t width = (reader.byte() << 8) | reader.byte();
    const std::int64_t height = (reader.byte() << 8) | reader.byte();
    const std::string bytes = reader.bytes(size);
    (void)Tesselink::Scene::probe_image(bytes, width, height);
    return 0;
}
