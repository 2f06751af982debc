#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "common/native_config_path.h"
#include "common/thread_signal_stack.h"
#include "speech/online/speech_web_socket.h"
#include "speech/resolver_client/native_dns_resolver.h"
#include "speech/runtime/bounded_file_read.h"

namespace Tesselink::Linux::Asr {
namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Close = Tesselink::Asr::SpeechWebSocket::Close;
using Events = Tesselink::Asr::SpeechWebSocket::Events;

constexpr std::size_t kMaxMessage = 131072;
constexpr std::size_t kMaxQueued = 262144;

constexpr const char* kStageEndpoint = "websocket_endpoint";
constexpr const char* kStageTrustStore = "websocket_trust_store";
constexpr const char* kStageTlsVersion = "websocket_tls_version";
constexpr const char* kStageTlsSni = "websocket_tls_sni";
constexpr const char* kStageResolve = "websocket_resolve";
constexpr const char* kStageConnect = "websocket_connect";
constexpr const char* kStageConnectTimeout = "websocket_connect_timeout";
constexpr const char* kStageTls = "websocket_tls";
constexpr const char* kStageHandshake = "websocket_handshake";
constexpr const char* kStageRead = "websocket_read";
constexpr const char* kStageBinary = "websocket_binary_response";
constexpr const char* kStageWrite = "websocket_write";
constexpr const char* kStageClose = "websocket_close";
constexpr const char* kStageBackpressure = "websocket_backpressure";

// The TLS stream under the WebSocket. The WebSocket layer tears TLS down once it has
// read the service's close frame or failed the connection for a protocol violation,
// and only then ends the pending read and lets the next write through; a service
// that never ends TLS politely would hold the report and every write behind that
// for as long as it likes. `teardown_started` tells the connection at the start.
class TlsLayer {
public:
    using next_layer_type = beast::ssl_stream<beast::tcp_stream>;
    using executor_type = next_layer_type::executor_type;

    TlsLayer(boost::asio::io_context& io, ssl::context& context) : tls_(io, context) {}

    executor_type get_executor() noexcept { return tls_.get_executor(); }
    next_layer_type& next_layer() noexcept { return tls_; }
    const next_layer_type& next_layer() const noexcept { return tls_; }

    template <class Buffers, class Handler>
    auto async_read_some(const Buffers& buffers, Handler&& handler) {
        return tls_.async_read_some(buffers, std::forward<Handler>(handler));
    }
    template <class Buffers, class Handler>
    auto async_write_some(const Buffers& buffers, Handler&& handler) {
        return tls_.async_write_some(buffers, std::forward<Handler>(handler));
    }

    std::function<void()> teardown_started;  // connection thread

    template <class Handler>
    friend void async_teardown(beast::role_type role, TlsLayer& layer, Handler&& handler) {
        if (layer.teardown_started) layer.teardown_started();
        async_teardown(role, layer.tls_, std::forward<Handler>(handler));
    }

private:
    next_layer_type tls_;
};

// An OpenSSL call that "fails only when it does not return 1 and an error is
// then queued".
bool openssl_failed(int result) {
    return result != 1 && ERR_get_error() != 0;
}

// The system's trust store, read once per process: parsing its bundle is most of a
// connection's set-up (some 60 ms). Connections without a store file share it as it
// is; it is never changed but by OpenSSL's own lookups, under its lock. Null when the
// defaults cannot be read.
X509_STORE* system_trust_store() {
    static X509_STORE* const store = [] {
        X509_STORE* made = X509_STORE_new();
        if (made == nullptr) return made;
        ERR_clear_error();
        if (openssl_failed(X509_STORE_set_default_paths(made))) {
            X509_STORE_free(made);
            made = nullptr;
        }
        ERR_clear_error();
        return made;
    }();
    return store;
}

// Fills `own` with what the system store holds: its certificates, and the lookup of
// the certificate directory that loads the rest on demand.
void add_system_trust(X509_STORE* own) {
    X509_STORE* system = system_trust_store();
    if (system == nullptr) return;
    STACK_OF(X509)* certificates = X509_STORE_get1_all_certs(system);
    for (int i = 0; i < sk_X509_num(certificates); ++i)
        X509_STORE_add_cert(own, sk_X509_value(certificates, i));
    sk_X509_pop_free(certificates, X509_free);
    if (X509_LOOKUP* directory = X509_STORE_add_lookup(own, X509_LOOKUP_hash_dir()))
        X509_LOOKUP_add_dir(directory, nullptr, X509_FILETYPE_DEFAULT);
    ERR_clear_error();
}

// A client context and whether its trust store was loaded. One without its store
// serves only to build a connection that fails at once.
struct TlsTrust {
    std::shared_ptr<ssl::context> context;
    bool loaded = false;
};

// Adds the certificates and revocation lists of PEM `text` to `store`, as loading
// the file would; false when it holds none or cannot be read.
bool add_pem_trust(X509_STORE* store, const std::string& text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (bio == nullptr) return false;
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (infos == nullptr) return false;
    int added = 0;
    bool ok = true;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 != nullptr) {
            ok = ok && X509_STORE_add_cert(store, info->x509) == 1;
            ++added;
        }
        if (info->crl != nullptr) {
            ok = ok && X509_STORE_add_crl(store, info->crl) == 1;
            ++added;
        }
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    return ok && added > 0;
}

