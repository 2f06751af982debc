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
//
// A loop that reads next_check instead of next_deadline is notified only when it
// must look again: when a deadline is armed before the check it already holds.
// A guard that ends then needs no notification, and while the X thread keeps
// arming (an animation draws every frame) the loop keeps one standing check a
// deadline ahead of the latest arm instead of learning of every guard: a check
// that finds nothing armed is harmless. Otherwise every arm and disarm notifies.
class NativeXcbIoWatchdog {
public:
    // Throws std::invalid_argument for a zero deadline.
    NativeXcbIoWatchdog(std::uint32_t io_deadline_ms, std::function<void()> notify);
    ~NativeXcbIoWatchdog();

    // The settings each new connection of the owner gets.
    [[nodiscard]] NativeXcbIoSettings settings() const;

    // Makes `interrupt` current (empty: none), then notifies.
    void watch(std::shared_ptr<NativeXcbInterrupt> interrupt);
    [[nodiscard]] std::shared_ptr<NativeXcbInterrupt> current() const;
    // The armed deadline of the current interrupt.
    [[nodiscard]] std::optional<std::uint64_t> next_deadline() const;
    // When the loop must look again: the armed deadline, or while none is armed
    // the standing check, if it is still ahead. The loop's own read: what it
    // returns is what the loop is taken to hold.
    [[nodiscard]] std::optional<std::uint64_t> next_check() const;
    // True when this call fired the current interrupt.
    bool expire(std::uint64_t now_ms);

    struct State;

private:
    const std::uint32_t io_deadline_ms_;
    std::shared_ptr<State> state_;
};

}  // namespace Tesselink::X11
