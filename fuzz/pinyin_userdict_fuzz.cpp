// The pinyin user dictionary reader on any image: nothing is read outside
// it, and a success agrees with the header's used entry count.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dictionary/pinyin_dictionary_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux::UserDictionary;
    auto* image = static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (size != 0) {
        std::memcpy(image, data, size);
    }
    PinyinDictionaryImage read;
    if (parse_native_pinyin_dictionary(size, image, read)) {
        const std::uint32_t used = image[168] | image[169] << 8 | image[170] << 16 |
                                   static_cast<std::uint32_t>(image[171]) << 24;
        if (read.texts.size() != used || read.index_order.size() > read.texts.size() ||
            read.active_texts.size() > read.texts.size()) {
            std::abort();
        }
        for (const auto& text : read.active_texts) {
            if (!read.texts.contains(text)) {
                std::abort();
            }
        }
    } else if (read.version != 0 || !read.texts.empty()) {
        std::abort();
    }
    std::free(image);
    return 0;
}
