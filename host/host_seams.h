#pragma once

// Stand-ins for the subsystems the host does not have yet. Each gives main the
// least behaviour that lets the host start and type, with the narrow interface
// main uses, and is replaced where it stands when its subsystem arrives.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/port/native_skin_backend_event.h"
#include "ui/port/native_skin_backend_port.h"

namespace Tesselink::Linux::Seams {

// The skin controller plugs in here (NativeHostSkinController): no panels. It holds the
// display backend's port, serves the backend's I/O deadlines from the host loop and
// takes the backend's events, which nothing reads yet: they are dropped at the next tick.
class SkinController {
public:
    static constexpr std::size_t kMaxQueuedEvents = 64;

    // Loop thread; the port outlives the controller.
    void attach(NativeSkinBackendPort* port) { port_ = port; }
    // Loop thread.
    void tick(std::int64_t now_ms) {
        if (port_ == nullptr) return;
        if (now_ms >= 0) port_->expire_deadlines(static_cast<std::uint64_t>(now_ms));
        std::vector<NativeSkinBackendEvent> dropped;
        bool refused = false;
        {
            std::lock_guard lock(mutex_);
            dropped.swap(events_);
            refused = std::exchange(refused_, false);
        }
        // The backend waits for a wake after a refusal before it offers the event again.
        if (refused) port_->wake();
    }
    [[nodiscard]] bool handle_panel_command(std::u16string_view /*line*/) { return false; }
    // Loop thread: the backend's armed I/O deadline, steady milliseconds.
    [[nodiscard]] std::optional<std::int64_t> next_deadline() const {
        if (port_ == nullptr) return std::nullopt;
        const std::optional<std::uint64_t> deadline = port_->next_deadline();
        if (!deadline) return std::nullopt;
        constexpr auto kLargest =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return static_cast<std::int64_t>(*deadline < kLargest ? *deadline : kLargest);
    }
    // The backend's thread: false while the queue is full.
    [[nodiscard]] bool accept_backend_event(NativeSkinBackendEvent event) {
        std::lock_guard lock(mutex_);
        if (events_.size() >= kMaxQueuedEvents) {
            refused_ = true;
            return false;
        }
        events_.push_back(std::move(event));
        return true;
    }
    void stop() {}

private:
    NativeSkinBackendPort* port_ = nullptr;  // loop thread
    std::mutex mutex_;                       // guards the two below
    std::vector<NativeSkinBackendEvent> events_;
    bool refused_ = false;
};

}  // namespace Tesselink::Linux::Seams
