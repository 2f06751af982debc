/*
 * Collects the exit status of resolver children on one thread, which sleeps in poll() on their
 * pidfds and an eventfd. A caller first takes a slot with reserve(), then either returns it with
 * release() or turns it into a registered child with add(), whose key later serves kill(). The
 * registry and the slot count share one mutex, and add() and kill() write to the eventfd so that
 * the thread copies the registry anew. On destruction the thread gets up to 100 ms to collect the
 * children just killed.
 */
#include "speech/resolver_client/child_reaper.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/thread_signal_stack.h"

namespace Tesselink::Linux::Asr {

// Through syscall(): Debian 12's <sys/pidfd.h> declares these without C linkage.
int open_pidfd(pid_t pid) {
    // The kernel marks the new descriptor close-on-exec, so programs started later do not inherit
    // it.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
}

// A pidfd stays tied to its process, so a late signal fails instead of reaching a new process with
// the same pid.
void kill_through_pidfd(int pidfd) {
    (void)::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0U);
}

namespace {

// One started resolver program. Closes its pidfd with the last reference; never
// signals the process by itself.
struct Child {
    Child(pid_t process, int descriptor) : pid(process), pidfd(descriptor) {}
    ~Child() {
        if (pidfd >= 0) ::close(pidfd);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid = -1;
    int pidfd = -1;
};

}  // namespace

struct Reaper::Impl {
    Impl() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (wake_ < 0) return;
        try {
            // The destructor does not run when the constructor throws, so the catch block closes
            // the eventfd itself.
            thread_ = start_thread("tl-reaper", [this] { run(); });
        } catch (...) {
            ::close(wake_);
            throw;
        }
    }

    ~Impl() {
        // Set before the wake, or the thread could read the old value and go back to a poll()
        // without a timeout.
        stop_.store(true);
        {
            std::lock_guard lock(mutex_);
            for (const auto& [key, child] : registry_)
                if (child->pidfd >= 0) kill_through_pidfd(child->pidfd);
        }
        wake();
        if (thread_.joinable()) thread_.join();
        registry_.clear();
        if (wake_ >= 0) ::close(wake_);
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // A slot for a child about to be started; false without a wake descriptor,
    // while stopping, or with 16 children registered or being started.
    [[nodiscard]] bool reserve() {
        std::lock_guard lock(mutex_);
        // With 14 registered and 1 pending the sum is 15 and a slot is given; at 16 it is refused.
        if (wake_ < 0 || stop_.load() || registry_.size() + pending_ >= Reaper::kMaxChildren)
            return false;
        ++pending_;
        return true;
    }

    // Gives back a slot whose start failed before a child existed.
    void release() {
        std::lock_guard lock(mutex_);
        if (pending_ > 0) --pending_;
    }

    // Registers a started child (pidfd -1: none could be opened, the caller has
    // already sent it SIGKILL) in a reserved slot; its key, never reused.
    [[nodiscard]] std::uint64_t add(pid_t pid, int pidfd) {
        std::lock_guard lock(mutex_);
        if (pending_ > 0) --pending_;
        // Keys start at 1, which leaves 0 free to mean no child.
        const std::uint64_t key = ++last_key_;
        registry_.emplace(key, std::make_shared<Child>(pid, pidfd));
        wake();
        return key;
    }

    // SIGKILL to the child of `key` while it is registered; always wakes the thread.
    void kill(std::uint64_t key) {
        std::lock_guard lock(mutex_);
        if (const auto found = registry_.find(key);
            found != registry_.end() && found->second->pidfd >= 0)
            kill_through_pidfd(found->second->pidfd);
        wake();
    }

    // Children registered and not yet collected. For tests.
    [[nodiscard]] std::size_t registered() const {
        std::lock_guard lock(mutex_);
        return registry_.size();
    }

    // Whether the reaper thread was started. For tests.
    [[nodiscard]] bool running() const { return thread_.joinable(); }

    using Entry = std::pair<std::uint64_t, std::shared_ptr<Child>>;

    void wake() const {
        if (wake_ < 0) return;
        const std::uint64_t one = 1;
        while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    void run() {
        using Clock = std::chrono::steady_clock;
        std::optional<Clock::time_point> deadline;
        std::vector<Entry> copy;
        std::vector<pollfd> polled;
        for (;;) {
            const bool stopping = stop_.load();
            if (!deadline && stopping) deadline = Clock::now() + std::chrono::milliseconds(100);
            copy.clear();
            {
                std::lock_guard lock(mutex_);
                // The copy lets poll() and waitpid() run without the mutex, so callers are not
                // held up.
                copy.assign(registry_.begin(), registry_.end());
            }
            if (stopping && (copy.empty() || Clock::now() >= *deadline)) return;

            polled.assign(1, pollfd{wake_, POLLIN, 0});
            bool without_pidfd = false;
            for (const auto& [key, child] : copy) {
                // poll() ignores a negative descriptor, so a child without a pidfd needs the 10 ms
                // timeout below to be looked at again.
                polled.push_back(pollfd{child->pidfd, POLLIN, 0});
                without_pidfd = without_pidfd || child->pidfd < 0;
            }
            int timeout = -1;
            if (stopping) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
                timeout = static_cast<int>(std::max<long long>(0, left));
            } else if (without_pidfd) {
                timeout = 10;
            }
            if (::poll(polled.data(), polled.size(), timeout) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (polled[0].revents != 0) {
                std::uint64_t value = 0;
                // Several wakes before this read add up in one counter, which a single read resets
                // to 0.
                while (::read(wake_, &value, sizeof value) < 0 && errno == EINTR) {
                }
            }
            for (std::size_t i = 0; i < copy.size(); ++i) {
                const auto& [key, child] = copy[i];
                // polled[0] is the eventfd, so child i sits at i + 1; a child without a pidfd is
                // tried on every pass.
                if (child->pidfd >= 0 && polled[i + 1].revents == 0) continue;
                int status = 0;
                pid_t result = -1;
                do {
                    result = ::waitpid(child->pid, &status, WNOHANG);
                } while (result < 0 && errno == EINTR);
                // A result of 0 means still running and keeps the entry; ECHILD means there is no
                // status left to collect, so the entry goes and frees its slot.
                if (result == child->pid || (result < 0 && errno == ECHILD)) {
                    std::lock_guard lock(mutex_);
                    registry_.erase(key);
                }
            }
        }
    }

    const int wake_;
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::map<std::uint64_t, std::shared_ptr<Child>> registry_;
    std::uint64_t pending_ = 0;
    std::uint64_t last_key_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

Reaper::Reaper() : impl_(std::make_unique<Impl>()) {}
Reaper::~Reaper() = default;

bool Reaper::reserve() {
    return impl_->reserve();
}
void Reaper::release() {
    impl_->release();
}
std::uint64_t Reaper::add(pid_t pid, int pidfd) {
    return impl_->add(pid, pidfd);
}
void Reaper::kill(std::uint64_t key) {
    impl_->kill(key);
}
std::size_t Reaper::registered() const {
    return impl_->registered();
}
bool Reaper::running() const {
    return impl_->running();
}

std::shared_ptr<Reaper> shared_reaper() {
    // Concurrent first calls build one reaper, and if its constructor throws, the next call tries
    // again.
    static const std::shared_ptr<Reaper> holder = std::make_shared<Reaper>();
    return holder;
}

}  // namespace Tesselink::Linux::Asr
