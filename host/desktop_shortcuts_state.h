#pragma once

// Shared by NativeDesktopShortcuts and its two workers; not for other users.

#include <array>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "display/x11/native_xcb_io_watchdog.h"
#include "host/native_desktop_shortcuts.h"

namespace Tesselink::Linux {

inline constexpr std::size_t kShortcutSlots = 5;
inline constexpr std::size_t kMaxQueuedActivations = 16;

using ShortcutLetters = std::array<std::uint32_t, kShortcutSlots>;

struct NativeDesktopShortcuts::State {
    // Set before the worker starts, then read-only.
    Ports ports;
    DesktopShortcutBackend backend = DesktopShortcutBackend::None;
    bool screenshot_available = false;
    int stop_fd = -1;
    std::thread thread;
    // X11 only: follows the worker's current connection; any thread.
    std::shared_ptr<X11::NativeXcbIoWatchdog> watchdog;

    std::mutex mutex;
    // Guarded by mutex.
    bool stopping = false;
    ShortcutLetters wanted{};
    std::uint32_t version = 0;
    std::vector<HotkeyLogicalId> activations;

    // Any thread: queues the slot's id when the press belongs to the current
    // registration, then wakes the owner. Slots count from 1.
    void record_activation(std::uint32_t slot, std::uint32_t for_version);
    // Under mutex: the next version, never 0.
    void bump_version_locked();
    // Reads the eventfd empty.
    void drain_stop_fd() const;
};

// Worker bodies; each returns when stopping is set or its connection is lost.
void run_x11_shortcuts(NativeDesktopShortcuts::State& state);
void run_shell_shortcuts(NativeDesktopShortcuts::State& state);

}  // namespace Tesselink::Linux
