#include "platform/cloudloader/http_exchange.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace Tesselink::Cloud {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16 * 1024;

// Waiting outcome of one step.
enum class Wait { ready, timed_out, aborted, failed };

Wait wait_for(int fd, short events, Clock::time_point deadline, int abort_fd) {
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) return Wait::timed_out;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd fds[2] = {{fd, events, 0}, {abort_fd, POLLIN, 0}};
        const int count = abort_fd >= 0 ? 2 : 1;
        const int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(left, 60000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Wait::failed;
        }
        if (count == 2 && fds[1].revents != 0) return Wait::aborted;
        if (ready > 0) return Wait::ready;
    }
}

std::int32_t status_of(Wait wait) {
    switch (wait) {
        case Wait::timed_out:
            return kCloudTimedOut;
        case Wait::aborted:
            return kCloudAborted;
        default:
            return kCloudConnectFailed;
    }
}

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_ = -1;
};

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// TLS writes go through write(2): keep a closed peer from raising SIGPIPE in
// the host, and swallow the one it raised for this thread before unblocking.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigset_t pipe_set;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        sigset_t old;
        if (pthread_sigmask(SIG_BLOCK, &pipe_set, &old) == 0) {
            active_ = sigismember(&old, SIGPIPE) == 0;
        }
    }
    ~SigpipeBlock() {
        if (!active_) return;
        sigset_t pending;
        sigemptyset(&pending);
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe_set;
            sigemptyset(&pipe_set);
            sigaddset(&pipe_set, SIGPIPE);
            const timespec zero{0, 0};
            while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        sigset_t pipe_set;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        pthread_sigmask(SIG_UNBLOCK, &pipe_set, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    bool active_ = false;
};

struct Connected {
    std::int32_t status = kCloudConnectFailed;
    Socket socket;
};

Connected connect_to(const ServiceUrl& url, Clock::time_point deadline, int abort_fd,
                     int max_addresses) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = url.ip_literal ? AI_NUMERICHOST : AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(url.port);
    if (::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
        return {};
    }
    Connected result;
    int tried = 0;
    for (addrinfo* at = found; at != nullptr && tried < max_addresses; at = at->ai_next) {
        ++tried;
        Socket socket(::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                               at->ai_protocol));
        if (socket.get() < 0) continue;
        if (::connect(socket.get(), at->ai_addr, at->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) continue;
            const Wait wait = wait_for(socket.get(), POLLOUT, deadline, abort_fd);
            if (wait != Wait::ready) {
                result.status = status_of(wait);
                if (wait == Wait::failed) continue;
                break;
            }
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
                error != 0) {
                continue;
            }
        }
        const int one = 1;
        ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        result.status = kCloudOk;
        result.socket = std::move(socket);
        break;
    }
    ::freeaddrinfo(found);
    return result;
}

// One connection, plain or TLS, with every step bounded by the deadline.
class Channel {
public:
    Channel(Socket socket, Clock::time_point deadline, int abort_fd)
        : socket_(std::move(socket)), deadline_(deadline), abort_fd_(abort_fd) {}

    std::int32_t start_tls(SSL_CTX* context, const ServiceUrl& url) {
        ssl_.reset(SSL_new(context));
        if (!ssl_ || SSL_set_fd(ssl_.get(), socket_.get()) != 1) return kCloudTlsFailed;
        if (url.ip_literal) {
            X509_VERIFY_PARAM* param = SSL_get0_param(ssl_.get());
            if (X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str()) != 1) return kCloudTlsFailed;
        } else {
            if (SSL_set_tlsext_host_name(ssl_.get(), url.host.c_str()) != 1 ||
                SSL_set1_host(ssl_.get(), url.host.c_str()) != 1) {
                return kCloudTlsFailed;
            }
        }
        for (;;) {
            ERR_clear_error();
            const int done = SSL_connect(ssl_.get());
            if (done == 1) return kCloudOk;
            const std::optional<std::int32_t> failed = wait_ssl(done, kCloudTlsFailed);
            if (failed) return *failed;
        }
    }

    std::int32_t write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            if (ssl_) {
                ERR_clear_error();
                const int sent =
                    SSL_write(ssl_.get(), bytes.data(),
                              static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
                if (sent > 0) {
                    bytes.remove_prefix(static_cast<std::size_t>(sent));
                    continue;
                }
                const std::optional<std::int32_t> failed = wait_ssl(sent, kCloudConnectFailed);
                if (failed) return *failed;
                continue;
            }
            const ssize_t sent = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const Wait wait = wait_for(socket_.get(), POLLOUT, deadline_, abort_fd_);
                if (wait != Wait::ready) return status_of(wait);
                continue;
            }
            return kCloudConnectFailed;
        }
        return kCloudOk;
    }

    // Appends what arrives; nullopt and `closed` at the end of the stream.
    std::int32_t read_some(std::string& into, bool& closed) {
        char buffer[kReadChunk];
        for (;;) {
            if (ssl_) {
                ERR_clear_error();
                const int got = SSL_read(ssl_.get(), buffer, sizeof buffer);
                if (got > 0) {
                    into.append(buffer, static_cast<std::size_t>(got));
                    return kCloudOk;
                }
                if (SSL_get_error(ssl_.get(), got) == SSL_ERROR_ZERO_RETURN) {
                    closed = true;
                    return kCloudOk;
                }
                const std::optional<std::int32_t> failed = wait_ssl(got, kCloudConnectFailed);
                if (failed) return *failed;
                continue;
            }
            const ssize_t got = ::recv(socket_.get(), buffer, sizeof buffer, 0);
            if (got > 0) {
                into.append(buffer, static_cast<std::size_t>(got));
                return kCloudOk;
            }
            if (got == 0) {
                closed = true;
                return kCloudOk;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                const Wait wait = wait_for(socket_.get(), POLLIN, deadline_, abort_fd_);
                if (wait != Wait::ready) return status_of(wait);
                continue;
            }
            return kCloudConnectFailed;
        }
    }

