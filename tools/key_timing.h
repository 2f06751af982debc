#pragma once

// The per-key time line that zy-query --timing and libime-anchor --timing print
// alike, so scripts/zy-accuracy reads both engines the same way.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace Tesselink::Tools {

// "keys N median_us M p99_us P" on stderr; nothing for no keys.
inline void print_key_timing(std::vector<double> key_micros) {
    if (key_micros.empty()) return;
    std::sort(key_micros.begin(), key_micros.end());
    const auto at = [&](double q) {
        return key_micros[std::min(key_micros.size() - 1,
                                   static_cast<std::size_t>(q * key_micros.size()))];
    };
    std::fprintf(stderr, "keys %zu median_us %.1f p99_us %.1f\n", key_micros.size(), at(0.5),
                 at(0.99));
}

}  // namespace Tesselink::Tools
