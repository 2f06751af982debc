#pragma once

// The longest texts a front end inserts in one commit: a plain commit, and a
// large ("2" form) one, which only front ends that announce it take. A text
// past the large limits can never be committed anywhere.

#include <cstddef>
#include <string_view>

namespace Tesselink::Linux {

inline constexpr std::size_t kPlainCommitBytes = 32768;
inline constexpr std::size_t kLargeCommitBytes = 60000;
inline constexpr std::size_t kLargeCommitUnits = 20000;

// Whether the largest commit of any front end holds the UTF-8 `text`: a plain one,
// or a large one. Only its length counts; what is committed is checked there.
[[nodiscard]] inline bool fits_largest_commit(std::string_view text) {
    if (text.size() <= kPlainCommitBytes) return true;
    if (text.size() > kLargeCommitBytes) return false;
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A four-byte sequence is two UTF-16 units, every other lead byte one.
        if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
    }
    return units <= kLargeCommitUnits;
}

}  // namespace Tesselink::Linux
