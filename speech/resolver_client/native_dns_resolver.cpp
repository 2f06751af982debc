/*
 * Answers an address or proxy question by starting a child process and reading its reply from a
 * pipe. Each request gets its own State, which checks the arguments and the program file, reserves
 * a reaper slot, spawns the child and reads asynchronously until end of file. Failures and address
 * results leave through finish(), proxy lists through on_read(); both detach the callback and then
 * call cancel(), which closes the pipe and has the reaper kill the child. Nothing in a State is
 * locked, so calls and completions must share a thread.
 */
#include "speech/resolver_client/native_dns_resolver.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>

#include "common/host_name.h"
#include "common/native_config_path.h"
#include "common/unique_fd.h"
#include "speech/resolver_client/child_reaper.h"
#include "speech/resolver_client/resolver_reply.h"

extern char** environ;

namespace Tesselink::Linux::Asr {
namespace {

constexpr std::string_view kResolverFileName = "TesselinkASRResolver";
constexpr const char* kProgramPath = "/proc/self/fd/3";
constexpr const char* kProxyModeArgument = "--proxy-v1";
constexpr std::string_view kHttpsPrefix = "https://";
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kMinProxyUrl = 8;
constexpr std::size_t kMaxProxyUrl = 4096;
// Above the child's targets 1 and 3, so that no dup2 in the child overwrites the program
// descriptor before it is copied.
constexpr int kLowestProgramDescriptor = 10;

const char* mode_argument(NativeDnsResolver::Mode mode) {
    switch (mode) {
        case NativeDnsResolver::Mode::service:
            return "--resolve-v1";
        case NativeDnsResolver::Mode::display:
            return "--resolve-display-v1";
        case NativeDnsResolver::Mode::proxy:
            return "--resolve-proxy-v1";
    }
    return "";
}

boost::system::error_code system_error(int value) {
    return {value, boost::system::system_category()};
}

std::function<void()>& open_hook() {
    static std::function<void()> hook;
    return hook;
}

bool parse_port(std::string_view text, std::uint32_t& port) {
    return parse_reply_number(text, port) && port >= 1 && port <= 65535;
}

bool loopback_name(std::string_view host) {
    return host == "localhost" || host == "127.0.0.1";
}

bool is_service_host(const std::string& host, const SpeechServiceHosts& hosts) {
    return (!hosts.online.empty() && host == hosts.online) ||
           (!hosts.unified.empty() && host == hosts.unified);
}

// The host rule of the display and proxy modes; a NUL inside would cut the
// argument the program receives, so it is refused too.
bool acceptable_host(const std::string& host) {
    return host.find('\0') == std::string::npos && valid_host_name(host.c_str());
}

// Accepts the unified host on port 443 or a loopback name on any valid port. With localhost:8443/a
// after the prefix, the authority is localhost:8443, the host localhost and the port 8443, so it
// passes; the unified host with that port is refused.
bool acceptable_proxy_url(std::string_view url, const SpeechServiceHosts& hosts) {
    if (url.size() < kMinProxyUrl || url.size() > kMaxProxyUrl) return false;
    if (!url.starts_with(kHttpsPrefix)) return false;
    for (const char c : url) {
        // Unsigned, because a byte from 0x80 up would be negative in a signed char and fall under
        // the 0x20 limit. A NUL is refused too, as it would cut the program's argument.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) return false;
    }
    const std::string_view after = url.substr(kHttpsPrefix.size());
    const std::string_view authority = after.substr(0, after.find('/'));
    if (authority.find('@') != std::string_view::npos) return false;
    if (after.find('#') != std::string_view::npos) return false;
    const auto colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    std::uint32_t port = 443;
    if (colon != std::string_view::npos && !parse_port(authority.substr(colon + 1), port))
        return false;
    if (!hosts.unified.empty() && host == hosts.unified) return port == 443;
    return loopback_name(host);
}

// Where the resolver program must lie: beside the running executable.
struct ProgramFile {
    UniqueFd descriptor;  // at 10 or above, close-on-exec
};

// Locates, checks, opens and re-checks the resolver program; none on any fault.
std::optional<ProgramFile> open_program_file() {
    std::array<char, 4096> link{};
    const ssize_t length = ::readlink("/proc/self/exe", link.data(), link.size());
    // readlink() cuts a long path without an error, so a full buffer counts as a possible cut.
    if (length < 1 || static_cast<std::size_t>(length) >= link.size()) return std::nullopt;
    const std::string_view executable(link.data(), static_cast<std::size_t>(length));
    const auto slash = executable.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string path(executable.substr(0, slash + 1));
    path += kResolverFileName;

    struct stat file {};
    if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return std::nullopt;
    struct stat self {};
    if (::stat("/proc/self/exe", &self) != 0) return std::nullopt;
    if (file.st_uid != self.st_uid) return std::nullopt;
    constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
    // Write access for group or others is refused only where the running executable lacks it: 0775
    // beside 0755 leaves 0020 and fails, while 0775 beside 0775 leaves 0.
    if ((file.st_mode & kOthersWrite & ~self.st_mode) != 0) return std::nullopt;

    if (open_hook()) open_hook()();
    // O_NONBLOCK keeps the open from hanging if the path has become a FIFO.
    UniqueFd opened(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!opened.valid()) return std::nullopt;
    struct stat seen {};
    // Device and inode tie the open descriptor to the file checked by path, so a different file
    // swapped in between is refused.
    if (::fstat(opened.get(), &seen) != 0 || seen.st_dev != file.st_dev ||
        seen.st_ino != file.st_ino)
        return std::nullopt;
    UniqueFd high(::fcntl(opened.get(), F_DUPFD_CLOEXEC, kLowestProgramDescriptor));
    if (!high.valid()) return std::nullopt;
    return ProgramFile{std::move(high)};
}

// posix_spawn_file_actions_t destroyed on every way out.
class SpawnActions {
public:
    SpawnActions() : ready_(::posix_spawn_file_actions_init(&actions_) == 0) {}
    ~SpawnActions() {
        if (ready_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    // Reply pipe at 1, the program at 3, nothing else from 4 up.
    [[nodiscard]] bool prepare(int pipe_write, int program) {
        // The child performs these in order. dup2 clears close-on-exec on the copies at 1 and 3,
        // so they survive the exec; 0 and 2 stay as inherited.
        return ready_ && ::posix_spawn_file_actions_adddup2(&actions_, pipe_write, 1) == 0 &&
               ::posix_spawn_file_actions_adddup2(&actions_, program, 3) == 0 &&
               ::posix_spawn_file_actions_addclosefrom_np(&actions_, 4) == 0;
    }
    [[nodiscard]] const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ready_ = false;
};

}  // namespace

// One request and what it owns. A pending read holds a shared_ptr to it, so the State and its
// buffer can outlive the resolver until that read completes.
struct NativeDnsResolver::State : std::enable_shared_from_this<NativeDnsResolver::State> {
    State(boost::asio::io_context& io, Mode resolver_mode)
        : pipe(io), reaper(shared_reaper()), mode(resolver_mode) {}
    ~State() { cancel(); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void resolve(const std::string& host, const std::string& port_text, AddressCallback callback) {
        cancel();
        address_callback = std::move(callback);
        // Set before the checks, because finish() does nothing while inactive and a refusal would
        // not reach the callback.
        active = true;
        reply.clear();
        const SpeechServiceHosts hosts = speech_service_hosts();
        const bool service_host = is_service_host(host, hosts);
        bool accepted = parse_port(port_text, port);
        if (mode == Mode::service) {
            accepted = accepted && (service_host ? port == 443 : loopback_name(host));
        } else {
            accepted = accepted && acceptable_host(host) && (mode != Mode::display || port >= 6000);
        }
        if (!accepted) return finish(system_error(EINVAL), {});
        spawn(mode_argument(mode), host, port_text);
    }

    void find_proxy(const std::string& url, ProxyCallback callback) {
        cancel();
        proxy_callback = std::move(callback);
        active = true;
        proxy_request = true;
        reply.clear();
        if (mode != Mode::proxy || !acceptable_proxy_url(url, speech_service_hosts()))
            return finish(system_error(EINVAL), {});
        spawn(kProxyModeArgument, url, "0");
    }

    void spawn(const char* mode_text, const std::string& host, const std::string& port_text) {
        struct sigaction disposition {};
        // Under another SIGCHLD setting the kernel or a handler may collect the child first, and
        // the reaper would lose its status and its hold on the pid.
        if (::sigaction(SIGCHLD, nullptr, &disposition) != 0 ||
            (disposition.sa_flags & SA_SIGINFO) != 0 || disposition.sa_handler != SIG_DFL ||
            (disposition.sa_flags & SA_NOCLDWAIT) != 0)
            return finish(system_error(EOPNOTSUPP), {});
        // Opened on this very process to learn, before there is a child, whether a pidfd can be
        // had.
        const UniqueFd probe(open_pidfd(::getpid()));
        auto program = open_program_file();
        if (!probe.valid() || !program) return finish(system_error(EMFILE), {});
        // From here a failure must give the slot back with release(), until add() turns it into a
        // registered child.
        if (!reaper->reserve()) return finish(system_error(EMFILE), {});

        std::array<int, 2> ends{-1, -1};
        if (::pipe2(ends.data(), O_NONBLOCK | O_CLOEXEC) != 0) {
            reaper->release();
            return finish(system_error(EMFILE), {});
        }
        UniqueFd read_end(ends[0]);
        // Closed when this function returns; a write end left open here would keep the read from
        // reaching end of file.
        const UniqueFd write_end(ends[1]);
        SpawnActions actions;
        if (!actions.prepare(write_end.get(), program->descriptor.get())) {
            reaper->release();
            return finish(system_error(ENOMEM), {});
        }
        const std::string parent = std::to_string(::getpid());
        std::array<char*, 6> argv{
            const_cast<char*>(kProgramPath),   const_cast<char*>(mode_text),
            const_cast<char*>(host.c_str()),   const_cast<char*>(port_text.c_str()),
            const_cast<char*>(parent.c_str()), nullptr};
        pid_t child = -1;
        // The path names descriptor 3 of the child, so the file that was checked is the one run,
        // whatever its path holds by now. posix_spawn() returns its error number instead of
        // setting errno.
        if (const int error =
                ::posix_spawn(&child, kProgramPath, actions.get(), nullptr, argv.data(), environ)) {
            reaper->release();
            return finish({error, boost::system::generic_category()}, {});
        }
        const int child_pidfd = open_pidfd(child);
        // The kill comes before add(): until then the reaper cannot collect the child and free its
        // pid for another process.
        if (child_pidfd < 0) {
            (void)::kill(child, SIGKILL);
            child_key = reaper->add(child, -1);
            return finish(system_error(EMFILE), {});
        }
        child_key = reaper->add(child, child_pidfd);

        if (pipe.is_open()) return finish(boost::asio::error::already_open, {});
        boost::system::error_code refused;
        // The pipe object owns the descriptor only once assign() succeeds; read_end lets go after
        // that, so it is closed once on either path.
        pipe.assign(read_end.get(), refused);
        if (refused) return finish(refused, {});
        (void)read_end.release();
        read_more();
    }

    void read_more() {
        pipe.async_read_some(
            boost::asio::buffer(buffer),
            [self = shared_from_this()](const boost::system::error_code& error, std::size_t count) {
                self->on_read(error, count);
            });
    }

    void on_read(const boost::system::error_code& error, std::size_t count) {
        if (!active) return;
        if (count != 0) {
            const std::size_t limit = proxy_request ? kMaxProxyReply : kMaxAddressReply;
            if (reply.size() + count > limit) return finish(system_error(ENOBUFS), {});
            reply.append(buffer.data(), count);
        }
        if (!error) return read_more();
        if (error != boost::asio::error::eof) return finish(error, {});
        if (!proxy_request) {
            auto judged = read_address_reply(reply, port);
            return finish(judged.error, std::move(judged.endpoints));
        }
        auto judged = read_proxy_reply(reply);
        if (judged.error) return finish(judged.error, {});
        if (!active) return;
        // finish() would hand over an empty proxy list, so success is delivered here. The callback
        // is moved out first because cancel() clears it.
        auto callback = std::move(proxy_callback);
        cancel();
        if (callback) callback({}, std::move(judged.entries));
    }

    void finish(const boost::system::error_code& error,
                std::vector<boost::asio::ip::tcp::endpoint> endpoints) {
        if (!active) return;
        // Both callbacks are moved out before cancel() clears them. The call comes last, because
        // it may destroy the resolver or start another request.
        auto address = std::move(address_callback);
        auto proxy = std::move(proxy_callback);
        cancel();
        if (address) {
            address(error, std::move(endpoints));
        } else if (proxy) {
            proxy(error, {});
        }
    }

    // Can be called repeatedly: exchange() zeroes the key, so the child is killed once. Closing
    // the pipe aborts a pending read, whose handler then finds active false and returns.
    void cancel() {
        active = false;
        address_callback = nullptr;
        proxy_callback = nullptr;
        boost::system::error_code ignored;
        pipe.close(ignored);
        if (child_key != 0) reaper->kill(std::exchange(child_key, 0));
    }

    boost::asio::posix::stream_descriptor pipe;
    std::shared_ptr<Reaper> reaper;
    std::uint64_t child_key = 0;
    AddressCallback address_callback;
    ProxyCallback proxy_callback;
    std::array<char, kReadChunk> buffer{};
    std::string reply;
    std::uint32_t port = 0;
    bool active = false;
    bool proxy_request = false;
    Mode mode;
};

NativeDnsResolver::NativeDnsResolver(boost::asio::io_context& io, Mode mode)
    : io_(io), mode_(mode), state_(std::make_shared<State>(io, mode)) {}

NativeDnsResolver::~NativeDnsResolver() {
    state_->cancel();
}

void NativeDnsResolver::resolve(std::string host, std::string port, AddressCallback callback) {
    // Made before the old request is cancelled, so a failed allocation leaves that one running. A
    // separate State also keeps a late handler of the old request from seeing the new one's active
    // flag.
    auto fresh = std::make_shared<State>(io_, mode_);
    state_->cancel();
    state_ = fresh;
    // `fresh` keeps the State alive should the callback destroy this resolver.
    fresh->resolve(host, port, std::move(callback));
}

void NativeDnsResolver::find_proxy(std::string url, ProxyCallback callback) {
    auto fresh = std::make_shared<State>(io_, mode_);
    state_->cancel();
    state_ = fresh;
    fresh->find_proxy(url, std::move(callback));
}

void NativeDnsResolver::cancel() {
    state_->cancel();
}

void set_resolver_open_hook_for_testing(std::function<void()> hook) {
    open_hook() = std::move(hook);
}

}  // namespace Tesselink::Linux::Asr