// A context for the system's store alone (`pem` empty) or for the system's and the
// authorities of a store file's text, made anew; null when a store cannot be read.
std::shared_ptr<ssl::context> make_tls_context(const std::string* pem) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    context->set_options(ssl::context::no_compression);
    SSL_CTX* native = context->native_handle();
    if (pem == nullptr) {
        X509_STORE* system = system_trust_store();
        if (system == nullptr) return nullptr;
        SSL_CTX_set1_cert_store(native, system);
        return context;
    }
    // The file's authorities join the system's in a store of this context's own.
    X509_STORE* own = SSL_CTX_get_cert_store(native);
    add_system_trust(own);
    const bool added = add_pem_trust(own, *pem);
    ERR_clear_error();
    return added ? context : nullptr;
}

// The client context of every connection with the same trust, made once per process
// (once per content of a store file): a context and its store cost connections more
// than a handshake. A shared context is never changed after it is made; each
// connection sets its verification, host name and protocol floor on its own stream.
TlsTrust tls_trust(const std::string& trust_store) {
    constexpr std::size_t kMaxStoreFile = 16 * 1024 * 1024;
    static std::mutex mutex;
    static std::shared_ptr<ssl::context> system;
    // The last store file's text and context: tests each bring their own file.
    static std::string file_text;
    static std::shared_ptr<ssl::context> file;

    if (trust_store.empty()) {
        const std::lock_guard lock(mutex);
        if (!system) system = make_tls_context(nullptr);
        if (system) return {system, true};
    } else if (const BoundedFileRead read = read_bounded_file(trust_store, kMaxStoreFile, false);
               read.error == 0) {
        const std::lock_guard lock(mutex);
        if (!file || file_text != read.content) {
            file = make_tls_context(&read.content);
            file_text = file ? read.content : std::string();
        }
        if (file) return {file, true};
    }
    return {std::make_shared<ssl::context>(ssl::context::tls_client), false};
}

class Connection : public std::enable_shared_from_this<Connection> {
public:
    explicit Connection(NativeWebSocketOptions options)
        : options_(std::move(options)),
          work_(boost::asio::make_work_guard(io_)),
          trust_(tls_trust(options_.trust_store)),
          resolver_(io_, NativeDnsResolver::Mode::service),
          stream_(io_, *trust_.context),
          timer_(io_),
          idle_timer_(io_),
          teardown_timer_(io_) {}

