#pragma once

// Aggregates the benchmarks report beside Google Benchmark's own.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <vector>

namespace Tesselink::Bench {

// The nearest-rank percentile for `fraction` in (0, 1]; 0 for no values.
inline double percentile(const std::vector<double>& measured, double fraction) {
    if (measured.empty()) return 0;
    std::vector<double> values = measured;
    std::sort(values.begin(), values.end());
    const auto rank =
        static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// The nearest-rank 99th percentile; 0 for no values.
inline double p99(const std::vector<double>& measured) {
    return percentile(measured, 0.99);
}

// The arithmetic mean; 0 for no values.
inline double mean(const std::vector<double>& values) {
    if (values.empty()) return 0;
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

}  // namespace Tesselink::Bench
