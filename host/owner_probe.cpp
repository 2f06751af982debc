#include "common/unique_fd.h"
#include "host/health_lines.h"
#include "host/host_lifecycle.h"

#include "common/lock_file.h"
#include "common/runtime_endpoint.h"
#include "common/utf8.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>

namespace Tesselink::Linux::HostLifecycle {
namespace {

constexpr std::string_view kOwnerLockSuffix = ".owner";
constexpr std::size_t kEndpointByteLimit = 192;
constexpr std::size_t kRuntimeIdByteLimit = 192;
constexpr std::int32_t kInspectProbeMs = 2000;
constexpr auto kStaleEndpointConnect = std::chrono::seconds(2);
constexpr auto kTerminateWait = std::chrono::seconds(1);

int unix_stream_socket() {
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

std::optional<std::uint64_t> status_uid(std::int64_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("Uid:")) continue;
        std::size_t at = 4;
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        std::uint64_t value = 0;
        std::size_t digits = 0;
        for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at, ++digits) {
            if (value > (UINT64_MAX - (line[at] - '0')) / 10) return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(line[at] - '0');
        }
        if (digits == 0) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

bool lease_is_still(const std::string& path, const LeaseRead& read) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           info.st_dev == read.device && info.st_ino == read.inode;
}

LeaseInspection verdict(LeaseInspection::State state, LeaseReason reason,
                        const std::optional<LeaseRecord>& record) {
    return {state, reason, record};
}

}  // namespace

LeaseReason LeaseRecord::check(std::uint64_t expected_uid, std::u16string_view executable,
                               std::u16string_view expected_identity) const {
    if (!valid()) return LeaseReason::unusable;
    if (uid != expected_uid) return LeaseReason::other_user;
    if (identity != expected_identity) return LeaseReason::other_identity;
    const std::string recorded = normalized_path(runtime);
    const std::string given = normalized_path(executable);
    if (recorded.empty() || given.empty() || recorded != given) {
        return LeaseReason::other_executable;
    }
    return LeaseReason::ok;
}

LeaseReason LeaseRecord::liveness(std::uint64_t expected_uid) const {
    if (!valid()) return LeaseReason::unusable;
    if (uid != expected_uid) return LeaseReason::other_user;
    if (pid > INT_MAX) return LeaseReason::check_failed;
    if (::kill(static_cast<pid_t>(pid), 0) != 0) {
        if (errno == ESRCH) return LeaseReason::process_gone;
        if (errno != EPERM) return LeaseReason::check_failed;
    }
    const auto running_uid = status_uid(pid);
    if (!running_uid || *running_uid != expected_uid) return LeaseReason::other_user;
    const std::string link = process_executable_path(static_cast<pid_t>(pid));
    if (link.empty()) return LeaseReason::other_executable;
    const std::string running = normalized_path(Storage::decode_utf8_lossy(link, true));
    if (running.empty() || running != normalized_path(runtime)) {
        return LeaseReason::other_executable;
    }
    return LeaseReason::ok;
}

bool LeaseRecord::terminate(int signal) const {
    if (!valid() || pid == ::getpid() || pid > INT_MAX) return false;
    const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
    if (pidfd.get() < 0) return false;
    if (liveness(::geteuid()) != LeaseReason::ok) return false;
    if (::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0) != 0) return false;
    return wait_socket_ready(pidfd.get(), POLLIN, HealthClock::now() + kTerminateWait, -1);
}

std::optional<Id128> parse_engine_host_reply(std::string_view reply,
                                             std::string_view expected_prefix) {
    if (!reply.starts_with(expected_prefix) || reply.size() <= expected_prefix.size() ||
        reply.back() != '\n') {
        return std::nullopt;
    }
    const std::string_view digits =
        reply.substr(expected_prefix.size(), reply.size() - expected_prefix.size() - 1);
    std::u16string units;
    for (const char byte : digits) units.push_back(static_cast<unsigned char>(byte));
    return parse_hex128(units);
}

