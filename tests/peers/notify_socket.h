/*
 * Binds a datagram socket at a path and reads what arrives there one datagram at a time. The
 * constructor binds before it sets the environment variable, so a process that inherits the
 * variable can send at once when bound() is true. wait_ready() is built on next() and uses up the
 * datagrams it passes over, so a later next() does not return them.
 */
#pragma once

// The service manager's notification socket, named to the host in NOTIFY_SOCKET for
// the socket's lifetime: where the host says "READY=1".

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace Tesselink::Peers {

class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    }
    ~NotifySocket() {
        ::unsetenv("NOTIFY_SOCKET");
        ::close(fd_);
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    [[nodiscard]] bool bound() const { return bound_; }

    // The next datagram, or none within `timeout`.
    [[nodiscard]] std::optional<std::string> next(std::chrono::milliseconds timeout) const {
        pollfd entry{fd_, POLLIN, 0};
        // A timeout gives 0 and a failed poll gives -1; both come back as no datagram.
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        char buffer[512];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(got));
    }

    // Whether a datagram holding "READY=1" came within `timeout`.
    [[nodiscard]] bool wait_ready(std::chrono::milliseconds timeout) const {
        // One fixed deadline keeps other datagrams from extending the wait: with a timeout of 1000
        // ms and an unrelated datagram at 300 ms, the next poll gets at most 700 ms.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (auto now = std::chrono::steady_clock::now(); now < deadline;
             now = std::chrono::steady_clock::now()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            const auto datagram = next(left);
            if (datagram && datagram->find("READY=1") != std::string::npos) return true;
        }
        return false;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

}  // namespace Tesselink::Peers
