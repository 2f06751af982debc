#pragma once

// The WebSocket over TLS that online recognition talks to the service through.
// Every operation but the destructor returns at once; callbacks run on the
// socket's own thread and must neither throw nor destroy the socket.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Tesselink::Asr {

class SpeechWebSocket {
public:
    // How the connection ended by a close handshake.
    struct Close {
        int code = 0;            // the peer's close code (0: none), or 1000 for our own close
        std::string reason;      // always empty
        bool requested = false;  // close() had been called before the handshake ended
    };

    // Each member may be empty; all are called on the socket's thread.
    struct Events {
        std::function<void()> opened;                   // handshake done, before any read or write
        std::function<void(std::string error)> sent;    // "" or "websocket_write"
        std::function<void(std::string text)> message;  // unless message_received is set
        std::function<void(std::string stage)> failed;  // once; never together with closed
        std::function<void(Close close)> closed;        // once; never together with failed
    };

    virtual ~SpeechWebSocket() = default;
    // Only the first open has an effect; a later one is dropped without a callback.
    virtual void open(std::string url, Events events) = 0;
    // Queues one text message: at most 131072 bytes, 262144 bytes queued in all;
    // beyond that the socket fails with "websocket_backpressure".
    virtual void send(std::string text) = 0;
    // Writes what was queued, then closes with code 1000.
    virtual void close() = 0;
    // Stops without any further callback; does not wait.
    virtual void abort() = 0;
};

}  // namespace Tesselink::Asr

namespace Tesselink::Linux::Asr {

class TimedSpeechWebSocket : public Tesselink::Asr::SpeechWebSocket {
public:
    struct TimedEvents {
        // The write of the front message was started; the time taken just before.
        std::function<void(std::chrono::steady_clock::time_point)> send_started;
        // A text message arrived; when set, `message` is not called for it.
        std::function<void(std::string text, std::chrono::steady_clock::time_point received)>
            message_received;
    };
    // Replaces both timed callbacks; install them before open.
    virtual void set_timed_events(TimedEvents events) = 0;
};

struct NativeWebSocketOptions {
    std::int64_t connect_timeout_ms = 5000;  // resolution to the end of the handshake
    std::int64_t idle_timeout_ms = 30000;    // pings after half of it
    // Both empty in production. For tests: "localhost" or "127.0.0.1", and a file
    // of CA certificates added to the default trust store.
    std::string loopback_host;
    std::string trust_store;
};

// A socket with its connection thread running; never empty. Throws when the
// TLS context, the event loop or the thread cannot be made.
[[nodiscard]] std::unique_ptr<Tesselink::Asr::SpeechWebSocket> make_native_web_socket(
    NativeWebSocketOptions options);

// The bytes a native socket has accepted and not yet written or dropped; 0 for
// any other socket. For tests.
[[nodiscard]] std::size_t queued_bytes_for_testing(Tesselink::Asr::SpeechWebSocket& socket);

// Where an admitted URL leads.
struct WebSocketEndpoint {
    std::string host;
    std::string port;    // 1 to 5 digits, "443" when the URL names none
    std::string target;  // from the first "/" on, query included
    bool operator==(const WebSocketEndpoint&) const = default;
};

// The endpoint of `url` when the socket may open it: "wss://" with the
// recognition service host (`service_host`, empty: none configured), port "443"
// and a "/v1/asrsdk/ast?" target; or, with loopback options, that loopback host
// with any port and target. Any thread.
[[nodiscard]] std::optional<WebSocketEndpoint> admit_web_socket_url(
    const std::string& url, const NativeWebSocketOptions& options, const std::string& service_host);

}  // namespace Tesselink::Linux::Asr
