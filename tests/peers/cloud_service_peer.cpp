/*
 * Serves HTTP on a loopback port: an acceptor thread gives each connection a thread, which reads
 * one request, records it, waits for release when holding, answers and closes. The request list
 * and counters sit behind one mutex, and a condition variable wakes the waiting callers when they
 * change. Two eventfds carry stop and release; they are written but never read, so once signalled
 * they stay readable and wake every thread that polls them. ClosedPort stands apart and only keeps
 * a port bound.
 */
#include "tests/peers/cloud_service_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace Tesselink::Peers {
namespace {

// Head and body together, 1048576 bytes. A longer request is dropped without being recorded or
// answered.
constexpr std::size_t kMaxRequestBytes = 1 << 20;

// Changes ASCII letters only, whatever the locale, so that "Content-Length" in any case is found
// under one key.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    const auto end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// Parses a whole request once its head and Content-Length body are in `bytes`.
std::optional<CloudServicePeer::Request> parse_request(const std::string& bytes) {
    // Called after each receive with everything read so far; no result means that more bytes are
    // needed.
    const auto head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string::npos) return std::nullopt;
    CloudServicePeer::Request request;
    std::size_t at = bytes.find("\r\n");
    request.request_line = bytes.substr(0, at);
    at += 2;
    // The last header's line end is the first half of the blank-line marker, hence the 2. For "GET
    // / HTTP/1.1" without headers head_end is 14 and at is already 16, so the loop is skipped.
    while (at < head_end + 2) {
        const auto line_end = bytes.find("\r\n", at);
        const std::string line = bytes.substr(at, line_end - at);
        at = line_end + 2;
        // The first colon splits, so a port in a Host value stays in it. A repeated header keeps
        // its last value.
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        request.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
    }
    std::size_t length = 0;
    if (const auto found = request.headers.find("content-length"); found != request.headers.end()) {
        length = std::stoul(found->second);
    }
    // The 4 is the marker itself: a head of 50 bytes with a body of 10 is complete at 64. Without
    // a Content-Length the body is empty.
    if (bytes.size() < head_end + 4 + length) return std::nullopt;
    request.body = bytes.substr(head_end + 4, length);
    return request;
}

// send may take only part of the bytes, so it goes on from sent. MSG_NOSIGNAL turns a closed
// client into an error instead of a SIGPIPE, which would end the test process. On an error the
// rest is dropped.
void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

// The threads use this through plain pointers, which holds because the destructor joins them
// first. Options, descriptors and port are set before the acceptor starts and then only read; the
// mutex guards the request and connection lists and the two counters.
struct CloudServicePeer::State {
    Options options;
    int listen_fd = -1;
    int stop_fd = -1;     // readable once the peer shuts down
    int release_fd = -1;  // readable once release() was called
    std::uint16_t port = 0;
    std::thread acceptor;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Request> requests;
    std::vector<std::thread> connections;
    int handling = 0;
    int max_handling = 0;

