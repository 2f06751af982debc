#include "display/x11/native_xcb_io_watchdog.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace Tesselink::X11 {

// Shared with the notify function every connection's interrupt keeps, which may
// outlive the watchdog.
struct NativeXcbIoWatchdog::State {
    explicit State(std::function<void()> notify_in) : notify(std::move(notify_in)) {}

    [[nodiscard]] std::optional<std::uint64_t> armed() const {
        const auto interrupt = std::atomic_load(&current);
        return interrupt ? interrupt->deadline() : std::nullopt;
    }

    // An interrupt was armed or disarmed. A loop that reads checks hears only of
    // an armed deadline before the check it holds (or with no check held).
    void changed() {
        {
            std::lock_guard lock(mutex);
            const std::optional<std::uint64_t> deadline = armed();
            if (!deadline) {
                if (checking) return;
            } else {
                latest = std::max(latest, *deadline);
                if (held && *held <= *deadline) return;
            }
        }
        notify_now();
    }

    void notify_now() const {
        try {
            notify();
        } catch (...) {
            // Arming and watching must not fail on a notification.
        }
    }

    const std::function<void()> notify;
    std::shared_ptr<NativeXcbInterrupt> current;  // through the atomic shared_ptr functions only

    // Read and written under `mutex`, with the current interrupt's deadline read
    // inside it, so that an arm and the loop's read cannot miss each other.
    std::mutex mutex;
    bool checking = false;              // the loop reads next_check
    std::optional<std::uint64_t> held;  // the check the loop was last given
    std::uint64_t latest = 0;           // the latest deadline any arm set
};

NativeXcbIoWatchdog::NativeXcbIoWatchdog(std::uint32_t io_deadline_ms, std::function<void()> notify)
    : io_deadline_ms_(io_deadline_ms), state_(std::make_shared<State>(std::move(notify))) {
    if (io_deadline_ms_ == 0) throw std::invalid_argument("nonzero XCB I/O deadline required");
}

NativeXcbIoWatchdog::~NativeXcbIoWatchdog() = default;

NativeXcbIoSettings NativeXcbIoWatchdog::settings() const {
    if (!state_->notify) return {io_deadline_ms_, nullptr};
    return {io_deadline_ms_, [state = state_] { state->changed(); }};
}

void NativeXcbIoWatchdog::watch(std::shared_ptr<NativeXcbInterrupt> interrupt) {
    {
        // The standing check belongs to the connection it was armed on.
        std::lock_guard lock(state_->mutex);
        (void)std::atomic_exchange(&state_->current, std::move(interrupt));
        state_->latest = 0;
    }
    if (state_->notify) state_->notify_now();
}

std::shared_ptr<NativeXcbInterrupt> NativeXcbIoWatchdog::current() const {
    return std::atomic_load(&state_->current);
}

std::optional<std::uint64_t> NativeXcbIoWatchdog::next_deadline() const {
    return state_->armed();
}

std::optional<std::uint64_t> NativeXcbIoWatchdog::next_check() const {
    State& state = *state_;
    std::lock_guard lock(state.mutex);
    state.checking = true;
    std::optional<std::uint64_t> check = state.armed();
    if (check) {
        state.latest = std::max(state.latest, *check);
    } else if (state.latest > NativeXcbInterrupt::now_ms()) {
        check = state.latest;
    }
    state.held = check;
    return check;
}

bool NativeXcbIoWatchdog::expire(std::uint64_t now_ms) {
    const auto interrupt = current();
    return interrupt && interrupt->expire(now_ms);
}

}  // namespace Tesselink::X11
