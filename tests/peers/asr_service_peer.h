#pragma once

// The recognition service's stand-in: a TLS WebSocket server on 127.0.0.1 that
// serves one connection at a time by a script, and records every request target
// and message with a monotonic time stamp.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Tesselink::Peers {

class TestCertificate;

class AsrServicePeer {
public:
    enum class Behaviour {
        echo,               // every message back as it came
        answer_then_close,  // echo `answers` messages, then close with `close_code`
        send_binary,        // one binary message after the upgrade, then echo
        send_text,          // one text of `text_size` bytes after the upgrade, then echo
        send_invalid_utf8,  // one text frame that is not UTF-8, then echo
        silent,             // read frames without answering (not even pings)
        refuse_upgrade,     // answer the upgrade with 403
        stall_tls,          // accept TCP, never answer the TLS handshake
    };

    struct Script {
        Behaviour behaviour = Behaviour::echo;
        int answers = 0;
        int close_code = 1000;
        std::size_t text_size = 0;
    };

    struct Record {
        std::chrono::steady_clock::time_point at;
        // "accepted", "target", "message", "ping", "tls_failed", "closed"
        std::string kind;
        std::string text;
    };

    // Listens at once; throws when it cannot.
    AsrServicePeer(const TestCertificate& certificate, Script script);
    ~AsrServicePeer();
    AsrServicePeer(const AsrServicePeer&) = delete;
    AsrServicePeer& operator=(const AsrServicePeer&) = delete;

    [[nodiscard]] std::uint16_t port() const;
    [[nodiscard]] std::vector<Record> records() const;
    // Waits until `done` holds for the records or `timeout` passes; whether it held.
    bool wait_for(const std::function<bool(const std::vector<Record>&)>& done,
                  std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Peers