OwnerProbe probe_owner(const LeaseRecord& record, std::string_view expected_runtime_id,
                       std::int32_t timeout_ms) {
    const OwnerProbe refused;
    if (timeout_ms < 0 || !record.valid()) return refused;
    const std::string endpoint = Storage::encode_utf8(record.endpoint);
    if (endpoint.empty() || endpoint.size() > kEndpointByteLimit ||
        endpoint.find_first_of("\r\n ") != std::string::npos ||
        record.challenge.find(' ') != std::string::npos || expected_runtime_id.empty() ||
        expected_runtime_id.size() > kRuntimeIdByteLimit ||
        expected_runtime_id.find_first_of("\r\n") != std::string_view::npos) {
        return refused;
    }
    const auto path = runtime_endpoint_path(endpoint);
    if (!path) return refused;
    const UniqueFd socket(unix_stream_socket());
    if (socket.get() < 0) return refused;
    const auto deadline = HealthClock::now() + std::chrono::milliseconds(timeout_ms);
    if (connect_before(socket.get(), *path, deadline) != 0) return refused;

    // Only the recorded process may hear the challenge.
    const auto peer = peer_credentials(socket.get());
    if (!peer || peer->uid != record.uid || peer->pid != record.pid) return refused;
    if (!send_health_line(socket.get(),
                          format_health_line(kEngineHostRequestPrefix, record.challenge, {}),
                          deadline, -1)) {
        return refused;
    }
    const std::string reply = read_health_line(socket.get(), deadline, -1);
    const std::string prefix =
        std::string(kEngineHostReplyPrefix) + base64url_encode(expected_runtime_id) + " ";
    const auto generation = parse_engine_host_reply(reply, prefix);
    if (!generation || *generation != record.generation) return refused;
    return {true, *generation};
}

bool Owner::remove_stale(const LeaseRead& read, std::uint64_t uid,
                         std::u16string_view executable) const {
    if (!read.record) return false;
    const LeaseRecord& record = *read.record;
    if (record.check(uid, executable, kHostIdentity) != LeaseReason::ok ||
        record.liveness(uid) != LeaseReason::process_gone) {
        return false;
    }
    LockFile owner_lock;
    if (!owner_lock.try_acquire(lease_path() + std::string(kOwnerLockSuffix))) return false;
    const auto endpoint = runtime_endpoint_path(Storage::encode_utf8(record.endpoint));
    if (!endpoint) return false;
    const UniqueFd socket(unix_stream_socket());
    if (socket.get() < 0) return false;
    const int connected =
        connect_before(socket.get(), *endpoint, HealthClock::now() + kStaleEndpointConnect);
    if (connected != ENOENT && connected != ECONNREFUSED) return false;
    return lease_is_still(lease_path(), read) && ::unlink(lease_path().c_str()) == 0;
}

bool Owner::remove_stale(std::uint64_t uid, std::u16string_view executable) const {
    if (!matches(executable)) return false;
    return remove_stale(read(), uid, executable);
}

LeaseInspection Owner::inspect(std::uint64_t uid, std::u16string_view executable,
                               const std::function<bool()>& accept) const {
    using State = LeaseInspection::State;
    if (!matches(executable)) return verdict(State::keep_away, LeaseReason::other_executable, {});
    const LeaseRead read = this->read();
    if (read.status == LeaseRead::Status::missing) {
        // Free only when no owner holds the lock and the file is still missing under it.
        LockFile owner_lock;
        if (!owner_lock.try_acquire(lease_path() + std::string(kOwnerLockSuffix))) {
            return verdict(State::keep_away, LeaseReason::no_lease, {});
        }
        const bool still_missing = this->read().status == LeaseRead::Status::missing;
        owner_lock.release();
        return verdict(still_missing ? State::free : State::keep_away, LeaseReason::no_lease, {});
    }
    if (read.status != LeaseRead::Status::valid) {
        return verdict(State::keep_away, LeaseReason::unusable, {});
    }
    const LeaseRecord& record = *read.record;
    if (!lease_is_still(lease_path(), read)) {
        return verdict(State::keep_away, LeaseReason::unusable, record);
    }
    const LeaseReason matched = record.check(uid, executable, kHostIdentity);
    if (matched != LeaseReason::ok) return verdict(State::keep_away, matched, record);
    const LeaseReason alive = record.liveness(uid);
    if (alive == LeaseReason::process_gone) {
        const bool removed = remove_stale(read, uid, executable);
        return verdict(removed ? State::free : State::keep_away, alive, record);
    }
    if (alive != LeaseReason::ok) return verdict(State::keep_away, alive, record);
    const OwnerProbe probe = probe_owner(record, runtime_id_for(executable), kInspectProbeMs);
    if (!probe.answered || !accept || !accept()) {
        return verdict(State::keep_away, LeaseReason::unhealthy, record);
    }
    return verdict(State::accepted, LeaseReason::ok, record);
}

}  // namespace Tesselink::Linux::HostLifecycle
