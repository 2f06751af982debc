#pragma once

// How long the capsule's display thread sleeps between passes.

#include <cstdint>
#include <optional>

namespace Tesselink::Linux::Asr {

// Frames of the animated glass look come at most this often.
inline constexpr std::int64_t kCapsuleFrameMs = 16;
inline constexpr std::int64_t kCapsuleFrameNs = 15'999'999;
// The glass look's opening animation runs this long in the opening phase.
inline constexpr std::int64_t kCapsuleIntroNs = 899'999'999;

struct CapsuleWaitInputs {
    bool shown = false;
    bool builtin_glass = false;  // the built-in glass look (only it animates)
    bool animating = false;
    // Milliseconds until the colour-scheme watcher's own deadline (<= 0: reached);
    // none when the watcher has none.
    std::optional<std::int64_t> watcher_left_ms;
};

// The poll timeout in milliseconds; -1 waits until woken.
[[nodiscard]] int capsule_poll_timeout(const CapsuleWaitInputs& inputs);

// Whether the glass look animates: connected and listening, or opening and the
// intro not yet over.
[[nodiscard]] bool capsule_animating(bool connected, std::int32_t phase, std::int64_t now_ns,
                                     std::int64_t intro_started_at_ns);

}  // namespace Tesselink::Linux::Asr
