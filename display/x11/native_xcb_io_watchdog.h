#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "display/x11/native_xcb_errors.h"
#include "display/x11/native_xcb_interrupt.h"

namespace Tesselink::X11 {

// Points at the interrupt of an owner's current connection, so that a loop on
// another thread can ask for the next deadline and say when time has passed.
// Every member is safe from any thread.
class NativeXcbIoWatchdog {
public:
    // Throws std::invalid_argument for a zero deadline.
    NativeXcbIoWatchdog(std::uint32_t io_deadline_ms, std::function<void()> notify);

    // The settings each new connection of the owner gets.
    [[nodiscard]] NativeXcbIoSettings settings() const { return {io_deadline_ms_, notify_}; }

    // Makes `interrupt` current (empty: none), then notifies.
    void watch(std::shared_ptr<NativeXcbInterrupt> interrupt);
    [[nodiscard]] std::shared_ptr<NativeXcbInterrupt> current() const;
    [[nodiscard]] std::optional<std::uint64_t> next_deadline() const;
    // True when this call fired the current interrupt.
    bool expire(std::uint64_t now_ms);

private:
    const std::uint32_t io_deadline_ms_;
    const std::function<void()> notify_;
    std::shared_ptr<NativeXcbInterrupt> current_;  // through the atomic shared_ptr functions only
};

}  // namespace Tesselink::X11
