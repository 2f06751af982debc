#pragma once

#include <cstdint>
#include <memory>

namespace Tesselink::Linux {

struct NativeSkinMotionFrame;

// One painted scene area of a composed image, in device pixels of that image;
// the hit keeps the motion frame it was painted from alive.
struct NativeSceneHit {
    std::int32_t controlId = 0;
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
    std::shared_ptr<const NativeSkinMotionFrame> frame;
};

}  // namespace Tesselink::Linux