    // Owns fd and closes it on both ways out. One connection carries one request.
    void serve(int fd) {
        std::string bytes;
        std::optional<Request> request;
        char buffer[4096];
        while (!request) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents != 0) break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
            if (bytes.size() > kMaxRequestBytes) break;
            request = parse_request(bytes);
        }
        if (!request) {
            ::close(fd);
            return;
        }
        {
            // Recorded and counted under one lock, so that a caller who has seen the request
            // cannot find wait_idle true before its handling is over.
            std::lock_guard lock(mutex);
            requests.push_back(*request);
            ++handling;
            max_handling = std::max(max_handling, handling);
        }
        changed.notify_all();

        bool answer = true;
        if (options.hold) {
            // Held until released, shut down, or the client gives up and closes.
            for (;;) {
                pollfd fds[3] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}, {release_fd, POLLIN, 0}};
                if (::poll(fds, 3, -1) < 0) {
                    if (errno == EINTR) continue;
                    answer = false;
                    break;
                }
                // Checked before release, so that shutting down wins when both are signalled.
                if (fds[1].revents != 0) {
                    answer = false;
                    break;
                }
                if (fds[2].revents != 0) break;
                if (fds[0].revents != 0) {
                    // The byte is consumed, since one left in the socket would make every poll
                    // return at once.
                    char probe;
                    // Bytes after the request mean nothing; only the end matters.
                    const ssize_t n = ::recv(fd, &probe, 1, 0);
                    if (n <= 0) {
                        answer = false;
                        break;
                    }
                }
            }
        }
        // Done before the answer goes out, so that the client, which asks again
        // only once it has the answer, can never be counted twice.
        {
            std::lock_guard lock(mutex);
            --handling;
        }
        changed.notify_all();
        if (answer) {
            // Called without the lock on this connection's thread, so a responder can run several
            // times at once and must allow for that.
            const std::string reply = options.respond ? options.respond(*request)
                                                      : ok_answer(R"({"status":0,"phrases":[]})");
            send_all(fd, reply);
            ::shutdown(fd, SHUT_WR);
            // Wait for the client to close so that it reads the whole answer.
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
            // Input is drained as well: closing a socket with unread bytes can reset the
            // connection and lose an answer still on its way.
            while (::poll(fds, 2, -1) > 0 && fds[1].revents == 0) {
                if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
            }
        }
        ::close(fd);
    }

    void accept_loop() {
        for (;;) {
            pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // The list is shared with the destructor. A finished thread stays in it until joined
            // there.
            std::lock_guard lock(mutex);
            connections.emplace_back([this, fd] { serve(fd); });
        }
    }
};

CloudServicePeer::CloudServicePeer(Options options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    state_->stop_fd = ::eventfd(0, EFD_CLOEXEC);
    state_->release_fd = ::eventfd(0, EFD_CLOEXEC);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port lets the kernel choose a free one, which getsockname then reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // On failure listen_fd stays -1, which started() reports, and no thread is running.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) ::close(fd);
        return;
    }
    state_->listen_fd = fd;
    state_->port = ntohs(address.sin_port);
    state_->acceptor = std::thread([state = state_.get()] { state->accept_loop(); });
}

// The order matters: stop is signalled, then the acceptor is joined so that the connection list
// can no longer grow, then the connections, and last the descriptors they poll are closed.
CloudServicePeer::~CloudServicePeer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(state_->stop_fd, &one, sizeof one);
    if (state_->acceptor.joinable()) state_->acceptor.join();
    // Joined outside the lock, because serve takes the same mutex before it can finish.
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(state_->mutex);
        connections.swap(state_->connections);
    }
    for (auto& connection : connections) connection.join();
    if (state_->listen_fd >= 0) ::close(state_->listen_fd);
    ::close(state_->stop_fd);
    ::close(state_->release_fd);
}

bool CloudServicePeer::started() const {
    return state_->listen_fd >= 0;
}

std::uint16_t CloudServicePeer::port() const {
    return state_->port;
}

std::string CloudServicePeer::url() const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + "/pinyin_cloud";
}

// Lasting: a second call changes nothing, and there is no way back to holding.
void CloudServicePeer::release() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(state_->release_fd, &one, sizeof one);
}

std::vector<CloudServicePeer::Request> CloudServicePeer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

// Requests are never removed, so count is the total since the start: after two seen, the next one
// is waited for with 3.
bool CloudServicePeer::wait_for_requests(std::size_t count,
                                         std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout,
                                    [&] { return state_->requests.size() >= count; });
}

// Also true before the first request has arrived, so wait for that request first.
bool CloudServicePeer::wait_idle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->handling == 0; });
}

int CloudServicePeer::max_concurrent() const {
    std::lock_guard lock(state_->mutex);
    return state_->max_handling;
}

// The length counts bytes, not characters: the default JSON gives 25.
std::string CloudServicePeer::ok_answer(const std::string& json) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(json.size()) + "\r\nConnection: close\r\n\r\n" + json;
}

// Connecting to a bound port that does not listen is refused. If a step fails, port_ stays 0.
ClosedPort::ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port_ = ntohs(address.sin_port);
    }
}

ClosedPort::~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace Tesselink::Peers
