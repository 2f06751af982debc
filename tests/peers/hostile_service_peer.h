#pragma once

// A recognition service that breaks the WebSocket protocol on purpose: a TLS server
// on 127.0.0.1 (OpenSSL directly, the certificate given by the test, so the test's
// own authority) that answers the upgrade and then writes its frames by hand, so it
// can end the way real services do and send what no library would. It serves one
// connection at a time, reads and unmasks the client's frames, and records what it
// read and did with a monotonic time stamp.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tesselink::Peers {

class TestCertificate;

class HostileServicePeer {
public:
    enum class Fault {
        quiet,                // answers pings, sends nothing else
        close_then_fin,       // a close frame with `close_code`, then FIN without close_notify
        close_and_hold,       // a close frame with `close_code`, then TCP held open, silent
        masked_frame,         // a text frame with the mask bit set, then silent
        close_1005,           // a close frame carrying the code 1005, then silent
        huge_header,          // a text frame header announcing 2^62 bytes, then silent
        ping_flood,           // a ping every `interval` and no data, without end
        empty_continuations,  // a text frame without FIN, then empty continuation frames
                              // every `interval`, without end
    };

    // The fault goes out after the end-of-audio frame ({"audio":"","status":2}).
    static constexpr int kAfterEnd = -1;

    struct Script {
        Fault fault = Fault::quiet;
        int after_messages = 0;  // client text messages before the fault (0: at the upgrade)
        int close_code = 1011;
        std::chrono::milliseconds interval{5};
    };

    struct Record {
        std::chrono::steady_clock::time_point at;
        // "accepted", "target" (the request target), "message" (a client text
        // message), "ping", "close" (the client's close code), "fault" (the fault's
        // first bytes went out), "eof" (the client ended TCP), "closed" (the
        // connection is done)
        std::string kind;
        std::string text;
    };

    // Listens at once; throws when it cannot.
    HostileServicePeer(const TestCertificate& certificate, Script script);
    ~HostileServicePeer();
    HostileServicePeer(const HostileServicePeer&) = delete;
    HostileServicePeer& operator=(const HostileServicePeer&) = delete;

    [[nodiscard]] std::uint16_t port() const;
    [[nodiscard]] std::vector<Record> records() const;
    // When the first record of `kind` was made, if one was.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> time_of(
        const std::string& kind) const;
    // Waits until `done` holds for the records or `timeout` passes; whether it held.
    bool wait_for(const std::function<bool(const std::vector<Record>&)>& done,
                  std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Peers
