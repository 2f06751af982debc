#pragma once

#include <cstdint>
#include <string>

namespace Tesselink {

// What the runtime tells the skin's motions about typing.
struct SkinMotionInputEvent {
    static constexpr std::int32_t kKey = 1;
    static constexpr std::int32_t kCommit = 2;
    static constexpr std::int32_t kCancel = 3;
    static constexpr std::int32_t kBlur = 4;

    std::int32_t kind = 0;
    std::u32string text;  // the key's name for kKey, else empty

    friend bool operator==(const SkinMotionInputEvent&, const SkinMotionInputEvent&) = default;
};

}  // namespace Tesselink
