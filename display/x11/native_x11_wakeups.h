#pragma once

// What the X thread sleeps on between turns: the eventfd any thread adds to, the
// helper programs it started (settings pages, screenshots), whose ends it reaps,
// and the display's socket. Both descriptors are made at construction and closed
// with this.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "common/unique_fd.h"

namespace Tesselink::Linux {
class NativeHelperLauncher;
}

namespace Tesselink::X11 {

struct NativeX11Pending;

class NativeX11Wakeups {
public:
    // Empty `settings_program`: no helpers. Throws std::runtime_error when no
    // eventfd can be made and passes the launcher's exceptions on, with nothing
    // left open.
    explicit NativeX11Wakeups(const std::filesystem::path& settings_program);
    ~NativeX11Wakeups();
    NativeX11Wakeups(const NativeX11Wakeups&) = delete;
    NativeX11Wakeups& operator=(const NativeX11Wakeups&) = delete;

    // Any thread.
    void wake() const;
    [[nodiscard]] int wake_fd() const { return wake_fd_.get(); }
    // Settings pages and screenshots can be started.
    [[nodiscard]] bool has_helpers() const { return launcher_ != nullptr; }

    // X thread. Opens the settings page and starts the screenshot `taken` asks for,
    // then reaps the helpers that ended.
    void serve_helpers(const NativeX11Pending& taken);
    // Sleeps until woken while the controller takes no events; throws
    // NativeXcbConnectionLost when the poll fails.
    void wait_for_wake();
    enum class Woken : std::uint8_t {
        kWoken,          // woken, by time or a descriptor; interrupted by a signal
        kPollFailed,     // nothing can wake the thread any more
        kDisplayHungUp,  // the display's socket failed or closed
    };
    // Sleeps until woken, the display's socket `x_fd` (-1: none) is readable, or
    // `timeout_ms` (-1: no limit) has passed.
    [[nodiscard]] Woken wait(int x_fd, int timeout_ms);

private:
    Linux::UniqueFd wake_fd_;
    std::unique_ptr<Linux::NativeHelperLauncher> launcher_;
};

}  // namespace Tesselink::X11
