#pragma once

// Counts every allocation made through operator new in the bench binary, so a
// benchmark can show that a path allocates nothing.

#include <cstdint>

namespace Tesselink::Bench {

// Allocations so far, from every thread.
[[nodiscard]] std::uint64_t allocation_count();

}  // namespace Tesselink::Bench
