#include "host/native_host_health.h"

#include "common/ini_codec.h"
#include "common/lock_file.h"
#include "common/number_text.h"
#include "common/runtime_endpoint.h"
#include "common/thread_signal_stack.h"
#include "host/host_lifecycle.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace Tesselink::Linux {
namespace {

constexpr std::size_t kSocketPathLimit = sizeof(sockaddr_un{}.sun_path) - 1;
constexpr std::string_view kEndpointLeaseSuffix = ".lease";
constexpr std::size_t kGeneratedNameDigits = 20;
constexpr int kListenBacklog = 16;
constexpr auto kRequestDeadline = std::chrono::seconds(1);

struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;

    [[nodiscard]] bool still_at(const std::string& path) const {
        struct stat info {};
        return known && ::lstat(path.c_str(), &info) == 0 && info.st_dev == device &&
               info.st_ino == inode;
    }
    static FileIdentity of(const std::string& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return {};
        return {true, info.st_dev, info.st_ino};
    }
};

struct Endpoint {
    int fd = -1;
    std::string path;
    FileIdentity socket_identity;
    LockFile lease;
};

// 16 random bytes as a version-4 UUID in 32 hex digits; empty when getrandom fails.
std::string random_uuid_text() {
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return {};
        }
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::u16string decimal_line(std::uint64_t id) {
    std::u16string line(kHealthConfirmPrefix);
    for (const char digit : std::to_string(id)) line += static_cast<char16_t>(digit);
    return line;
}

}  // namespace

// What the serving threads share with the loop thread.
struct HealthState {
    // Fixed before the threads start.
    Id128 generation;
    NativeHostHealth::Ports ports;
    std::array<HealthIdentity, kHealthRoleCount> identities;
    int stop_fd = -1;

    // Guarded by mutex.
    std::mutex mutex;
    std::condition_variable condition;
    bool stopping = false;
    bool ready = false;  // the last lease publication succeeded
    std::uint64_t confirm_counter = 0;
    std::set<std::uint64_t> pending;
    std::set<std::uint64_t> confirmed;

    // Serving thread: posts a confirmation for one request and waits until the
    // loop handled it, the deadline passed or the endpoint stops.
    bool await_confirmation(HealthClock::time_point deadline) {
        std::uint64_t id = 0;
        {
            std::lock_guard lock(mutex);
            if (!ready || stopping) return false;
            id = ++confirm_counter;
            pending.insert(id);
        }
        const bool posted = ports.post_line(decimal_line(id));
        std::unique_lock lock(mutex);
        if (posted && !stopping) {
            condition.wait_until(lock, deadline,
                                 [&] { return stopping || confirmed.count(id) != 0; });
        }
        pending.erase(id);
        return confirmed.erase(id) == 1 && posted && !stopping;
    }

    void serve(HealthRole role, int listen_fd) {
        const HealthRoleText& text = health_role_text(role);
        const HealthIdentity& identity = identities[static_cast<std::size_t>(role)];
        const std::string request = format_health_line(text.request_prefix, identity.challenge, {});
        const std::string reply =
            role == HealthRole::candidate
                ? format_health_line(text.reply_prefix, base64url_encode(identity.runtime_id), {})
                : format_health_line(text.reply_prefix, base64url_encode(identity.runtime_id),
                                     format_hex128(generation));
        for (;;) {
            pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0 || (fds[0].revents & POLLIN) == 0) return;
            const int connection =
                ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (connection < 0) continue;
            const auto deadline = HealthClock::now() + kRequestDeadline;
            bool answer = false;
            const auto peer = peer_credentials(connection);
            if (peer && peer->uid == ::geteuid() &&
                read_health_line(connection, deadline, stop_fd) == request) {
                answer = await_confirmation(deadline);
            }
            (void)send_health_line(connection, answer ? reply : kHealthRefusal, deadline, stop_fd);
            ::close(connection);
        }
    }
};

struct NativeHostHealth::Impl {
    std::shared_ptr<HealthState> state = std::make_shared<HealthState>();
    std::shared_ptr<HostLifecycle::Owner> owner;
    std::array<Endpoint, kHealthRoleCount> endpoints;
    std::array<std::thread, kHealthRoleCount> threads;
    std::string lease_path;
    FileIdentity lease_identity;
    bool identities_set = false;

    bool choose_identities();
    bool bind(Endpoint& endpoint, const std::string& name);
    bool publish_lease();
};

bool NativeHostHealth::Impl::choose_identities() {
    std::array<HealthIdentity, kHealthRoleCount> chosen = {
        health_identity_from_environment(HealthRole::candidate),
        health_identity_from_environment(HealthRole::engine_host)};
    const std::string installation = installation_runtime_id();
    if (chosen[0].endpoint.empty()) {
        const HealthIdentity empty;
        if (chosen[0] != empty || chosen[1] != empty) return false;
        for (std::size_t role = 0; role < kHealthRoleCount; ++role) {
            const std::string name = random_uuid_text();
            if (name.empty()) return false;
            chosen[role].endpoint =
                std::string(health_role_text(static_cast<HealthRole>(role)).generated_prefix) +
                name.substr(0, kGeneratedNameDigits);
            chosen[role].challenge = random_uuid_text();
            chosen[role].runtime_id = installation;
        }
    }
    if (installation.empty()) return false;
    for (const HealthIdentity& identity : chosen) {
        if (!identity.valid() || identity.runtime_id != installation) return false;
    }
    if (chosen[0].endpoint == chosen[1].endpoint) return false;
    state->identities = chosen;
    identities_set = true;
    return true;
}

