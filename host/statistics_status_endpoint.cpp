/*
 * Publishes a one-line JSON status on a Unix stream socket whose path is derived from a directory.
 * Opening takes a lease, clears a leftover socket, then binds and listens; serving hands the line
 * to waiting peers and closes each connection without reading from it. A failed step raises no
 * error but leaves the endpoint not listening, which turns serving into a no-op.
 */
#include "host/statistics_status_endpoint.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "common/file_capture.h"
#include "common/lock_file.h"
#include "common/runtime_endpoint.h"
#include "common/sha256.h"

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kEndpointPrefix = "tesselink-stats-";
constexpr std::size_t kEndpointDigits = 40;
constexpr std::string_view kLeaseSuffix = ".lease";
// Paths of 108 bytes or more are refused, so the longest accepted, 107, still leaves a terminating
// null in sun_path.
constexpr std::size_t kSocketPathLimit = 108;
constexpr int kBacklog = 8;
constexpr int kConnectionsPerServe = 8;

}  // namespace

std::string statistics_endpoint_name(const std::filesystem::path& directory) {
    // Normalization is purely textual: "/a/./b" and "/a/b" give the same name, but symbolic links
    // are not resolved.
    const std::string normal = directory.lexically_normal().string();
    return std::string(kEndpointPrefix) + sha256_hex(normal).substr(0, kEndpointDigits);
}

std::string statistics_status_line(std::int64_t last_accepted, bool writer_failed) {
    const nlohmann::json status = {
        {"last_accepted", last_accepted}, {"version", 1}, {"writer_failed", writer_failed}};
    return status.dump() + "\n";
}

struct StatisticsStatusEndpoint::Impl {
    LockFile lease;
    std::string socket_path;
    FileCapture::Stamp socket_stamp;
    // Can be valid while listening is false, when chmod or listen failed after the bind; the
    // destructor therefore goes by this field.
    int fd = -1;
    bool listening = false;
};

StatisticsStatusEndpoint::StatisticsStatusEndpoint() : impl_(std::make_unique<Impl>()) {}

StatisticsStatusEndpoint::~StatisticsStatusEndpoint() {
    if (impl_->fd >= 0) {
        ::close(impl_->fd);
        const FileCapture::Stamp now = FileCapture::stamp_of(impl_->socket_path);
        // Another host may have put its own socket here since; that one stays.
        if (now.exists && now.device == impl_->socket_stamp.device &&
            now.inode == impl_->socket_stamp.inode) {
            ::unlink(impl_->socket_path.c_str());
        }
    }
    // Released last, so that the next holder of the lease does not meet this socket halfway
    // through its removal.
    impl_->lease.release();
}

void StatisticsStatusEndpoint::open(const std::filesystem::path& directory) {
    const std::optional<std::string> path =
        runtime_endpoint_path(statistics_endpoint_name(directory));
    if (!path || path->size() >= kSocketPathLimit) return;
    // The lease comes before the cleanup, so only its holder removes a socket at this path.
    if (!impl_->lease.try_acquire(*path + std::string(kLeaseSuffix))) return;
    if (!remove_stale_socket(*path)) return;

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path->data(), path->size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    // Recorded only after a successful bind, so the destructor has nothing to unlink if an earlier
    // step failed.
    impl_->socket_path = *path;
    impl_->socket_stamp = FileCapture::stamp_of(*path);
    impl_->fd = fd;
    // The mode is narrowed before listen, since no peer can connect until then.
    if (::chmod(path->c_str(), 0600) == 0 && ::listen(fd, kBacklog) == 0) {
        impl_->listening = true;
    }
}

void StatisticsStatusEndpoint::serve(const std::string& line) {
    if (!impl_->listening) return;
    // Bounds the work of one call; further peers stay in the backlog for the next.
    for (int i = 0; i < kConnectionsPerServe; ++i) {
        const int connection = ::accept4(impl_->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection < 0) return;
        // A peer that does not read in time misses the line; the worker never waits.
        (void)::send(connection, line.data(), line.size(), MSG_NOSIGNAL);
        ::close(connection);
    }
}

bool StatisticsStatusEndpoint::listening() const {
    return impl_->listening;
}

int StatisticsStatusEndpoint::descriptor() const {
    return impl_->listening ? impl_->fd : -1;
}

const std::string& StatisticsStatusEndpoint::socket_path() const {
    return impl_->socket_path;
}

}  // namespace Tesselink::Linux
