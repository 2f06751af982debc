#pragma once

#include <cstdint>

namespace Tesselink {

// The live input method. Valid pairs of the first two members: (0, 0) full
// pinyin, (0, 1) double pinyin, (1, 0) wubi; only that pair is stored.
struct InputModeCycleState {
    std::int32_t input_method_type = 0;  // 0 pinyin family, 1 wubi
    std::int32_t pinyin_type = 0;        // 0 full pinyin, 1 double pinyin
    std::int32_t cycle_position = 1;     // in the runtime's cycle: 1 pinyin, 2 double, 3 wubi

    friend bool operator==(const InputModeCycleState&, const InputModeCycleState&) = default;
};

}  // namespace Tesselink
