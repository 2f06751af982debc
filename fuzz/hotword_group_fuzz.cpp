// Arbitrary bytes as stored hotword groups: records separated by NUL bytes, each a key
// line and the stored JSON text. Resolution keeps its limits whatever the groups hold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "speech/preparation/hotword_groups.h"
#include "speech/preparation/speech_unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Asr;
    // Built once and reused by later inputs.
    static const Tesselink::Linux::Asr::PreparationUnicode unicode;
    static const ControlOrFormatPredicate predicate = [](char16_t unit) {
        return Tesselink::Linux::Asr::has_unicode_class(unit);
    };
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<StoredHotwordGroup> stored;
    while (!rest.empty()) {
        // find gives npos when no NUL is left, and min turns that into the end of the data.
        const std::size_t end = std::min(rest.find('\0'), rest.size());
        const std::string_view record = rest.substr(0, end);
        // Steps over the NUL only if there is one, since remove_prefix must not go past the end.
        rest.remove_prefix(end == rest.size() ? end : end + 1);
        const std::size_t line = std::min(record.find('\n'), record.size());
        std::u16string key;
        // The cast keeps bytes from 0x80 up as units 0080 to 00FF instead of sign-extending them.
        for (const char c : record.substr(0, line)) key.push_back(static_cast<unsigned char>(c));
        // The stored text keeps its leading newline, and is empty when the record has none.
        stored.push_back(read_hotword_group(std::move(key), record.substr(line)));
    }
    const auto result = resolve_hotword_groups(stored, unicode, predicate);
    // At least two groups come back even when nothing was stored.
    if (result.size() < 2 || result.size() > kMaxHotwordGroups) std::abort();
    for (const ResolvedHotwordGroup& entry : result) {
        if (entry.builtin) continue;
        if (entry.group.provided || entry.group.words.size() > 500) std::abort();
        std::unordered_set<std::u16string> keys;
        for (const std::u16string& word : entry.group.words) {
            if (word.empty() || word.size() > 64) std::abort();
            // Words must differ after case folding, so "Foo" and "foo" cannot both remain in a
            // group.
            if (!keys.insert(unicode.fold_case(word)).second) std::abort();
        }
    }
    return 0;
}
