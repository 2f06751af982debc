#pragma once

// A large pinyin user dictionary made up for the benchmarks: `count` words of ten
// characters spread over the CJK block, each with its own syllables and weight.

#include <cstdint>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "platform/zyengine/syllable_table.h"
#include "platform/zyengine/user_dict_format.h"

namespace Tesselink::Bench {

inline std::vector<ZY_W::UserDict::PinyinEntry> synthetic_user_words(std::uint32_t count) {
    const auto syllables = static_cast<std::uint32_t>(ZY_W::Pinyin::syllable_count());
    std::vector<ZY_W::UserDict::PinyinEntry> entries;
    entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        ZY_W::UserDict::PinyinEntry e;
        std::u16string text;
        for (std::uint32_t j = 0; j < 10; ++j) {
            const std::uint32_t x = i * 10 + j * 7919;
            text.push_back(static_cast<char16_t>(0x4E00 + x % 20'900));
            e.syllables.push_back(static_cast<ZY_W::Pinyin::SyllableId>((i >> j) % syllables));
        }
        e.text = Tesselink::Storage::encode_utf8(text);
        e.frequency = i + 1;
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace Tesselink::Bench
