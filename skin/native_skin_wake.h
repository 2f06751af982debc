#pragma once

namespace Tesselink::Linux {

// Asks the host loop to look at the skin state again on its next turn. The
// skin source calls it from its watch thread, the preparation worker thread
// and the host loop thread, never while holding a lock of its own, and
// ignores the answer.
class NativeSkinWake {
public:
    virtual ~NativeSkinWake() = default;
    // True when the wake was queued. Never throws.
    [[nodiscard]] virtual bool wake() noexcept = 0;

protected:
    NativeSkinWake() = default;
    NativeSkinWake(const NativeSkinWake&) = default;
    NativeSkinWake& operator=(const NativeSkinWake&) = default;
};

}  // namespace Tesselink::Linux
