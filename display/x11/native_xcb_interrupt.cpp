/*
 * Bounds blocking I/O of one thread from another. deadline_ holds kIdle, a time or kFired: guards
 * arm and disarm it, and expire fires it once the time has passed. Firing clears the watched flags
 * and shuts the socket down, and no step here leads back from kFired. The changes are atomic, so
 * the threads need no lock.
 */
#include "display/x11/native_xcb_interrupt.h"

#include <sys/socket.h>
#include <unistd.h>

#include "common/monotonic_clock.h"

namespace Tesselink::X11 {

NativeXcbInterrupt::NativeXcbInterrupt(int fd, std::uint64_t id, std::uint32_t io_deadline_ms,
                                       std::function<void()> notify)
    : fd_(fd),
      id_(id),
      io_deadline_ms_(io_deadline_ms),
      notify_(std::move(notify)),
      flags_(std::make_shared<const FlagList>()) {}

NativeXcbInterrupt::~NativeXcbInterrupt() {
    if (fd_ >= 0) ::close(fd_);
}

std::uint64_t NativeXcbInterrupt::now_ms() {
    return Linux::monotonic_ms();
}

std::uint64_t NativeXcbInterrupt::deadline_after(std::uint64_t now_ms,
                                                 std::uint32_t io_deadline_ms) {
    // Compares by subtraction, because the sum could wrap around. At 5000 with 1000 allowed the
    // deadline is 6000; close to kFarDeadline it stops there.
    return now_ms > kFarDeadline - io_deadline_ms ? kFarDeadline : now_ms + io_deadline_ms;
}

NativeXcbInterrupt::Guard::Guard(std::shared_ptr<NativeXcbInterrupt> interrupt)
    : interrupt_(std::move(interrupt)) {
    if (interrupt_) interrupt_->arm();
}

void NativeXcbInterrupt::Guard::disarm() {
    if (!interrupt_) return;
    interrupt_->disarm();
    // Dropping the pointer makes a second disarm do nothing, so each guard lowers waiters_ only
    // once.
    interrupt_.reset();
}

void NativeXcbInterrupt::arm() {
    // Nested guards (a reply wait inside a window operation) leave the
    // outermost deadline alone: it bounds the whole operation.
    if (waiters_.fetch_add(1) != 0) return;
    const std::uint64_t wanted = deadline_after(now_ms(), io_deadline_ms_);
    // Only an idle deadline is replaced; after a fire the exchange fails and kFired stays.
    std::uint64_t expected = kIdle;
    (void)deadline_.compare_exchange_strong(expected, wanted);
    notify();
}

void NativeXcbInterrupt::disarm() {
    // fetch_sub returns the old count: with two nested guards the inner one sees 2 and leaves the
    // deadline, the outer one sees 1 and clears it.
    if (waiters_.fetch_sub(1) != 1) return;
    std::uint64_t seen = deadline_.load();
    // Losing this race to expire() is fine: the interrupt then stays fired.
    if (seen != kFired) (void)deadline_.compare_exchange_strong(seen, kIdle);
    notify();
}

std::optional<std::uint64_t> NativeXcbInterrupt::deadline() const {
    const std::uint64_t value = deadline_.load();
    if (value == kIdle || value == kFired) return std::nullopt;
    return value;
}

bool NativeXcbInterrupt::expire(std::uint64_t now_ms) {
    std::uint64_t seen = deadline_.load();
    if (seen == kIdle || seen == kFired || now_ms < seen) return false;
    // Fails if the deadline changed since it was read, so a finished operation's time cannot cut
    // off the next one.
    if (!deadline_.compare_exchange_strong(seen, kFired)) return false;
    interrupt();
    return true;
}

void NativeXcbInterrupt::interrupt() {
    deadline_.store(kFired);
    // Set before the flag list is read, while watch_flag publishes its list before checking this
    // again; whichever comes second clears the new flag.
    interrupted_.store(true);
    const std::shared_ptr<const FlagList> flags = std::atomic_load(&flags_);
    for (const auto& weak : *flags) {
        if (const auto flag = weak.lock()) flag->store(false);
    }
    // Shutdown wakes a call blocked on the socket, while the descriptor number stays reserved
    // until the destructor closes it.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void NativeXcbInterrupt::notify() const {
    if (!notify_) return;
    try {
        notify_();
    } catch (...) {
        // A failing notify must not turn arming into a failure of the request.
    }
}

bool NativeXcbInterrupt::watch_flag(const std::shared_ptr<std::atomic<bool>>& flag) {
    if (!flag) return false;
    if (interrupted_.load()) {
        flag->store(false);
        return false;
    }
    constexpr std::size_t kMaxFlags = 4;
    auto next = std::make_shared<FlagList>();
    for (const auto& weak : *std::atomic_load(&flags_)) {
        const auto live = weak.lock();
        if (live && live->load()) next->push_back(weak);
    }
    if (next->size() >= kMaxFlags) return false;
    next->push_back(flag);
    // The list is replaced whole and never edited, so interrupt() can walk the one it loaded.
    std::atomic_store(&flags_, std::shared_ptr<const FlagList>(std::move(next)));
    // interrupt() may have walked the old list in the meantime.
    if (interrupted_.load()) {
        flag->store(false);
        return false;
    }
    return true;
}

}  // namespace Tesselink::X11