    ~Connection() {
        if (!stopping_.exchange(true)) boost::asio::post(io_, [this] { teardown(); });
        if (thread_.joinable()) thread_.join();
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start() {
        thread_ = start_thread("tl-websocket", [this] { io_.run(); });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    // Caller threads.
    std::atomic<bool>& stopping() { return stopping_; }
    std::atomic<std::size_t>& queued() { return queued_; }
    boost::asio::io_context& io() { return io_; }

    // Everything below runs on the connection thread.
    void open(const std::string& url, Events events) {
        if (started_ || stopping_) return;
        started_ = true;
        events_ = std::move(events);
        // A send refused before the open failed the connection while no callback
        // was installed: report that failure now rather than never.
        if (finished_) {
            if (!early_failure_.empty() && events_.failed) events_.failed(early_failure_);
            return;
        }
        const auto endpoint = admit_web_socket_url(url, options_, speech_service_hosts().online);
        if (!endpoint) return fail(kStageEndpoint);
        host_ = endpoint->host;
        port_ = endpoint->port;
        target_ = endpoint->target;
        if (!trust_.loaded) return fail(kStageTrustStore);

        auto& tls = stream_.next_layer().next_layer();
        tls.set_verify_mode(ssl::verify_peer);
        tls.set_verify_callback(ssl::host_name_verification(host_));
        if (SSL_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION) != 1)
            return fail(kStageTlsVersion);
        if (SSL_set_tlsext_host_name(tls.native_handle(), host_.c_str()) != 1)
            return fail(kStageTlsSni);

        auto self = shared_from_this();
        timer_.expires_after(std::chrono::milliseconds(options_.connect_timeout_ms));
        timer_.async_wait(
            [self](const boost::system::error_code& error) { self->on_timer(error); });
        resolver_.resolve(
            host_, port_,
            [self](const boost::system::error_code& error, std::vector<tcp::endpoint> endpoints) {
                self->on_resolved(error, std::move(endpoints));
            });
    }

    void send(std::string text) {
        if (finished_ || stopping_ || close_requested_) {
            queued_.fetch_sub(text.size());
            return;
        }
        queue_.push_back(std::move(text));
        write();
    }

    void request_close() {
        if (close_requested_) return;
        close_requested_ = true;
        write();
    }

    void set_timed_events(TimedSpeechWebSocket::TimedEvents events) {
        if (stopping_) return;
        timed_ = std::move(events);
    }

    void fail(const char* stage) {
        if (finished_ || stopping_) return;
        finished_ = true;
        connected_ = false;
        shutdown();
        if (!started_) early_failure_ = stage;
        if (events_.failed) events_.failed(stage);
    }

    void teardown() {
        finished_ = true;
        events_ = {};
        timed_ = {};
        shutdown();
        work_.reset();
    }

private:
    void on_timer(const boost::system::error_code& error) {
        if (error) return;
        if (!connected_) fail(kStageConnectTimeout);
    }

    void on_resolved(const boost::system::error_code& error, std::vector<tcp::endpoint> endpoints) {
        if (finished_ || stopping_) return;
        if (error) return fail(kStageResolve);
        endpoints_ = std::move(endpoints);
        beast::get_lowest_layer(stream_).async_connect(
            endpoints_,
            [self = shared_from_this()](const boost::system::error_code& failure,
                                        const tcp::endpoint&) { self->on_connected(failure); });
    }

    void on_connected(const boost::system::error_code& error) {
        if (finished_ || stopping_) return;
        if (error) return fail(kStageConnect);
        // Audio goes out in small frames, one at a time: without this each waits for
        // the service's delayed acknowledgement of the one before (40 ms on Linux).
        boost::system::error_code ignored;
        beast::get_lowest_layer(stream_).socket().set_option(tcp::no_delay(true), ignored);
        stream_.next_layer().next_layer().async_handshake(
            ssl::stream_base::client,
            [self = shared_from_this()](const boost::system::error_code& failure) {
                self->on_tls_handshake(failure);
            });
    }

    void on_tls_handshake(const boost::system::error_code& error) {
        if (finished_ || stopping_) return;
        if (error) return fail(kStageTls);
        beast::get_lowest_layer(stream_).expires_never();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = std::chrono::milliseconds(options_.connect_timeout_ms);
        timeouts.idle_timeout = std::chrono::milliseconds(options_.idle_timeout_ms);
        timeouts.keep_alive_pings = true;
        stream_.set_option(timeouts);
        // Only the fields of a plain RFC 6455 client handshake: no agent name.
        stream_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
            request.erase(beast::http::field::user_agent);
        }));
        stream_.read_message_max(kMaxMessage);
        stream_.text(true);
        // Connection thread only; the stream dies with the connection.
        stream_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::close) on_close_frame();
        });
        stream_.next_layer().teardown_started = [this] { on_teardown_started(); };
        stream_.async_handshake(
            host_ + ":" + port_, target_,
            [self = shared_from_this()](const boost::system::error_code& failure) {
                self->on_handshake(failure);
            });
    }

    void on_handshake(const boost::system::error_code& error) {
        if (finished_ || stopping_) return;
        if (error) return fail(kStageHandshake);
        connected_ = true;
        timer_.cancel();
        if (events_.opened) events_.opened();
        watch_data_idle();
        read();
        write();
    }

    // Frame by frame, so that only frames that carry data count as the service being
    // alive: pings, and empty frames of a message that never ends, do not.
    void read() {
        if (finished_ || stopping_) return;
        stream_.async_read_some(
            buffer_, kMaxMessage,
            [self = shared_from_this()](const boost::system::error_code& error, std::size_t bytes) {
                self->on_read(error, bytes);
            });
    }

    void on_read(const boost::system::error_code& error, std::size_t bytes) {
        if (finished_ || stopping_) return;
        if (error == websocket::error::closed) return peer_closed();
        if (error) return fail(kStageRead);
        if (bytes > 0) last_data_ = Clock::now();
        if (!stream_.got_text()) {
            buffer_.consume(buffer_.size());
            return fail(kStageBinary);
        }
        if (!stream_.is_message_done()) return read();
        const auto received = Clock::now();
        std::string text = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        if (timed_.message_received) {
            timed_.message_received(std::move(text), received);
        } else if (events_.message) {
            events_.message(std::move(text));
        }
        read();
    }

    // The service's close frame was read: it says how the round ends, whatever the
    // transport does next. A service may end TCP without TLS's close_notify, which
    // fails the rest of the handshake, or hold TCP open, which stalls it.
    void on_close_frame() {
        if (finished_ || stopping_) return;
        peer_closed();
        bound_teardown();
    }

    void on_teardown_started() {
        if (finished_ || stopping_) return;
        // This side's closing handshake ends in on_closed, its wait for TLS bounded here.
        if (close_started_) return bound_teardown();
        // Neither side's close frame: the service broke the protocol, and that is
        // final now, not once the service lets the transport end.
        fail(kStageRead);
    }

    // The transport is closed after the closing timeout if TLS has not ended by then.
    void bound_teardown() {
        teardown_timer_.expires_after(std::chrono::milliseconds(options_.connect_timeout_ms));
        teardown_timer_.async_wait(
            [self = shared_from_this()](const boost::system::error_code& error) {
                if (error || self->stopping_) return;
                boost::system::error_code ignored;
                beast::get_lowest_layer(self->stream_).socket().close(ignored);
            });
    }

    // Fails the connection once no frame with data came for the idle timeout. The
    // WebSocket layer's own timeout counts every byte, a ping or an empty frame too.
    void watch_data_idle() {
        if (options_.idle_timeout_ms <= 0) return;
        last_data_ = Clock::now();
        wait_data_idle();
    }
    void wait_data_idle() {
        idle_timer_.expires_at(last_data_ + std::chrono::milliseconds(options_.idle_timeout_ms));
        idle_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (error || self->finished_ || self->stopping_) return;
            if (Clock::now() <
                self->last_data_ + std::chrono::milliseconds(self->options_.idle_timeout_ms))
                return self->wait_data_idle();
            self->fail(kStageRead);
        });
    }

    // The service's close frame came: the round ends with what its code says.
    void peer_closed() {
        finished_ = true;
        connected_ = false;
        if (events_.closed)
            events_.closed(Close{static_cast<int>(stream_.reason().code), {}, close_requested_});
    }

    void write() {
        if (finished_ || stopping_ || !connected_ || writing_) return;
        if (queue_.empty()) {
            if (close_requested_ && !close_started_) {
                close_started_ = true;
                stream_.async_close(
                    websocket::close_code::normal,
                    [self = shared_from_this()](const boost::system::error_code& error) {
                        self->on_closed(error);
                    });
            }
            return;
        }
        writing_ = true;
        const auto started = Clock::now();
        stream_.async_write(boost::asio::buffer(queue_.front()),
                            [self = shared_from_this()](const boost::system::error_code& error,
                                                        std::size_t) { self->on_written(error); });
        if (timed_.send_started) timed_.send_started(started);
    }

    void on_written(const boost::system::error_code& error) {
        if (stopping_) return;
        writing_ = false;
        if (error) {
            // A write refused because the service's close frame was read meanwhile is
            // the close, whichever of the two handlers runs first, not a network fault:
            // the close is told first, so the failed write no longer names the round's end.
            const bool peer_closing = error == websocket::error::closed;
            if (peer_closing && !finished_) peer_closed();
            if (events_.sent) events_.sent(kStageWrite);
            if (!peer_closing) fail(kStageWrite);
            return;
        }
        queued_.fetch_sub(queue_.front().size());
        queue_.pop_front();
        if (events_.sent) events_.sent({});
        if (!finished_) write();
    }

    void on_closed(const boost::system::error_code& error) {
        if (finished_ || stopping_) return;
        if (error && error != websocket::error::closed) return fail(kStageClose);
        finished_ = true;
        connected_ = false;
        if (events_.closed) events_.closed(Close{1000, {}, true});
    }

    void shutdown() {
        resolver_.cancel();
        timer_.cancel();
        idle_timer_.cancel();
        teardown_timer_.cancel();
        websocket::stream_base::timeout none{};
        none.handshake_timeout = websocket::stream_base::none();
        none.idle_timeout = websocket::stream_base::none();
        none.keep_alive_pings = false;
        stream_.set_option(none);
        beast::get_lowest_layer(stream_).close();
    }

    const NativeWebSocketOptions options_;
    boost::asio::io_context io_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    const TlsTrust trust_;
    NativeDnsResolver resolver_;
    websocket::stream<TlsLayer> stream_;
    boost::asio::steady_timer timer_;
    boost::asio::steady_timer idle_timer_;
    boost::asio::steady_timer teardown_timer_;
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    Events events_;
    TimedSpeechWebSocket::TimedEvents timed_;
    std::string host_;
    std::string port_ = "443";
    std::string target_;
    std::vector<tcp::endpoint> endpoints_;
    std::thread thread_;
    // Shared with caller threads.
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> queued_{0};
    // Connection thread only.
    bool started_ = false;
    bool connected_ = false;
    bool writing_ = false;
    bool close_requested_ = false;
    bool close_started_ = false;  // this side's close frame is on its way
    bool finished_ = false;
    Clock::time_point last_data_{};  // when a frame with data last came
    std::string early_failure_;      // the stage of a failure before open, for open to report
};

