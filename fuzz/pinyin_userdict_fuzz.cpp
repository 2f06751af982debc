// The pinyin user dictionary reader on any image: nothing is read outside
// it, a success agrees with the header's used entry count, and a parse that
// leaves the texts out accepts exactly what the full one accepts.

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
    const bool accepted = parse_native_pinyin_dictionary(size, image, read);
    PinyinDictionaryImage lean;
    if (parse_native_pinyin_dictionary(size, image, lean, false) != accepted ||
        (accepted && (lean.used_slots != read.used_slots || lean.index_order != read.index_order ||
                      !lean.texts.empty() || !lean.active_texts.empty()))) {
        std::abort();
    }
    if (accepted) {
        const std::uint32_t used = image[168] | image[169] << 8 | image[170] << 16 |
                                   static_cast<std::uint32_t>(image[171]) << 24;
        if (read.texts.size() != used || read.used_slots != used ||
            read.index_order.size() > read.texts.size() ||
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