private:
    // After an SSL call returned `result`: waits when it only needs the socket
    // (nullopt), otherwise the status to end with.
    std::optional<std::int32_t> wait_ssl(int result, std::int32_t failure) {
        const int error = SSL_get_error(ssl_.get(), result);
        short events = 0;
        if (error == SSL_ERROR_WANT_READ) {
            events = POLLIN;
        } else if (error == SSL_ERROR_WANT_WRITE) {
            events = POLLOUT;
        } else {
            ERR_clear_error();
            return failure;
        }
        const Wait wait = wait_for(socket_.get(), events, deadline_, abort_fd_);
        if (wait != Wait::ready) return status_of(wait);
        return std::nullopt;
    }

    Socket socket_;
    Clock::time_point deadline_;
    int abort_fd_;
    std::unique_ptr<SSL, SslFree> ssl_;
};

std::string host_header(const ServiceUrl& url) {
    std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    if (url.port != (url.tls ? 443 : 80)) host += ":" + std::to_string(url.port);
    return host;
}

}  // namespace

struct HttpExchange::Impl {
    SSL_CTX* context = nullptr;
};

HttpExchange::HttpExchange() : impl_(std::make_unique<Impl>()) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) return;
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_default_verify_paths(context) != 1) {
        SSL_CTX_free(context);
        ERR_clear_error();
        return;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_mode(context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    impl_->context = context;
}

HttpExchange::~HttpExchange() {
    if (impl_->context != nullptr) SSL_CTX_free(impl_->context);
}

bool HttpExchange::tls_ready() const {
    return impl_->context != nullptr;
}

ExchangeResult HttpExchange::post(const ServiceUrl& url,
                                  const std::vector<std::pair<std::string, std::string>>& headers,
                                  std::string_view body, Clock::time_point deadline, int abort_fd,
                                  int max_addresses) const {
    ExchangeResult result;
    if (url.tls && impl_->context == nullptr) {
        result.status = kCloudTlsFailed;
        return result;
    }
    if (abort_fd >= 0 && wait_for(abort_fd, POLLIN, Clock::now() + std::chrono::milliseconds(1),
                                  -1) == Wait::ready) {
        result.status = kCloudAborted;
        return result;
    }
    const SigpipeBlock no_sigpipe;
    Connected connected = connect_to(url, deadline, abort_fd, std::max(max_addresses, 1));
    if (connected.status != kCloudOk) {
        result.status = connected.status;
        return result;
    }
    Channel channel(std::move(connected.socket), deadline, abort_fd);
    if (url.tls) {
        result.status = channel.start_tls(impl_->context, url);
        if (result.status != kCloudOk) return result;
    }

    std::string request = "POST " + url.path + " HTTP/1.1\r\nHost: " + host_header(url) +
                          "\r\nContent-Type: application/json\r\nAccept: application/json"
                          "\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    request += "\r\n";
    request.append(body);
    result.status = channel.write_all(request);
    if (result.status != kCloudOk) return result;

    std::string answer;
    bool closed = false;
    for (;;) {
        result.status = channel.read_some(answer, closed);
        if (result.status != kCloudOk) return result;
        HttpAnswer parsed = parse_http_answer(answer, closed);
        if (parsed.outcome == HttpParse::incomplete && !closed) {
            // Chunk framing may add a little to the body limit, never more than double.
            if (answer.size() > kMaxAnswerHead + 2 * kMaxAnswerBody) {
                result.status = kCloudBadAnswer;
                return result;
            }
            continue;
        }
        if (parsed.outcome != HttpParse::complete) {
            result.status = kCloudBadAnswer;
            return result;
        }
        if (parsed.status != 200) {
            result.status = kCloudHttpError;
            return result;
        }
        result.status = kCloudOk;
        result.body = std::move(parsed.body);
        return result;
    }
}

}  // namespace Tesselink::Cloud
