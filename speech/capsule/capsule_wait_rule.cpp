/*
 * Works out how long a poll may sleep, from the next animation frame and the watcher's deadline,
 * and whether the glass look is animating.
 */
#include "speech/capsule/capsule_wait_rule.h"

namespace Tesselink::Linux::Asr {
namespace {

constexpr std::int64_t kWatcherCapMs = 1000;

}  // namespace

int capsule_poll_timeout(const CapsuleWaitInputs& inputs) {
    if (!inputs.shown || !inputs.builtin_glass) return -1;
    const int frame = inputs.animating ? static_cast<int>(kCapsuleFrameMs) : -1;
    if (!inputs.watcher_left_ms) return frame;
    const std::int64_t left = *inputs.watcher_left_ms;
    if (left <= 0) return 0;
    // The nearer event wins: while animating, 10 ms left gives 10 and 500 gives 16. Without
    // animation 500 gives 500, and 5000 is capped at 1000.
    if (left < kWatcherCapMs) {
        if (inputs.animating && left >= kCapsuleFrameMs) return static_cast<int>(kCapsuleFrameMs);
        return static_cast<int>(left);
    }
    return inputs.animating ? static_cast<int>(kCapsuleFrameMs) : static_cast<int>(kWatcherCapMs);
}

bool capsule_animating(bool connected, std::int32_t phase, std::int64_t now_ns,
                       std::int64_t intro_started_at_ns) {
    if (connected && phase == 1) return true;
    return phase == 0 && now_ns - intro_started_at_ns <= kCapsuleIntroNs;
}

}  // namespace Tesselink::Linux::Asr
