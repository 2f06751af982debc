#pragma once

#include <cstdint>
#include <string>

namespace Tesselink::input_engine {

enum ShuangpinEntryKind : std::int32_t {
    kShuangpinInitial = 0,
    kShuangpinFinal = 1,
    kShuangpinZeroInitialSyllable = 2,  // a syllable without initial, such as "ang"
    kShuangpinWholeSyllable = 3,        // replaces the initial-plus-final code of its syllable
};

// One mapping of a double-pinyin scheme; a scheme is an ordered list of them.
struct ShuangpinEntry {
    std::string text;  // lower-case pinyin part; "v" stands for ü
    std::string code;  // keys a-z; a final may also use ";"
    std::int32_t kind = kShuangpinInitial;

    friend bool operator==(const ShuangpinEntry&, const ShuangpinEntry&) = default;
};

}  // namespace Tesselink::input_engine
