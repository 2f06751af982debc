// The engine's pinyin snapshot text as the staging reader takes it: the first
// byte gives up to seven records (their frequencies follow, one byte each,
// each a user entry when the second byte has its bit set), the rest is the
// text's bytes. A user record is matched by the item the engine would list
// for it, taken from the text's own line so that success stays reachable.
// What is accepted holds one line per record with its frequency.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/user_dictionary_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux::UserDictionary;
    if (size < 2) {
        return 0;
    }
    const std::size_t count = data[0] % 8;
    const std::uint8_t user = data[1];
    if (size < 2 + count) {
        return 0;
    }
    PinyinDictionaryImage image;
    for (std::size_t i = 0; i < count; ++i) {
        image.index_order.push_back({data[2 + i], static_cast<std::uint8_t>((user >> i) & 1)});
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2 + count), size - 2 - count);
    std::u16string text;
    if (!decode_pinyin_snapshot(bytes, text)) {
        return 0;
    }
    // The items: every non-empty line's first two fields and its number, for
    // the user records in order.
    std::vector<PinyinEngineItem> items;
    std::size_t record = 0;
    for (std::size_t at = 0; at < text.size() && record < count;) {
        const std::size_t end = std::min(text.find(u'\n', at), text.size());
        const std::u16string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) {
            continue;
        }
        const std::size_t tab1 = line.find(u'\t');
        const std::size_t tab2 = tab1 == std::u16string::npos ? tab1 : line.find(u'\t', tab1 + 1);
        if (tab2 != std::u16string::npos && ((user >> record) & 1) != 0) {
            items.push_back({line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1),
                             image.index_order[record].frequency});
        }
        ++record;
    }
    if (!match_pinyin_snapshot(text, items, image, [] { return true; })) {
        return 0;
    }
    if (image.lines.size() != count || image.user_entries.size() > count) {
        std::abort();
    }
    for (const auto& [key, frequency] : image.user_entries) {
        auto it = image.lines.find(key);
        if (it == image.lines.end() || it->second != frequency) {
            std::abort();
        }
    }
    return 0;
}
