#pragma once

// Which entries of a list repeat the text of an entry before them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace ZY_W {

// One flag per entry of [0, count): set when an earlier entry has the same text.
// Texts are grouped by their hash, which sorts far cheaper than the texts
// themselves; only texts of one hash are compared, so a collision costs a compare.
template <typename TextOf, typename Hash = std::hash<std::string_view>>
[[nodiscard]] std::vector<char> repeated_texts(std::size_t count, TextOf text_of, Hash hash = {}) {
    std::vector<std::pair<std::size_t, std::size_t>> keys;  // (hash, place)
    keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i) keys.emplace_back(hash(text_of(i)), i);
    std::sort(keys.begin(), keys.end());
    std::vector<char> repeated(count, 0);
    for (std::size_t group = 0; group < keys.size();) {
        std::size_t end = group + 1;
        while (end < keys.size() && keys[end].first == keys[group].first) ++end;
        // Within a hash the places ascend: each is compared with those before it.
        for (std::size_t a = group + 1; a < end; ++a) {
            const std::string_view text = text_of(keys[a].second);
            for (std::size_t b = group; b < a; ++b)
                if (text_of(keys[b].second) == text) {
                    repeated[keys[a].second] = 1;
                    break;
                }
        }
        group = end;
    }
    return repeated;
}

}  // namespace ZY_W
