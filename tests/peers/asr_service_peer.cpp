#include "tests/peers/asr_service_peer.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/peers/test_certificates.h"

namespace Tesselink::Peers {
namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

// Request targets up to 131072 bytes and the rest of the upgrade request.
constexpr std::uint32_t kHeaderLimit = 256 * 1024;
constexpr std::size_t kReadLimit = 1024 * 1024;
constexpr unsigned char kPingOpcodeByte = 0x89;

}  // namespace

struct AsrServicePeer::Impl {
    Impl(const TestCertificate& certificate, Script chosen)
        : script(chosen), tls(ssl::context::tls_server), acceptor(io) {
        if (SSL_CTX_use_certificate(tls.native_handle(), static_cast<X509*>(certificate.x509())) !=
                1 ||
            SSL_CTX_use_PrivateKey(tls.native_handle(),
                                   static_cast<EVP_PKEY*>(certificate.key())) != 1)
            throw std::runtime_error("asr service peer: cannot use the certificate");
        const tcp::endpoint local(boost::asio::ip::make_address("127.0.0.1"), 0);
        acceptor.open(local.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(local);
        acceptor.listen();
        port = acceptor.local_endpoint().port();
        listen_fd = acceptor.native_handle();
        thread = std::thread([this] { serve_all(); });
    }

    ~Impl() {
        stopping.store(true);
        ::shutdown(listen_fd, SHUT_RDWR);
        {
            std::lock_guard lock(mutex);
            if (connection_fd >= 0) ::shutdown(connection_fd, SHUT_RDWR);
        }
        thread.join();
    }

    void record(std::string kind, std::string text = {}) {
        {
            std::lock_guard lock(mutex);
            records.push_back({std::chrono::steady_clock::now(), std::move(kind), std::move(text)});
        }
        changed.notify_all();
    }

    void serve_all() {
        while (!stopping.load()) {
            tcp::socket socket(io);
            boost::system::error_code error;
            acceptor.accept(socket, error);
            if (error) return;
            {
                std::lock_guard lock(mutex);
                connection_fd = socket.native_handle();
            }
            record("accepted");
            try {
                serve(socket);
            } catch (const std::exception&) {
                // The client went away mid-exchange: that ends this connection only.
            }
            {
                std::lock_guard lock(mutex);
                connection_fd = -1;
            }
            record("closed");
        }
    }

    void serve(tcp::socket& socket) {
        if (script.behaviour == Behaviour::stall_tls) {
            char sink[4096];
            boost::system::error_code error;
            while (!error) socket.read_some(boost::asio::buffer(sink), error);
            return;
        }
        ssl::stream<tcp::socket&> stream(socket, tls);
        boost::system::error_code error;
        stream.handshake(ssl::stream_base::server, error);
        if (error) return record("tls_failed", error.message());

        beast::flat_buffer buffer;
        http::request_parser<http::empty_body> parser;
        parser.header_limit(kHeaderLimit);
        http::read(stream, buffer, parser);
        record("target", std::string(parser.get().target()));
        if (script.behaviour == Behaviour::refuse_upgrade) {
            http::response<http::string_body> refusal(http::status::forbidden, 11);
            refusal.set(http::field::content_length, "0");
            http::write(stream, refusal);
            return;
        }

        websocket::stream<ssl::stream<tcp::socket&>&> ws(stream);
        ws.read_message_max(kReadLimit);
        ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::ping) record("ping");
        });
        // The upgrade request was read above with the raised limit; bytes after
        // it stay in `buffer` for the stream.
        ws.accept(parser.release());
        (void)buffer;

        switch (script.behaviour) {
            case Behaviour::send_binary:
                ws.binary(true);
                ws.write(boost::asio::buffer(std::string("binary")));
                ws.binary(false);
                break;
            case Behaviour::send_text:
                ws.text(true);
                ws.write(boost::asio::buffer(std::string(script.text_size, 't')));
                break;
            case Behaviour::send_invalid_utf8:
                ws.text(true);
                ws.write(boost::asio::buffer(std::string("\xff\xfe\xfd")));
                break;
            case Behaviour::silent:
                return stay_silent(stream);
            case Behaviour::answer_then_close:
                if (script.answers == 0) return close_now(ws);
                break;
            default:
                break;
        }
        int answered = 0;
        for (;;) {
            beast::flat_buffer message;
            ws.read(message);
            record("message", beast::buffers_to_string(message.data()));
            ws.text(ws.got_text());
            ws.write(message.data());
            if (script.behaviour == Behaviour::answer_then_close && ++answered == script.answers)
                return close_now(ws);
        }
    }

    template <class WebSocket>
    void close_now(WebSocket& ws) {
        ws.close(static_cast<websocket::close_code>(script.close_code));
        beast::flat_buffer rest;
        boost::system::error_code error;
        while (!error) ws.read(rest, error);
    }

    // Reads what the client sends without a WebSocket layer, so no pong goes back.
    void stay_silent(ssl::stream<tcp::socket&>& stream) {
        unsigned char chunk[4096];
        boost::system::error_code error;
        for (;;) {
            const std::size_t count = stream.read_some(boost::asio::buffer(chunk), error);
            if (error) return;
            if (count > 0 && chunk[0] == kPingOpcodeByte) record("ping");
        }
    }

    Script script;
    boost::asio::io_context io;
    ssl::context tls;
    tcp::acceptor acceptor;
    std::uint16_t port = 0;
    int listen_fd = -1;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Guarded by mutex.
    std::vector<Record> records;
    int connection_fd = -1;
    std::thread thread;
};

AsrServicePeer::AsrServicePeer(const TestCertificate& certificate, Script script)
    : impl_(std::make_unique<Impl>(certificate, script)) {}

AsrServicePeer::~AsrServicePeer() = default;

std::uint16_t AsrServicePeer::port() const {
    return impl_->port;
}

std::vector<AsrServicePeer::Record> AsrServicePeer::records() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records;
}

bool AsrServicePeer::wait_for(const std::function<bool(const std::vector<Record>&)>& done,
                              std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return done(impl_->records); });
}

}  // namespace Tesselink::Peers
