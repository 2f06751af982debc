// The reader of libime's model file over arbitrary bytes behind a well-formed
// opening (the fixed text and a trigram trie's parameters), so that the fuzzer
// spends its time on the counts, tables and records that follow.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "tools/libime_model_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::string_view kMagic =
        "mmap lm http://kheafield.com/code format version 5\n";
    std::vector<std::uint8_t> file(0x6c, 0);
    std::memcpy(file.data(), kMagic.data(), kMagic.size());
    file[0x58] = 3;      // order
    file[0x58 + 8] = 5;  // quantised array trie
    file.insert(file.end(), data, data + size);
    std::string why;
    if (auto model = Tesselink::Tools::read_libime_model(file.data(), file.size(), &why)) {
        // What the reader gives out must hold together: every entry names a word.
        for (const auto& b : model->bigrams)
            if (b.first >= model->texts.size() || b.second >= model->texts.size()) __builtin_trap();
        for (const auto& t : model->trigrams)
            if (t.first >= model->texts.size() || t.third >= model->texts.size()) __builtin_trap();
    }
    (void)Tesselink::Tools::read_libime_model(data, size, &why);
    return 0;
}
