#pragma once

// The opens every native panel refuses: no generation, no live flag, or a scale
// outside what a panel can lay out. A refused open leaves the panel's default frame.

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/shared_flag.h"

namespace Tesselink::Linux::Testing {

struct RefusedOpen {
    const char* name;
    std::uint64_t generation;
    SharedFlag alive;
    double scale;
};

inline std::vector<RefusedOpen> refused_opens() {
    return {
        {"generation 0", 0, make_shared_flag(true), 1.0},
        {"no flag", 1, nullptr, 1.0},
        {"false flag", 1, make_shared_flag(false), 1.0},
        {"scale 0.4", 1, make_shared_flag(true), 0.4},
        {"scale 4.5", 1, make_shared_flag(true), 4.5},
        {"scale NaN", 1, make_shared_flag(true), std::nan("")},
        {"scale infinite", 1, make_shared_flag(true), INFINITY},
    };
}

}  // namespace Tesselink::Linux::Testing
