/*
 * Exchanges JSON lines over a non-blocking Unix stream socket: send_request opens the connection
 * and writes the request, then read_line takes replies from the same descriptor. Both try the
 * socket call first and turn to wait_ready only when it would block, so the deadline is looked at
 * only there. The caller's LineBuffer carries bytes past the returned line over to the next
 * read_line call, so it must stay with its connection.
 */
#include "dictionary/daily_phrase_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Tesselink::Linux::DailyPhraseIpc {
namespace {

// Anything shorter would convert to a poll timeout of 0 ms, which tests the descriptors without
// waiting.
constexpr std::chrono::nanoseconds kLeastWait{1'000'000};
constexpr std::chrono::nanoseconds kLongestSlice{5'000'999'999};
constexpr int kSliceMs = 5000;
// Consumed bytes are dropped from the front of the buffer once they are this many
// and more than half of it, which keeps a run of short lines linear.
constexpr std::size_t kCompactBytes = 65536;

// The line is copied out before the buffer is trimmed. With 100000 bytes held and begin at 70000,
// the front is erased and 30000 remain; with begin at 40000 nothing moves.
std::optional<std::string> take_line(LineBuffer& buffer, std::size_t line_feed) {
    std::string line = buffer.bytes.substr(buffer.begin, line_feed - buffer.begin);
    buffer.begin = line_feed + 1;
    if (buffer.begin == buffer.bytes.size()) {
        buffer.bytes.clear();
        buffer.begin = 0;
    } else if (buffer.begin >= kCompactBytes && buffer.begin > buffer.bytes.size() / 2) {
        buffer.bytes.erase(0, buffer.begin);
        buffer.begin = 0;
    }
    // Bytes after the returned line have not been searched yet, so the search restarts at the
    // first unread one.
    buffer.scanned = buffer.begin;
    return line;
}

}  // namespace

bool wait_ready(const Cancel& cancel, int socket, short events,
                std::optional<Clock::time_point> deadline) {
    for (;;) {
        // A stop set just after this test still ends the wait, because the eventfd is in the poll
        // set.
        if (cancel.stopped()) return false;
        int timeout_ms = -1;
        if (deadline) {
            const auto left = *deadline - Clock::now();
            if (left < kLeastWait) return false;
            timeout_ms =
                left > kLongestSlice
                    ? kSliceMs
                    : static_cast<int>(
                          std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
        }
        pollfd fds[2] = {{cancel.event_fd, POLLIN, 0}, {socket, events, 0}};
        const nfds_t count = socket >= 0 ? 2 : 1;
        const int ready = ::poll(fds, count, timeout_ms);
        if (ready < 0) {
            // The time left is worked out again from the deadline, so signals do not lengthen the
            // wait.
            if (errno == EINTR) continue;
            return false;
        }
        if (ready == 0) return false;
        // Tested before the socket, so cancelling wins when both are ready.
        if (fds[0].revents != 0) return false;
        // Errors and hang-ups count as ready too; the caller's next socket call then reports them.
        if (count == 2 && fds[1].revents != 0) return true;
    }
}

bool send_request(const Cancel& cancel, std::string_view path, nlohmann::json request,
                  Clock::time_point deadline, UniqueFd& socket) {
    if (!request.is_object()) request = nlohmann::json::object();
    // Set last, so it replaces a "version" the caller supplied.
    request["version"] = 1;
    std::string line = request.dump();
    // A compact dump escapes line feeds inside strings, so this is the only one in the line and
    // marks its end.
    line.push_back('\n');
    if (line.size() > kMaxRequestBytes || path.empty() || path.size() > kMaxSocketPath)
        return false;

    socket.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // The view need not be terminated. The limit of 107 leaves room in the 108 bytes of sun_path
    // for this NUL.
    address.sun_path[path.size()] = '\0';
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) return false;
        if (!wait_ready(cancel, socket.get(), POLLOUT, deadline)) return false;
        // Writability only says that the attempt is over; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return false;
    }

    // This has to come before the first send, so that the request does not reach a process of
    // another user.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != ::geteuid())
        return false;

    std::size_t sent = 0;
    while (sent < line.size() && !cancel.stopped()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could
        // end the process.
        const ssize_t n =
            ::send(socket.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return false;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_ready(cancel, socket.get(), POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return !cancel.stopped();
}

std::optional<std::string> read_line(const Cancel& cancel, int socket, LineBuffer& buffer,
                                     std::optional<Clock::time_point> deadline) {
    char chunk[kReceiveBytes];
    while (!cancel.stopped()) {
        // With "abc" searched and "de" plus a line feed arriving next, the search resumes at index
        // 3, finds the end at 5 and returns "abcde". Lines already buffered are returned without
        // touching the socket.
        const std::size_t from = std::max(buffer.begin, buffer.scanned);
        if (const auto at = buffer.bytes.find('\n', from); at != std::string::npos)
            return take_line(buffer, at);
        buffer.scanned = buffer.bytes.size();

        const ssize_t n = ::recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            // Tested before the append, so the buffer does not grow past the limit.
            if (buffer.unread() + static_cast<std::size_t>(n) > kMaxUnreadBytes)
                return std::nullopt;
            buffer.bytes.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0) {
            // A last line without its line feed is not returned.
            return std::nullopt;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_ready(cancel, socket, POLLIN, deadline)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace Tesselink::Linux::DailyPhraseIpc
