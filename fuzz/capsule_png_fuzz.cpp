#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "speech/capsule/capsule_image_reader.h"

// Bytes through the capsule's PNG structure check, header probe and decoder: the
// probe only answers for well-formed files, and what decodes has the probed size.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux::Asr;
    const bool well_formed = png_chunks_well_formed(size, data);
    const std::uint64_t probed = probe_png_size(size, data);
    if (probed != 0 && !well_formed) std::abort();
    static const CapsuleImageReader reader = native_capsule_image_reader();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto image = reader.decode(bytes);
    if (!image) return 0;
    if (probed == 0 || std::uint64_t(image->width) != (probed & 0xFFFFFFFFu) ||
        std::uint64_t(image->height) != (probed >> 32) ||
        image->pixels.size() != std::size_t(image->width) * std::size_t(image->height) * 4) {
        std::abort();
    }
    return 0;
}
