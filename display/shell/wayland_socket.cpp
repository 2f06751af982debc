/*
 * Gets a stream socket to the Wayland compositor, either by adopting the descriptor named in
 * WAYLAND_SOCKET or by connecting to a path built from WAYLAND_DISPLAY and XDG_RUNTIME_DIR. A
 * non-empty WAYLAND_SOCKET settles the route, and a failure there does not lead to the path.
 * Connecting is non-blocking, with a bounded wait that a second descriptor can cut short. The one
 * piece of shared state is the flag that lets a single call claim the handed-over descriptor.
 */
#include "display/shell/wayland_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace Tesselink::Linux {
namespace {

constexpr auto kConnectLimit = std::chrono::seconds(1);
constexpr int kPollSliceMs = 20;
constexpr std::size_t kMaxSocketPath = 107;  // sun_path holds 108 bytes with the NUL

// The handed-over descriptor belongs to the first connection that takes it.
std::atomic<bool> g_wayland_socket_taken{false};

// "-5" parses but is refused as negative; anything but digits is refused.
int parse_descriptor(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    // The text must not be empty, which connect_wayland_socket checks before calling.
    if (text[0] == '-') {
        negative = true;
        i = 1;
    }
    if (i == text.size()) return -1;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
        // Testing after each digit keeps the sum far from overflow however long the text is;
        // "2147483648" is refused at its last digit.
        if (value > 0x7fffffff) return -1;
    }
    if (negative && value != 0) return -1;
    return static_cast<int>(value);
}

int take_handed_over_socket(std::string_view text) {
    const int fd = parse_descriptor(text);
    if (fd < 0) return -1;
    int domain = 0;
    int type = 0;
    socklen_t length = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX)
        return -1;
    // getsockopt overwrites the length, so it is set again for the second query.
    length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return -1;
    // The claim comes after both checks, so an unsuitable descriptor does not use it up. Once
    // claimed, the flag also refuses a later socket that happens to reuse the same number.
    if (g_wayland_socket_taken.exchange(true)) return -1;
    // The lower bound of 3 keeps the copy off the standard input, output and error numbers.
    UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (!copy.valid()) return -1;
    ::close(fd);
    const int flags = ::fcntl(copy.get(), F_GETFL);
    if (flags < 0 || ::fcntl(copy.get(), F_SETFL, flags | O_NONBLOCK) != 0) return -1;
    return copy.release();
}

std::string socket_path() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    // An empty WAYLAND_DISPLAY counts as unset.
    std::string name = display != nullptr && *display != '\0' ? display : "wayland-0";
    // An absolute name is the full path and needs no XDG_RUNTIME_DIR.
    if (name.front() == '/') return name;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return {};
    // A relative name must be a single component, so "../other" cannot lead out of the runtime
    // directory.
    if (name.find('/') != std::string::npos) return {};
    return std::string(runtime) + "/" + name;
}

bool wait_connected(int fd, int cancel_fd) {
    const auto end = std::chrono::steady_clock::now() + kConnectLimit;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return false;
        // The cast rounds down, so the last fraction of a millisecond would become a zero timeout
        // and a busy loop; adding 1 avoids that.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {cancel_fd, POLLIN, 0}};
        const int ready = ::poll(fds, cancel_fd >= 0 ? 2 : 1,
                                 static_cast<int>(std::min<long long>(left, kPollSliceMs)));
        if (ready < 0) {
            // A signal restarts the wait against the same deadline, so it does not extend the
            // limit.
            if (errno == EINTR) continue;
            return false;
        }
        // Cancellation is looked at first and wins even if the connect finished in the same poll.
        if (cancel_fd >= 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0)
            return false;
        if ((fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            // Writable only means the attempt is over. SO_ERROR tells whether it succeeded.
            int error = 0;
            socklen_t length = sizeof error;
            return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        if ((fds[0].revents & POLLNVAL) != 0) return false;
    }
}

}  // namespace

int connect_wayland_socket(int cancel_fd) {
    const char* handed = std::getenv("WAYLAND_SOCKET");
    if (handed != nullptr && *handed != '\0') return take_handed_over_socket(handed);

    const std::string path = socket_path();
    if (path.empty() || path.size() > kMaxSocketPath) return -1;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return -1;
    // Zeroing the address supplies the NUL after the path, which is at most 107 bytes here.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd.release();
    if (errno != EINPROGRESS) return -1;
    return wait_connected(fd.get(), cancel_fd) ? fd.release() : -1;
}

}  // namespace Tesselink::Linux
