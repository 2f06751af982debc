#include "tests/peers/asr_service_peer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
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
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "common/sha256.h"
#include "common/utf8.h"
#include "tests/peers/handshake_decryption.h"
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

constexpr std::string_view kServiceTarget = "/v1/asrsdk/ast";
constexpr std::string_view kProduct = "tesselink_input";
constexpr std::size_t kMaxFrameAudio = 1280;

std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        const int high = digit(text[i + 1]);
        const int low = digit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

std::optional<std::string> base64_of(std::string_view text) {
    return Tesselink::Linux::base64_decode(Tesselink::Storage::decode_utf8_lossy(text, false),
                                           Tesselink::Linux::kNoByteLimit);
}

// What is wrong with a request document; empty when it has the request's shape.
std::string document_error(const nlohmann::json& document) {
    if (!document.is_object()) return "not an object";
    if (document.value("product", "") != kProduct) return "product";
    const auto uuid = document.find("uuid");
    if (uuid == document.end() || !uuid->is_string() || uuid->get<std::string>().size() != 36)
        return "uuid";
    const auto timestamp = document.find("timestamp");
    if (timestamp == document.end() || !timestamp->is_number_integer()) return "timestamp";
    const auto common = document.find("common");
    if (common == document.end() || !common->is_object() ||
        common->value("product", "") != kProduct)
        return "common";
    const auto input = document.find("input");
    if (input == document.end() || !input->is_object() ||
        input->value("business", "") != kProduct || input->value("audio_format", "") != "pcm" ||
        !input->contains("enable_asr_rewrite3"))
        return "input";
    return {};
}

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
            // A service answers each result at once, not held back for the client's
            // acknowledgement of the one before.
            socket.set_option(tcp::no_delay(true), error);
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
        const std::string target(parser.get().target());
        record("target", target);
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
            case Behaviour::recognise:
                return recognise(ws, std::string(target));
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

    // The decrypted request document, or what kept it from being read.
    void check_request(const std::string& target) {
        const std::size_t query = target.find('?');
        if (query == std::string::npos || target.substr(0, query) != kServiceTarget)
            return record("request_error", "target");
        std::vector<std::pair<std::string, std::string>> fields;
        std::string_view rest = std::string_view(target).substr(query + 1);
        while (!rest.empty()) {
            const std::size_t amp = rest.find('&');
            const std::string_view pair = rest.substr(0, amp);
            const std::size_t equals = pair.find('=');
            if (equals == std::string_view::npos) return record("request_error", "query");
            const auto value = percent_decoded(pair.substr(equals + 1));
            if (!value) return record("request_error", "percent");
            fields.emplace_back(std::string(pair.substr(0, equals)), *value);
            rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        }
        if (fields.size() != 3 || fields[0].first != "data" || fields[1].first != "auth" ||
            fields[2].first != "product")
            return record("request_error", "keys");
        if (fields[2].second != kProduct) return record("request_error", "product");
        const auto data = base64_of(fields[0].second);
        const auto auth = base64_of(fields[1].second);
        if (!data || !auth) return record("request_error", "base64");
        const auto key = rsa_unwrapped(script.private_key_pem, *auth);
        if (!key || key->size() != 16) return record("request_error", "auth");
        const auto plain = aes_decrypted(*key, *data);
        if (!plain) return record("request_error", "data");
        const nlohmann::json document = nlohmann::json::parse(*plain, nullptr, false);
        if (const std::string why = document_error(document); !why.empty())
            return record("request_error", why);
        record("document", *plain);
    }

    // Runs the steps due at `position`; true when one of them closed.
    template <class WebSocket>
    bool run_steps(WebSocket& ws, std::size_t& next, int position) {
        while (next < script.steps.size() && script.steps[next].after_frames == position) {
            const Step& step = script.steps[next++];
            if (!step.text.empty()) {
                ws.text(true);
                ws.write(boost::asio::buffer(step.text));
                record("answered", step.text);
            }
            if (step.close_code != 0) {
                close_with(ws, step.close_code);
                return true;
            }
        }
        return false;
    }

    // The recognition protocol: the request in the upgrade's target, then audio
    // frames with status 0, then 1, then one end frame with status 2 and no audio.
    template <class WebSocket>
    void recognise(WebSocket& ws, const std::string& target) {
        check_request(target);
        std::size_t next = 0;
        if (run_steps(ws, next, 0)) return;
        std::string pcm;
        int audio_frames = 0;
        bool ended = false;
        for (;;) {
            beast::flat_buffer buffer;
            ws.read(buffer);
            const std::string text = beast::buffers_to_string(buffer.data());
            record("message", text);
            // Marks the frame's checks done, whichever way the iteration leaves,
            // so a test can wait for them rather than for the frame's arrival.
            struct Checked {
                Impl& impl;
                ~Checked() { impl.record("frame_checked"); }
            } checked{*this};
            const nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
            if (!frame.is_object() || frame.size() != 2 || !frame.contains("audio") ||
                !frame["audio"].is_string() || !frame.contains("status") ||
                !frame["status"].is_number_unsigned() || frame["status"].get<unsigned>() > 2) {
                record("frame_error", "layout");
                continue;
            }
            const unsigned status = frame["status"].get<unsigned>();
            const auto audio = base64_of(frame["audio"].get<std::string>());
            if (!audio) {
                record("frame_error", "base64");
                continue;
            }
            if (ended) {
                record("frame_error", "after end");
                continue;
            }
            if (status == 2) {
                if (!audio->empty()) record("frame_error", "audio in the end frame");
                ended = true;
                record("pcm", Tesselink::Linux::sha256_hex(pcm));
                while (next < script.steps.size() && script.steps[next].after_frames != kAfterEnd)
                    ++next;
                if (run_steps(ws, next, kAfterEnd)) return;
                continue;
            }
            if (status != (audio_frames == 0 ? 0u : 1u)) record("frame_error", "status");
            if (audio->empty() || audio->size() % 2 != 0 || audio->size() > kMaxFrameAudio)
                record("frame_error", "size");
            pcm += *audio;
            ++audio_frames;
            if (run_steps(ws, next, audio_frames)) return;
        }
    }

    template <class WebSocket>
    void close_now(WebSocket& ws) {
        close_with(ws, script.close_code);
    }

    template <class WebSocket>
    void close_with(WebSocket& ws, int code) {
        ws.close(static_cast<websocket::close_code>(code));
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
