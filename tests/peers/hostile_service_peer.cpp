#include "tests/peers/hostile_service_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "tests/peers/test_certificates.h"

namespace Tesselink::Peers {
namespace {

constexpr std::size_t kMaxUpgradeRequest = 512 * 1024;
constexpr std::size_t kMaxClientFrame = 1024 * 1024;
constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::string_view kEndOfAudio = R"("status":2)";

constexpr unsigned char kFin = 0x80;
constexpr unsigned char kOpContinuation = 0x0;
constexpr unsigned char kOpText = 0x1;
constexpr unsigned char kOpClose = 0x8;
constexpr unsigned char kOpPing = 0x9;
constexpr unsigned char kOpPong = 0xa;
constexpr unsigned char kMaskBit = 0x80;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The Sec-WebSocket-Accept value of a client key.
std::string accept_value(std::string_view key) {
    const std::string joined = std::string(key) + std::string(kAcceptGuid);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(joined.data(), joined.size(), digest, &size, EVP_sha1(), nullptr);
    unsigned char encoded[64];
    const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
    return {reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length)};
}

// An unmasked server frame with a payload below 126 bytes.
std::string frame(unsigned char first, std::string_view payload) {
    std::string out;
    out.push_back(static_cast<char>(first));
    out.push_back(static_cast<char>(payload.size()));
    out.append(payload);
    return out;
}

std::string close_frame(int code) {
    const std::string payload{static_cast<char>((code >> 8) & 0xff),
                              static_cast<char>(code & 0xff)};
    return frame(kFin | kOpClose, payload);
}

// The bytes that start each fault; empty for none.
std::string fault_bytes(HostileServicePeer::Fault fault, int close_code) {
    using Fault = HostileServicePeer::Fault;
    switch (fault) {
        case Fault::quiet:
            return {};
        case Fault::close_then_fin:
        case Fault::close_and_hold:
            return close_frame(close_code);
        case Fault::masked_frame: {
            // "{}" under the key 1, 2, 3, 4: a server must never mask.
            const unsigned char key[4] = {1, 2, 3, 4};
            std::string out{static_cast<char>(kFin | kOpText), static_cast<char>(kMaskBit | 2)};
            out.append(reinterpret_cast<const char*>(key), 4);
            out.push_back(static_cast<char>('{' ^ key[0]));
            out.push_back(static_cast<char>('}' ^ key[1]));
            return out;
        }
        case Fault::close_1005:
            return close_frame(1005);
        case Fault::huge_header: {
            // A 64-bit length of 2^62 with no payload after it.
            std::string out{static_cast<char>(kFin | kOpText), static_cast<char>(127)};
            out.push_back(static_cast<char>(0x40));
            out.append(7, '\0');
            return out;
        }
        case Fault::ping_flood:
            return frame(kFin | kOpPing, {});
        case Fault::empty_continuations:
            return frame(kOpText, {});
    }
    return {};
}

// After these the service keeps TCP open, even past the client's close_notify,
// until the client ends it.
bool holds(HostileServicePeer::Fault fault) {
    using Fault = HostileServicePeer::Fault;
    return fault == Fault::close_and_hold || fault == Fault::masked_frame ||
           fault == Fault::close_1005 || fault == Fault::huge_header;
}

bool floods(HostileServicePeer::Fault fault) {
    return fault == HostileServicePeer::Fault::ping_flood ||
           fault == HostileServicePeer::Fault::empty_continuations;
}

}  // namespace

