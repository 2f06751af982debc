#pragma once

// Aggregates the benchmarks report beside Google Benchmark's own.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace Tesselink::Bench {

// The nearest-rank 99th percentile; 0 for no values.
inline double p99(const std::vector<double>& measured) {
    if (measured.empty()) return 0;
    std::vector<double> values = measured;
    std::sort(values.begin(), values.end());
    const auto rank =
        static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

}  // namespace Tesselink::Bench
