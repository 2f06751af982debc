// service_peer --runtime-dir DIR [--mode normal|never-accept|close-unread|stall]
//              [--stall-ms N] [--record FILE]
// A double of the maker's service program. Listens (mode 0600) on the endpoint
// "tesselink_service" of the runtime directory DIR, reads each connection to the end
// of its stream as one message and records it (tests/peers/service_peer_record.h)
// to FILE or standard output; writes "ready PATH" on standard output once
// listening. It never writes to a connection. The modes:
//   normal        accept and read every connection
//   never-accept  listen with a backlog of 0, one connection of its own left
//                 unaccepted, so every other connect finds the backlog full
//   close-unread  accept and close at once without reading
//   stall         accept, read nothing for --stall-ms, then read and record
// Runs until SIGTERM, or until its parent dies.

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/runtime_endpoint.h"
#include "common/service_line.h"
#include "common/unique_fd.h"
#include "tests/peers/service_peer_record.h"

namespace {

using Clock = std::chrono::steady_clock;
using Tesselink::Linux::UniqueFd;

enum class Mode { normal, never_accept, close_unread, stall };

struct Connection {
    UniqueFd fd;
    Clock::time_point read_from;  // nothing is read before this
    std::string bytes;
};

void fail(std::string_view what) {
    std::string line = "service_peer: ";
    line += what;
    line += '\n';
    (void)!::write(2, line.data(), line.size());
    std::exit(2);
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::exit(3);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

extern "C" void end_on_signal(int) {
    ::_exit(0);
}

int listen_on(const std::string& path, int backlog) {
    if (!Tesselink::Linux::remove_stale_socket(path)) fail("the socket path is taken");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) fail("cannot make the socket");
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, backlog) != 0)
        fail("cannot listen");
    return fd;
}

// Reads what is there; true once the stream ended.
bool read_some(Connection& connection) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(connection.fd.get(), buffer, sizeof buffer);
        if (got > 0) {
            connection.bytes.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        return true;  // end of stream, or a reset that ends it as well
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string runtime_dir;
    std::string record_path;
    Mode mode = Mode::normal;
    int stall_ms = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--runtime-dir" && has_value) {
            runtime_dir = argv[++i];
        } else if (arg == "--record" && has_value) {
            record_path = argv[++i];
        } else if (arg == "--stall-ms" && has_value) {
            const std::string_view value = argv[++i];
            if (std::from_chars(value.data(), value.data() + value.size(), stall_ms).ptr !=
                value.data() + value.size())
                fail("bad --stall-ms");
        } else if (arg == "--mode" && has_value) {
            const std::string_view value = argv[++i];
            if (value == "normal") {
                mode = Mode::normal;
            } else if (value == "never-accept") {
                mode = Mode::never_accept;
            } else if (value == "close-unread") {
                mode = Mode::close_unread;
            } else if (value == "stall") {
                mode = Mode::stall;
            } else {
                fail("unknown mode");
            }
        } else {
            fail("unknown argument");
        }
    }
    if (runtime_dir.empty()) fail("--runtime-dir is required");

    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::signal(SIGTERM, end_on_signal);
    std::signal(SIGINT, end_on_signal);
    std::signal(SIGPIPE, SIG_IGN);

    ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    const auto path = Tesselink::Linux::runtime_endpoint_path(Tesselink::Linux::kServiceEndpoint);
    if (!path) fail("the runtime directory is not usable");

    int record_fd = 1;
    if (!record_path.empty()) {
        record_fd = ::open(record_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (record_fd < 0) fail("cannot open the record file");
    }

    const UniqueFd listener(listen_on(*path, mode == Mode::never_accept ? 0 : 64));
    UniqueFd held;
    if (mode == Mode::never_accept) {
        // With a backlog of 0 the kernel queues one connection; this one fills it.
        held.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path->data(), path->size());
        if (::connect(held.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            fail("cannot fill the backlog");
    }
    write_all(1, std::string(Tesselink::Peers::ServicePeerRecord::kReady) + *path + "\n");

    std::vector<Connection> connections;
    for (;;) {
        std::vector<pollfd> entries;
        const bool accepting = mode != Mode::never_accept;
        entries.push_back({listener.get(), static_cast<short>(accepting ? POLLIN : 0), 0});
        const auto now = Clock::now();
        int timeout = -1;
        for (const auto& connection : connections) {
            const bool due = connection.read_from <= now;
            // A stalled connection is left out of the poll, so its hang-up cannot spin.
            entries.push_back({due ? connection.fd.get() : -1, POLLIN, 0});
            if (!due) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(connection.read_from - now)
                        .count();
                if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
            }
        }
        if (::poll(entries.data(), entries.size(), timeout) < 0 && errno != EINTR)
            fail("poll failed");

        // In accept order, so that messages ending together are recorded as sent.
        std::vector<Connection> open;
        for (std::size_t i = 0; i < connections.size(); ++i) {
            auto& connection = connections[i];
            const bool ready = connection.read_from <= Clock::now() &&
                               (entries[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
            if (ready && read_some(connection)) {
                write_all(record_fd, Tesselink::Peers::ServicePeerRecord::message_record(
                                         now_ns(), connection.bytes));
                continue;
            }
            open.push_back(std::move(connection));
        }
        connections = std::move(open);
        if (accepting && (entries[0].revents & POLLIN) != 0) {
            for (;;) {
                UniqueFd accepted(
                    ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (!accepted.valid()) break;
                if (mode == Mode::close_unread) continue;  // closed unread right here
                const auto read_from =
                    Clock::now() + std::chrono::milliseconds(mode == Mode::stall ? stall_ms : 0);
                connections.push_back(Connection{std::move(accepted), read_from, {}});
            }
        }
    }
}