bool NativeHostHealth::Impl::bind(Endpoint& endpoint, const std::string& name) {
    const auto path = runtime_endpoint_path(name);
    if (!path || path->size() > kSocketPathLimit) return false;
    if (!endpoint.lease.try_acquire(*path + std::string(kEndpointLeaseSuffix))) return false;
    endpoint.path = *path;
    // Only a dead socket of ours is cleared; a live one may belong to another
    // program that the health variables happen to name.
    if (!remove_stale_socket(endpoint.path)) return false;
    endpoint.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (endpoint.fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, endpoint.path.data(), endpoint.path.size());
    if (::bind(endpoint.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    endpoint.socket_identity = FileIdentity::of(endpoint.path);
    return endpoint.socket_identity.known && ::chmod(endpoint.path.c_str(), 0600) == 0 &&
           ::listen(endpoint.fd, kListenBacklog) == 0;
}

bool NativeHostHealth::Impl::publish_lease() {
    if (!owner) return false;
    const std::string executable = process_executable_path(::getpid());
    lease_path = owner->lease_path();
    const auto runtime = Storage::decode_utf8(executable);
    const HealthIdentity& engine_host =
        state->identities[static_cast<std::size_t>(HealthRole::engine_host)];
    const auto endpoint = Storage::decode_utf8(engine_host.endpoint);
    if (!runtime || !endpoint) return false;
    HostLifecycle::LeaseRecord record;
    record.protocol = 1;
    record.uid = ::geteuid();
    record.pid = ::getpid();
    record.identity = std::u16string(HostLifecycle::kHostIdentity);
    record.runtime = *runtime;
    record.endpoint = *endpoint;
    record.challenge = engine_host.challenge;
    record.generation = state->generation;
    if (!owner->publish(record)) return false;
    lease_identity = FileIdentity::of(lease_path);
    return lease_identity.known;
}

NativeHostHealth::NativeHostHealth(Id128 generation, Ports ports,
                                   std::shared_ptr<HostLifecycle::Owner> owner)
    : impl_(std::make_unique<Impl>()) {
    impl_->state->generation = generation;
    impl_->state->ports = std::move(ports);
    impl_->owner = std::move(owner);
}

NativeHostHealth::~NativeHostHealth() {
    HealthState& state = *impl_->state;
    {
        std::lock_guard lock(state.mutex);
        state.stopping = true;
    }
    state.condition.notify_all();
    if (state.stop_fd >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(state.stop_fd, &one, sizeof one);
    }
    for (std::thread& thread : impl_->threads) {
        if (thread.joinable()) thread.join();
    }
    if (state.stop_fd >= 0) ::close(state.stop_fd);
    if (!impl_->lease_path.empty() && impl_->lease_identity.still_at(impl_->lease_path)) {
        ::unlink(impl_->lease_path.c_str());
    }
    impl_->owner.reset();
    for (auto endpoint = impl_->endpoints.rbegin(); endpoint != impl_->endpoints.rend();
         ++endpoint) {
        if (endpoint->fd >= 0) ::close(endpoint->fd);
        if (endpoint->socket_identity.still_at(endpoint->path)) ::unlink(endpoint->path.c_str());
        endpoint->lease.release();
    }
}

bool NativeHostHealth::start() {
    Impl& impl = *impl_;
    HealthState& state = *impl.state;
    if (state.stop_fd >= 0 || state.generation.is_zero() || !state.ports.post_line) return false;
    try {
        if (!impl.owner) impl.owner = HostLifecycle::acquire();
        if (!impl.owner || !impl.choose_identities()) return false;
        for (std::size_t role = 0; role < kHealthRoleCount; ++role) {
            if (!impl.bind(impl.endpoints[role], state.identities[role].endpoint)) return false;
        }
        state.stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (state.stop_fd < 0) return false;
        for (std::size_t role = 0; role < kHealthRoleCount; ++role) {
            impl.threads[role] =
                start_thread("tl-health", [state = impl.state, role, fd = impl.endpoints[role].fd] {
                    try {
                        state->serve(static_cast<HealthRole>(role), fd);
                    } catch (const std::exception&) {
                        // A serving thread that cannot go on leaves requests unanswered;
                        // clients then see no reply, never a wrong one.
                    }
                });
        }
        return state.ports.post_line(decimal_line(0));
    } catch (const std::exception&) {
        return false;
    }
}

NativeHostHealth::ConfirmStatus NativeHostHealth::handle_confirm_line(std::u16string_view line) {
    if (!line.starts_with(kHealthConfirmPrefix)) return ConfirmStatus::not_confirmation;
    const auto id = parse_unsigned_utf16(line.substr(kHealthConfirmPrefix.size()), 10);
    if (!id) return ConfirmStatus::failed;
    HealthState& state = *impl_->state;
    if (*id == 0) {
        bool published = false;
        try {
            published = impl_->publish_lease();
        } catch (const std::exception&) {
            published = false;
        }
        std::lock_guard lock(state.mutex);
        state.ready = published;
        return published ? ConfirmStatus::confirmed : ConfirmStatus::failed;
    }
    {
        std::lock_guard lock(state.mutex);
        if (state.pending.count(*id) != 0) state.confirmed.insert(*id);
    }
    state.condition.notify_all();
    return ConfirmStatus::confirmed;
}

HealthIdentity NativeHostHealth::identity(HealthRole role) const {
    if (!impl_->identities_set) return {};
    return impl_->state->identities[static_cast<std::size_t>(role)];
}

}  // namespace Tesselink::Linux
