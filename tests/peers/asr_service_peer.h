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
        recognise,          // the recognition protocol, answered by `steps`
    };

    // The position of a step that comes after the end-of-audio frame.
    static constexpr int kAfterEnd = -1;

    // One answer of a recognising service: after `after_frames` audio-carrying frames
    // of the round (0: at once after the upgrade; kAfterEnd: after the end frame),
    // `text` as a text message, then, with a `close_code`, the close handshake with
    // that code (nothing is sent after it). A step without text or close is silence.
    struct Step {
        int after_frames = kAfterEnd;
        std::string text;
        int close_code = 0;
    };

    struct Script {
        Behaviour behaviour = Behaviour::echo;
        int answers = 0;
        int close_code = 1000;
        std::size_t text_size = 0;
        // recognise: the PEM private key whose public half encrypted the requests,
        // and the answers, in order, for every connection.
        std::string private_key_pem{};
        std::vector<Step> steps{};
    };

    struct Record {
        std::chrono::steady_clock::time_point at;
        // "accepted", "target", "message", "ping", "tls_failed", "closed"; when
        // recognising also "document" (the decrypted request), "request_error",
        // "frame_error", "pcm" (SHA-256 of the round's audio, at the end frame) and
        // "answered" (the text of each step sent)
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
