// Both stroke user dictionary readers, ours and the engine's, on any image:
// nothing is read outside it, a success agrees with the header's entry
// count, and (with the target's memory limit) no image decodes without bound.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dictionary/stroke_dictionary_reader.h"
#include "platform/zyengine/user_dict_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux::UserDictionary;
    // A copy of exactly `size` bytes, so ASan sees any read past the image.
    auto* image = static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (size != 0) {
        std::memcpy(image, data, size);
    }
    EntryMap entries;
    std::uint32_t decoded = 0;
    std::string error;
    const bool ok = parse_native_stroke_dictionary(size, image, entries, decoded, error);
    if (ok) {
        const std::uint32_t count = image[44] | image[45] << 8 | image[46] << 16 |
                                    static_cast<std::uint32_t>(image[47]) << 24;
        if ((count != 0 && decoded != count) || entries.size() > decoded || !error.empty()) {
            std::abort();
        }
    } else if (!entries.empty() || error.empty()) {
        std::abort();
    }
    const auto engine = ZY_W::UserDict::read_stroke_dictionary(image, size);
    if (engine && !engine->empty()) {
        const std::uint32_t count = image[44] | image[45] << 8 | image[46] << 16 |
                                    static_cast<std::uint32_t>(image[47]) << 24;
        if (engine->size() > count) std::abort();
    }
    std::free(image);
    return 0;
}
