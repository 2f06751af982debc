/*
 * Asks whether a live instance of this same program, run by the same user, answers on a Unix
 * socket endpoint. The check connects, compares the peer's user and executable with its own, and
 * only then sends the ping and expects the exact ready reply. Every failure, including a timeout,
 * gives the same false, so callers can't tell an absent peer from a foreign or slow one.
 */
#include "speech/runtime/activation_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace Tesselink::Linux::Asr {
namespace {

constexpr int kConnectBudgetMs = 250;
constexpr int kReplyBudgetMs = 500;
constexpr std::size_t kReplyReadBytes = 16;

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice; sole ownership lets each early return below
    // release it once.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

// True when `events` came within `budget_ms`; EINTR waits on for what is left.
bool wait_for(int fd, short events, int budget_ms) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(budget_ms);
    for (;;) {
        // Rounds up so that a remaining 0.4 ms polls for 1 ms instead of counting as expired.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        // poll can also report POLLERR or POLLHUP unasked; either one alone yields false.
        if (ready > 0) return (entry.revents & events) != 0;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool same_file(const char* a, const char* b) {
    struct stat first {};
    struct stat second {};
    // Device and inode together identify a file; stat follows the /proc exe links to the binaries
    // themselves.
    return ::stat(a, &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace

bool check_activation_peer(const std::string& endpoint_path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating NUL, which the copy below includes.
    if (endpoint_path.empty() || endpoint_path.size() >= sizeof(address.sun_path) ||
        endpoint_path.find('\0') != std::string::npos) {
        return false;
    }
    std::memcpy(address.sun_path, endpoint_path.c_str(), endpoint_path.size() + 1);

    const Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return false;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) return false;
        if (!wait_for(socket.get(), POLLOUT, kConnectBudgetMs)) return false;
    }
    // Writability only shows that a pending connect has ended; SO_ERROR tells whether it
    // succeeded.
    int error = 0;
    socklen_t error_size = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &error_size) != 0 || error != 0) {
        return false;
    }
    ucred peer{};
    socklen_t peer_size = sizeof peer;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 ||
        peer.uid != ::getuid()) {
        return false;
    }
    const std::string peer_executable = "/proc/" + std::to_string(peer.pid) + "/exe";
    if (!same_file(peer_executable.c_str(), "/proc/self/exe")) return false;

    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that could end
    // the process.
    if (::send(socket.get(), kActivationPing.data(), kActivationPing.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(kActivationPing.size())) {
        return false;
    }
    ::shutdown(socket.get(), SHUT_WR);
    if (!wait_for(socket.get(), POLLIN, kReplyBudgetMs)) return false;
    char reply[kReplyReadBytes];
    // Read once: the reply must arrive whole, with nothing after it.
    const ssize_t got = ::recv(socket.get(), reply, sizeof reply, 0);
    return got == static_cast<ssize_t>(kActivationReady.size()) &&
           std::string_view(reply, kActivationReady.size()) == kActivationReady;
}

}  // namespace Tesselink::Linux::Asr
