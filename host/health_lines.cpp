#include "host/health_lines.h"

#include "common/base64.h"
#include "common/sha256.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace Tesselink::Linux {
namespace {

constexpr std::size_t kWordLimit = 192;
constexpr std::size_t kLineLimit = 512;
constexpr std::size_t kSocketPathLimit = sizeof(sockaddr_un{}.sun_path) - 1;
constexpr std::size_t kRuntimeIdDigits = 24;

const HealthRoleText kRoles[kHealthRoleCount] = {
    {kCandidateRequestPrefix, kCandidateReplyPrefix, "TESSELINK_CANDIDATE_HEALTH_ENDPOINT",
     "TESSELINK_CANDIDATE_HEALTH_CHALLENGE", "TESSELINK_CANDIDATE_RUNTIME_ID", "tesselink_ch_"},
    {kEngineHostRequestPrefix, kEngineHostReplyPrefix, "TESSELINK_ENGINE_HOST_HEALTH_ENDPOINT",
     "TESSELINK_ENGINE_HOST_HEALTH_CHALLENGE", "TESSELINK_ENGINE_HOST_RUNTIME_ID", "tesselink_eh_"},
};

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// Whole milliseconds until the deadline plus one, so a poll never wakes just
// before it; none once the deadline passed a millisecond or more ago.
std::optional<int> poll_timeout(HealthClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - HealthClock::now())
            .count();
    if (left <= -1) return std::nullopt;
    return static_cast<int>(std::min<long long>(left + 1, INT_MAX));
}

}  // namespace

const HealthRoleText& health_role_text(HealthRole role) {
    return kRoles[static_cast<std::size_t>(role)];
}

bool valid_health_word(std::string_view text) {
    return !text.empty() && text.size() <= kWordLimit &&
           text.find_first_of("\r\n ") == std::string_view::npos;
}

bool valid_runtime_id(std::string_view text) {
    return !text.empty() && text.size() <= kWordLimit &&
           text.find_first_of("\r\n") == std::string_view::npos;
}

bool HealthIdentity::valid() const {
    return valid_health_word(endpoint) && valid_health_word(challenge) &&
           valid_runtime_id(runtime_id);
}

HealthIdentity health_identity_from_environment(HealthRole role) {
    const HealthRoleText& text = health_role_text(role);
    return {environment(text.endpoint_variable), environment(text.challenge_variable),
            environment(text.runtime_id_variable)};
}

std::string process_executable_path(pid_t pid) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buffer[4096];
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length < 1 || length > static_cast<ssize_t>(sizeof buffer) - 1) return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::string installation_runtime_id() {
    const std::string executable = process_executable_path(::getpid());
    if (executable.empty()) return {};
    const std::size_t slash = executable.rfind('/');
    std::string directory;
    if (slash == std::string::npos) {
        directory = ".";
    } else {
        directory = executable.substr(0, slash == 0 ? 1 : slash);
    }
    return sha256_hex(directory).substr(0, kRuntimeIdDigits);
}

bool wait_socket_ready(int fd, short events, HealthClock::time_point deadline, int stop_fd) {
    for (;;) {
        const auto timeout = poll_timeout(deadline);
        if (!timeout) return false;
        pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
        const int result = ::poll(fds, stop_fd >= 0 ? 2 : 1, *timeout);
        if (result < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (result == 0) return false;
        if (stop_fd >= 0 && fds[1].revents != 0) return false;
        return (fds[0].revents & events) != 0;
    }
}

std::string read_health_line(int fd, HealthClock::time_point deadline, int stop_fd) {
    char buffer[kLineLimit + 1];
    std::size_t received = 0;
    for (;;) {
        const ssize_t got = ::recv(fd, buffer + received, sizeof buffer - received, MSG_DONTWAIT);
        if (got > 0) {
            received += static_cast<std::size_t>(got);
            if (received > kLineLimit) return {};
            if (std::memchr(buffer, '\n', received) != nullptr)
                return std::string(buffer, received);
            continue;
        }
        if (got == 0) return {};
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return {};
        if (!wait_socket_ready(fd, POLLIN, deadline, stop_fd)) return {};
    }
}

bool send_health_line(int fd, std::string_view bytes, HealthClock::time_point deadline,
                      int stop_fd) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!wait_socket_ready(fd, POLLOUT, deadline, stop_fd)) return false;
    }
    return true;
}

int connect_before(int fd, const std::string& path, HealthClock::time_point deadline) {
    if (path.size() > kSocketPathLimit) return EINVAL;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    if (errno != EINPROGRESS) return errno;
    if (!wait_socket_ready(fd, POLLOUT, deadline, -1)) return ETIMEDOUT;
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return errno;
    return pending;
}

std::optional<PeerCredentials> peer_credentials(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        return std::nullopt;
    }
    return PeerCredentials{credentials.pid, credentials.uid};
}

std::string base64url_encode(std::string_view bytes) {
    std::string text = base64_encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
}

std::string format_health_line(std::string_view prefix, std::string_view first,
                               std::string_view second) {
    std::string line;
    line.reserve(prefix.size() + first.size() + second.size() + 2);
    line += prefix;
    line += first;
    if (!second.empty()) {
        line += ' ';
        line += second;
    }
    line += '\n';
    return line;
}

}  // namespace Tesselink::Linux
