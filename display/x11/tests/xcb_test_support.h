#pragma once

// What the tests of the XCB layer share: a connection made the way the
// backend makes it, and a thread that serves its watchdog as the host loop does.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "display/x11/native_xcb_connection.h"
#include "display/x11/native_xcb_io_watchdog.h"
#include "tests/support/deadline_factor.h"

namespace Tesselink::X11::Testing {

// The I/O deadline of the watchdogs of tests that do not test the watchdog: one second
// for an X call, scaled like every other deadline, as a loaded machine may take that long.
inline std::uint32_t io_deadline_ms() {
    return static_cast<std::uint32_t>(
        ::Tesselink::Testing::scaled_deadline(std::chrono::milliseconds(1000)).count());
}

// Calls the watchdog's expire every few milliseconds until destroyed.
class WatchdogServer {
public:
    explicit WatchdogServer(NativeXcbIoWatchdog& watchdog)
        : thread_([this, &watchdog] {
              while (!stop_.load()) {
                  (void)watchdog.expire(NativeXcbInterrupt::now_ms());
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~WatchdogServer() {
        stop_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A connection to DISPLAY whose interrupt the watchdog follows.
inline std::unique_ptr<NativeXcbConnection> connect_watched(
    NativeXcbIoWatchdog& watchdog, const NativeXcbConnection::Resolver& resolver = {}) {
    return NativeXcbConnection::connect(
        1, -1, [&watchdog](std::shared_ptr<NativeXcbInterrupt> i) { watchdog.watch(std::move(i)); },
        watchdog.settings(), resolver);
}

}  // namespace Tesselink::X11::Testing
