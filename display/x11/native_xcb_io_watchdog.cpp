#include "display/x11/native_xcb_io_watchdog.h"

#include <stdexcept>

namespace Tesselink::X11 {

NativeXcbIoWatchdog::NativeXcbIoWatchdog(std::uint32_t io_deadline_ms, std::function<void()> notify)
    : io_deadline_ms_(io_deadline_ms), notify_(std::move(notify)) {
    if (io_deadline_ms_ == 0) throw std::invalid_argument("nonzero XCB I/O deadline required");
}

void NativeXcbIoWatchdog::watch(std::shared_ptr<NativeXcbInterrupt> interrupt) {
    (void)std::atomic_exchange(&current_, std::move(interrupt));
    if (!notify_) return;
    try {
        notify_();
    } catch (...) {
        // watch() is called while a connection is being made; it must not fail.
    }
}

std::shared_ptr<NativeXcbInterrupt> NativeXcbIoWatchdog::current() const {
    return std::atomic_load(&current_);
}

std::optional<std::uint64_t> NativeXcbIoWatchdog::next_deadline() const {
    const auto interrupt = current();
    return interrupt ? interrupt->deadline() : std::nullopt;
}

bool NativeXcbIoWatchdog::expire(std::uint64_t now_ms) {
    const auto interrupt = current();
    return interrupt && interrupt->expire(now_ms);
}

}  // namespace Tesselink::X11
