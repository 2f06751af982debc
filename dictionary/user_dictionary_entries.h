#pragma once

// The in-memory content of a user dictionary: (word, code) keys with the
// larger of the frequencies offered for each.

#include <cstdint>
#include <map>
#include <string>

namespace Tesselink::Linux::UserDictionary {

struct EntryKey {
    std::u16string word;
    std::u16string code;

    // std::u16string compares char16_t, an unsigned type, unit by unit with
    // the shorter text first on a common prefix: exactly the order we need.
    friend auto operator<=>(const EntryKey&, const EntryKey&) = default;
    friend bool operator==(const EntryKey&, const EntryKey&) = default;
};

using EntryMap = std::map<EntryKey, std::uint32_t>;
using UserDictionaryEntries = EntryMap;

// Every producer keeps the larger frequency, so the order of repeated lines
// or records never matters.
inline void insert_keeping_max(EntryMap& map, EntryKey key, std::uint32_t frequency) {
    auto [it, inserted] = map.try_emplace(std::move(key), frequency);
    if (!inserted && it->second < frequency) {
        it->second = frequency;
    }
}

}  // namespace Tesselink::Linux::UserDictionary
