/*
 * Delivers one message over a local Unix stream socket and closes the connection without waiting
 * for a reply. The socket never blocks: send_service_line connects and writes, and wait_writable
 * holds both steps to absolute deadlines. The two budgets are separate, so the waits can add up to
 * their sum. A true result means the kernel took the bytes, not that the service has read them.
 */
#include "common/service_line.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/runtime_endpoint.h"
#include "common/unique_fd.h"

namespace Tesselink::Linux {
namespace {

using Clock = std::chrono::steady_clock;

// True once poll reports POLLOUT before `deadline`. A descriptor that reports only
// an error or a hang-up cannot become writable, so that ends the wait too.
bool wait_writable(int fd, Clock::time_point deadline) {
    for (;;) {
        // Recomputed each round, so interrupted polls do not lengthen the wait. Rounding up keeps
        // a remainder of 0.4 ms as 1 ms; rounding down would give 0 and end the wait early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left, 1)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        if (ready == 0) continue;  // the deadline check above ends the wait
        return (entry.revents & POLLOUT) != 0;
    }
}

// Writability alone does not prove a connection. SO_ERROR reveals an attempt that failed, and
// getpeername catches a socket that has no pending error yet is still unconnected, as can happen
// after connect returned EAGAIN.
bool connection_made(int fd) {
    int pending = 0;
    socklen_t size = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0 || pending != 0) return false;
    sockaddr_un peer{};
    socklen_t peer_size = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0;
}

}  // namespace

bool send_service_line(std::string_view message, int connect_budget_ms, int send_budget_ms) {
    const auto path = runtime_endpoint_path(kServiceEndpoint);
    if (!path) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal length is refused too, so the zeroed array keeps a terminating zero after the path.
    if (path->size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path->data(), path->size());

    const auto attempt_began = Clock::now();
    const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return false;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) return false;
        if (!wait_writable(socket.get(),
                           attempt_began + std::chrono::milliseconds(connect_budget_ms)))
            return false;
        if (!connection_made(socket.get())) return false;
    }

    // Starts after the connection is made, so a slow connect does not use up sending time. One
    // deadline covers all waits for buffer space, and it is consulted only when a send would
    // block.
    const auto send_deadline = Clock::now() + std::chrono::milliseconds(send_budget_ms);
    std::size_t sent = 0;
    // An empty message skips the loop and still succeeds once connected.
    while (sent < message.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // could end the process.
        const ssize_t wrote =
            ::send(socket.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (wrote > 0) {
            sent += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_writable(socket.get(), send_deadline)) return false;
        } else {
            // Bytes sent earlier are not withdrawn, so after a false result the peer may hold the
            // beginning of the message.
            return false;
        }
    }
    // Every byte is with the kernel; a failing shutdown cannot take them back.
    (void)::shutdown(socket.get(), SHUT_WR);
    return true;
}

}  // namespace Tesselink::Linux
