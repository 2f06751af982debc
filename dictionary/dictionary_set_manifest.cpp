#include "dictionary/dictionary_set_manifest.h"

#include <algorithm>

namespace Tesselink::Linux::DictionarySetManifest {

std::string group_key(std::uint64_t group, std::string_view name) {
    std::string key = "Dict" + std::to_string(group);
    key += '/';
    key += name;
    return key;
}

bool is_identifier(std::string_view text) {
    constexpr std::size_t kLongest = 128;
    if (text.empty() || text.size() > kLongest) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

}  // namespace Tesselink::Linux::DictionarySetManifest
