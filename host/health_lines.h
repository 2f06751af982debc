#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The health lines of the host's two health roles and the socket routines that
// both the endpoint and its clients use. Lines are bytes ending in LF, one
// request and one reply per connection.
namespace Tesselink::Linux {

enum class HealthRole : std::size_t { candidate = 0, engine_host = 1 };
inline constexpr std::size_t kHealthRoleCount = 2;

inline constexpr std::string_view kCandidateRequestPrefix = "TESSELINK_CANDIDATE_HEALTH_V1 ";
inline constexpr std::string_view kCandidateReplyPrefix = "TESSELINK_CANDIDATE_READY_V1 ";
inline constexpr std::string_view kEngineHostRequestPrefix = "TESSELINK_ENGINE_HOST_HEALTH_V1 ";
inline constexpr std::string_view kEngineHostReplyPrefix = "TESSELINK_ENGINE_HOST_READY_V1 ";
inline constexpr std::string_view kHealthRefusal = "REJECT\n";

// What tells one role from the other: its line prefixes, the environment
// variables that name its endpoint, challenge and runtime id, and the prefix
// of an endpoint name generated when those variables are unset.
struct HealthRoleText {
    std::string_view request_prefix;
    std::string_view reply_prefix;
    const char* endpoint_variable;
    const char* challenge_variable;
    const char* runtime_id_variable;
    std::string_view generated_prefix;
};
[[nodiscard]] const HealthRoleText& health_role_text(HealthRole role);

// One role's identity, UTF-8 bytes each.
struct HealthIdentity {
    std::string endpoint;
    std::string challenge;
    std::string runtime_id;

    // Endpoint and challenge: 1..192 bytes without CR, LF or space; runtime id:
    // 1..192 bytes without CR or LF (spaces allowed).
    [[nodiscard]] bool valid() const;
    friend bool operator==(const HealthIdentity&, const HealthIdentity&) = default;
};
[[nodiscard]] bool valid_health_word(std::string_view text);  // endpoint and challenge rule
[[nodiscard]] bool valid_runtime_id(std::string_view text);

// The role's identity from its three variables; unset ones are empty.
[[nodiscard]] HealthIdentity health_identity_from_environment(HealthRole role);

// 24 hex digits of the SHA-256 of the directory holding the running executable;
// empty when /proc/self/exe cannot be read.
[[nodiscard]] std::string installation_runtime_id();

// Target of /proc/<pid>/exe, empty unless it is 1..4095 bytes.
[[nodiscard]] std::string process_executable_path(pid_t pid);

using HealthClock = std::chrono::steady_clock;

// Polls `fd` for `events` and, when stop_fd >= 0, stop_fd for input, until
// `deadline`. True only when `fd` reported one of the events.
[[nodiscard]] bool wait_socket_ready(int fd, short events, HealthClock::time_point deadline,
                                     int stop_fd);

// Receives until the bytes hold an LF and returns all of them (what followed the
// LF in the same read included); empty on more than 512 bytes, end of stream,
// an error, the deadline or the stop descriptor.
[[nodiscard]] std::string read_health_line(int fd, HealthClock::time_point deadline, int stop_fd);

// Sends every byte without blocking and without SIGPIPE; false on any failure.
[[nodiscard]] bool send_health_line(int fd, std::string_view bytes,
                                    HealthClock::time_point deadline, int stop_fd);

// Connects the non-blocking socket `fd` to `path` before `deadline`: 0, or the
// errno value of the failure (EINVAL for a path over 107 bytes, ETIMEDOUT
// when the deadline passed).
[[nodiscard]] int connect_before(int fd, const std::string& path, HealthClock::time_point deadline);

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
};
// SO_PEERCRED of a connected socket; none when it fails or is not 12 bytes.
[[nodiscard]] std::optional<PeerCredentials> peer_credentials(int fd);

// RFC 4648 section 5 alphabet, no padding.
[[nodiscard]] std::string base64url_encode(std::string_view bytes);

// prefix + first (+ " " + second when second is not empty) + LF.
[[nodiscard]] std::string format_health_line(std::string_view prefix, std::string_view first,
                                             std::string_view second);

}  // namespace Tesselink::Linux