struct HostileServicePeer::Impl {
    Impl(const TestCertificate& certificate, Script chosen) : script(chosen) {
        context = SSL_CTX_new(TLS_server_method());
        if (context == nullptr ||
            SSL_CTX_use_certificate(context, static_cast<X509*>(certificate.x509())) != 1 ||
            SSL_CTX_use_PrivateKey(context, static_cast<EVP_PKEY*>(certificate.key())) != 1) {
            SSL_CTX_free(context);
            throw std::runtime_error("hostile service peer: cannot use the certificate");
        }
        listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listen_fd < 0 ||
            ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_fd, 4) != 0 ||
            ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            if (listen_fd >= 0) ::close(listen_fd);
            SSL_CTX_free(context);
            throw std::runtime_error("hostile service peer: cannot listen");
        }
        port = ntohs(address.sin_port);
        thread = std::thread([this] { serve_all(); });
    }

    ~Impl() {
        stopping.store(true);
        ::shutdown(listen_fd, SHUT_RDWR);
        {
            const std::lock_guard lock(mutex);
            if (connection_fd >= 0) ::shutdown(connection_fd, SHUT_RDWR);
        }
        thread.join();
        ::close(listen_fd);
        SSL_CTX_free(context);
    }

    void record(std::string kind, std::string text = {}) {
        {
            const std::lock_guard lock(mutex);
            records.push_back({std::chrono::steady_clock::now(), std::move(kind), std::move(text)});
        }
        changed.notify_all();
    }

    void serve_all() {
        // A client gone before a write must not end the test process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        while (!stopping.load()) {
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                return;
            }
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            {
                const std::lock_guard lock(mutex);
                connection_fd = fd;
            }
            if (stopping.load()) ::shutdown(fd, SHUT_RDWR);
            record("accepted");
            SSL* ssl = SSL_new(context);
            SSL_set_fd(ssl, fd);
            Session session{*this, ssl, fd, {}, {}};
            session.run();
            SSL_free(ssl);
            {
                const std::lock_guard lock(mutex);
                connection_fd = -1;
            }
            ::close(fd);
            record("closed");
        }
    }

    // One connection, on the peer's thread.
    struct Session {
        Impl& impl;
        SSL* ssl;
        int fd;
        std::string in;       // bytes read and not yet parsed
        std::string partial;  // the client's unfinished text message
        int messages = 0;
        bool fault_sent = false;
        bool answer_pings = true;
        bool ended = false;

        void run() {
            if (SSL_accept(ssl) != 1) return impl.record("tls_failed");
            if (!upgrade()) return;
            if (impl.script.after_messages == 0) send_fault();
            while (!ended) {
                parse_frames();
                if (ended) return;
                const bool flooding = fault_sent && floods(impl.script.fault);
                if (SSL_pending(ssl) == 0) {
                    pollfd ready{fd, POLLIN, 0};
                    const int timeout =
                        flooding ? static_cast<int>(impl.script.interval.count()) : -1;
                    const int polled = ::poll(&ready, 1, timeout);
                    if (polled < 0 && errno == EINTR) continue;
                    if (polled == 0) {
                        flood_once();
                        continue;
                    }
                }
                if (!read_some()) return;
            }
        }

        bool read_some() {
            char chunk[16384];
            const int got = SSL_read(ssl, chunk, sizeof chunk);
            if (got <= 0) {
                if (fault_sent && holds(impl.script.fault)) hold();
                impl.record("eof");
                return false;
            }
            in.append(chunk, static_cast<std::size_t>(got));
            return true;
        }

        // Reads and drops raw bytes until the client ends TCP.
        void hold() {
            char sink[4096];
            for (;;) {
                const ssize_t got = ::recv(fd, sink, sizeof sink, 0);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) return;
            }
        }

        bool write(const std::string& bytes) {
            if (bytes.empty()) return true;
            if (SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) > 0) return true;
            ended = true;
            return false;
        }

        bool upgrade() {
            std::size_t end = std::string::npos;
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                if (in.size() > kMaxUpgradeRequest || !read_some()) return false;
            }
            const std::string head = in.substr(0, end);
            in.erase(0, end + 4);
            const std::size_t space = head.find(' ');
            const std::size_t second = head.find(' ', space + 1);
            if (space == std::string::npos || second == std::string::npos) return false;
            impl.record("target", head.substr(space + 1, second - space - 1));
            const std::string lowered = lower(head);
            const std::string_view field = "\r\nsec-websocket-key:";
            const std::size_t at = lowered.find(field);
            if (at == std::string::npos) return false;
            std::size_t value = at + field.size();
            while (value < head.size() && head[value] == ' ') ++value;
            const std::size_t stop = head.find("\r\n", value);
            std::string key = head.substr(value, stop - value);
            while (!key.empty() && key.back() == ' ') key.pop_back();
            return write(
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                "Upgrade\r\nSec-WebSocket-Accept: " +
                accept_value(key) + "\r\n\r\n");
        }

        void send_fault() {
            fault_sent = true;
            const Fault fault = impl.script.fault;
            if (fault == Fault::quiet) return;
            answer_pings = floods(fault);
            impl.record("fault");
            if (!write(fault_bytes(fault, impl.script.close_code))) return;
            if (fault == Fault::close_then_fin) ::shutdown(fd, SHUT_WR);
        }

        void flood_once() {
            if (impl.script.fault == Fault::ping_flood) {
                write(frame(kFin | kOpPing, {}));
            } else {
                write(frame(kOpContinuation, {}));
            }
        }

        void message(std::string text) {
            ++messages;
            const bool due = impl.script.after_messages == kAfterEnd
                                 ? text.find(kEndOfAudio) != std::string::npos
                                 : messages == impl.script.after_messages;
            impl.record("message", std::move(text));
            if (!fault_sent && due) send_fault();
        }

        // Takes every complete client frame out of `in`.
        void parse_frames() {
            while (!ended && in.size() >= 2) {
                const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
                const bool fin = (byte(0) & kFin) != 0;
                const unsigned char op = byte(0) & 0x0f;
                const bool masked = (byte(1) & kMaskBit) != 0;
                std::uint64_t length = byte(1) & 0x7f;
                std::size_t at = 2;
                if (length == 126) {
                    if (in.size() < 4) return;
                    length = (std::uint64_t{byte(2)} << 8) | byte(3);
                    at = 4;
                } else if (length == 127) {
                    if (in.size() < 10) return;
                    length = 0;
                    for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
                    at = 10;
                }
                if (length > kMaxClientFrame) {
                    ended = true;
                    return;
                }
                unsigned char key[4] = {0, 0, 0, 0};
                if (masked) {
                    if (in.size() < at + 4) return;
                    for (std::size_t i = 0; i < 4; ++i) key[i] = byte(at + i);
                    at += 4;
                }
                if (in.size() < at + length) return;
                std::string payload = in.substr(at, static_cast<std::size_t>(length));
                in.erase(0, at + static_cast<std::size_t>(length));
                for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= key[i % 4];
                switch (op) {
                    case kOpText:
                    case kOpContinuation:
                        partial += payload;
                        if (fin) message(std::exchange(partial, {}));
                        break;
                    case kOpClose: {
                        int code = 0;
                        if (payload.size() >= 2)
                            code = (static_cast<unsigned char>(payload[0]) << 8) |
                                   static_cast<unsigned char>(payload[1]);
                        answer_pings = false;
                        impl.record("close", std::to_string(code));
                        break;
                    }
                    case kOpPing:
                        impl.record("ping");
                        if (answer_pings) write(frame(kFin | kOpPong, payload));
                        break;
                    default:
                        break;
                }
            }
        }
    };

    const Script script;
    SSL_CTX* context = nullptr;
    int listen_fd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Guarded by mutex.
    std::vector<Record> records;
    int connection_fd = -1;
    std::thread thread;
};

HostileServicePeer::HostileServicePeer(const TestCertificate& certificate, Script script)
    : impl_(std::make_unique<Impl>(certificate, script)) {}

HostileServicePeer::~HostileServicePeer() = default;

std::uint16_t HostileServicePeer::port() const {
    return impl_->port;
}

std::vector<HostileServicePeer::Record> HostileServicePeer::records() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->records;
}

std::optional<std::chrono::steady_clock::time_point> HostileServicePeer::time_of(
    const std::string& kind) const {
    const std::lock_guard lock(impl_->mutex);
    for (const Record& record : impl_->records)
        if (record.kind == kind) return record.at;
    return std::nullopt;
}

bool HostileServicePeer::wait_for(const std::function<bool(const std::vector<Record>&)>& done,
                                  std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return done(impl_->records); });
}

}  // namespace Tesselink::Peers
