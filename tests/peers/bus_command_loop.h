#pragma once

// The thread of a bus service double: the commands a test posts and the bus's
// own processing run on this one thread, so the sd-bus object is touched only
// there.

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace Tesselink::Peers {

class BusCommandLoop {
public:
    BusCommandLoop() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~BusCommandLoop() {
        if (wake_fd_ >= 0) ::close(wake_fd_);
    }
    BusCommandLoop(const BusCommandLoop&) = delete;
    BusCommandLoop& operator=(const BusCommandLoop&) = delete;

    [[nodiscard]] bool ok() const { return wake_fd_ >= 0; }

    void post(std::function<void()> command) {
        {
            std::lock_guard lock(mutex_);
            commands_.push_back(std::move(command));
        }
        const std::uint64_t one = 1;
        (void)::write(wake_fd_, &one, sizeof one);
    }

    // Until stop(), or until the bus fails.
    void run(sd_bus* bus) {
        while (!stopping_.load()) {
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            std::vector<std::function<void()>> ready;
            {
                std::lock_guard lock(mutex_);
                ready.swap(commands_);
            }
            for (auto& command : ready) command();
            if (!ready.empty()) continue;
            pollfd fds[2] = {{wake_fd_, POLLIN, 0},
                             {sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[0].revents & POLLIN) {
                std::uint64_t value = 0;
                (void)::read(wake_fd_, &value, sizeof value);
            }
            if (fds[1].revents & (POLLERR | POLLHUP)) return;
        }
    }

    void stop() {
        stopping_ = true;
        post([] {});
    }

private:
    int wake_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::function<void()>> commands_;
};

}  // namespace Tesselink::Peers