class NativeWebSocket final : public TimedSpeechWebSocket {
public:
    explicit NativeWebSocket(std::shared_ptr<Connection> connection)
        : connection_(std::move(connection)) {}

    ~NativeWebSocket() override {
        abort();
        connection_->join();
    }

    NativeWebSocket(const NativeWebSocket&) = delete;
    NativeWebSocket& operator=(const NativeWebSocket&) = delete;

    void open(std::string url, Events events) override {
        boost::asio::post(connection_->io(), [connection = connection_, url = std::move(url),
                                              events = std::move(events)]() mutable {
            connection->open(url, std::move(events));
        });
    }

    void send(std::string text) override {
        if (connection_->stopping()) return;
        const std::size_t size = text.size();
        const std::size_t before = connection_->queued().fetch_add(size);
        if (size > kMaxMessage || before > kMaxQueued || before + size > kMaxQueued) {
            connection_->queued().fetch_sub(size);
            boost::asio::post(connection_->io(),
                              [connection = connection_] { connection->fail(kStageBackpressure); });
            return;
        }
        boost::asio::post(connection_->io(),
                          [connection = connection_, text = std::move(text)]() mutable {
                              connection->send(std::move(text));
                          });
    }

    void close() override {
        boost::asio::post(connection_->io(),
                          [connection = connection_] { connection->request_close(); });
    }

