#include "host/health_check_ready.h"

#include "common/runtime_endpoint.h"
#include "host/health_lines.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Tesselink::Linux {
namespace {

constexpr std::size_t kSocketPathLimit = sizeof(sockaddr_un{}.sun_path) - 1;
constexpr auto kCheckDeadline = std::chrono::seconds(2);

int code(HealthCheckExit exit) {
    return static_cast<int>(exit);
}

int ask(int fd, const std::string& path, const HealthIdentity& identity) {
    const auto deadline = HealthClock::now() + kCheckDeadline;
    if (connect_before(fd, path, deadline) != 0) return code(HealthCheckExit::not_ready);
    const auto peer = peer_credentials(fd);
    if (!peer || peer->uid != ::geteuid()) return code(HealthCheckExit::not_ready);
    // The same executable: a host of another installation must not answer for ours.
    const std::string theirs = process_executable_path(peer->pid);
    const std::string ours = process_executable_path(::getpid());
    if (theirs.empty() || theirs != ours) return code(HealthCheckExit::not_ready);
    const std::string request = format_health_line(kCandidateRequestPrefix, identity.challenge, {});
    if (!send_health_line(fd, request, deadline, -1)) return code(HealthCheckExit::not_ready);
    const std::string expected =
        format_health_line(kCandidateReplyPrefix, base64url_encode(identity.runtime_id), {});
    return read_health_line(fd, deadline, -1) == expected ? code(HealthCheckExit::ready)
                                                          : code(HealthCheckExit::not_ready);
}

}  // namespace

int health_check_ready() {
    try {
        const HealthIdentity identity = health_identity_from_environment(HealthRole::candidate);
        if (!valid_health_word(identity.endpoint) || !valid_health_word(identity.challenge) ||
            !valid_runtime_id(identity.runtime_id)) {
            return code(HealthCheckExit::bad_variables);
        }
        if (identity.runtime_id != installation_runtime_id()) {
            return code(HealthCheckExit::other_installation);
        }
        const auto path = runtime_endpoint_path(identity.endpoint);
        if (!path || path->size() > kSocketPathLimit) return code(HealthCheckExit::not_ready);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return code(HealthCheckExit::not_ready);
        const int result = ask(fd, *path, identity);
        ::close(fd);
        return result;
    } catch (const std::exception&) {
        return code(HealthCheckExit::not_ready);
    }
}

}  // namespace Tesselink::Linux