    void abort() override {
        if (connection_->stopping().exchange(true)) return;
        boost::asio::post(connection_->io(),
                          [connection = connection_] { connection->teardown(); });
    }

    void set_timed_events(TimedEvents events) override {
        boost::asio::post(connection_->io(),
                          [connection = connection_, events = std::move(events)]() mutable {
                              connection->set_timed_events(std::move(events));
                          });
    }

    [[nodiscard]] std::size_t queued_bytes() const { return connection_->queued().load(); }

private:
    std::shared_ptr<Connection> connection_;
};

}  // namespace

std::unique_ptr<Tesselink::Asr::SpeechWebSocket> make_native_web_socket(
    NativeWebSocketOptions options) {
    auto connection = std::make_shared<Connection>(std::move(options));
    auto socket = std::make_unique<NativeWebSocket>(connection);
    try {
        connection->start();
    } catch (...) {
        // No thread will ever run a teardown: nothing may be posted on the way out.
        connection->stopping().store(true);
        throw;
    }
    return socket;
}

std::size_t queued_bytes_for_testing(Tesselink::Asr::SpeechWebSocket& socket) {
    const auto* native = dynamic_cast<const NativeWebSocket*>(&socket);
    return native == nullptr ? 0 : native->queued_bytes();
}

}  // namespace Tesselink::Linux::Asr
