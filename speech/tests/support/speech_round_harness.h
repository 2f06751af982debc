#pragma once

// One whole speech round with real processes and sockets, for the end-to-end tests
// and the benchmark: an interaction core on an owner thread, its requests carried
// by the stream client to the fcitx5 double; a capture source playing a PCM file
// through the file backend in real time, feeding an online round whose websocket
// reaches the recognition service double over TLS on loopback (the address asked
// of the real resolver beside the running binary); the round's results handed into
// the core as the offline session hands them. The core's timers are not armed:
// every round here ends through the online round's own deadlines. The caller
// provides a private runtime directory.
//
// `play_through_role` runs the same round through the real role instead: its
// activation socket gets "BEGIN_REALTIME", the harness stands in for the role's
// offline session (the core built from the role's ports, the PCM file played into
// the round the role's online factory makes) and, once all the audio went out,
// "END_REALTIME". While the harness lives, every round the online factories make
// has its key and socket pointed at the doubles.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/peers/asr_service_peer.h"

namespace Tesselink::Peers {
class FrontEndPeerProcess;
}

namespace Tesselink::Linux::Asr::Testing {

struct SpeechRoundSetup {
    std::string front_end_program;  // the fcitx5 double
    std::string front_end_script;   // its rules
    std::vector<Peers::AsrServicePeer::Step> service_steps;
    bool key_file = true;  // "data/rsa_public_key.pem" is there
    bool rewrite = false;  // the session has skills
};

struct SpeechRoundOutcome {
    bool closed = false;  // the core closed its round in time (or, refused at begin, ended it)
    std::vector<std::string> front_end_lines;  // "request ..." lines, in order
    std::string message;                       // the core's message, UTF-8
    std::string text;                          // the core's text, UTF-8
    bool copied = false;                       // the text went to the clipboard
    std::vector<std::string> round_events;  // "ready", "text", "final", "failed:…", "unavailable:…"
    // Monotonic stamps: when the harness called finish after the last chunk, and
    // when the front end printed the end request (its mono_ns).
    std::optional<std::chrono::nanoseconds> finished_at;
    std::optional<std::chrono::nanoseconds> end_request_at;

    // Through the role only. What each round its online factory made was made from,
    // before the harness pointed the key and the socket at the doubles.
    struct MadeRound {
        std::filesystem::path key_path;
        std::uint64_t finish_timeout_ms = 0;
        bool socket_factory = false;  // a socket other than the native one was asked for
    };
    std::vector<MadeRound> made_rounds;
    bool role_online_factory = false;  // the settings of the role's begin carried one
    bool role_ended_round = false;     // the role presented the round's finished snapshot
};

class SpeechRoundHarness {
public:
    explicit SpeechRoundHarness(SpeechRoundSetup setup);
    ~SpeechRoundHarness();
    SpeechRoundHarness(const SpeechRoundHarness&) = delete;
    SpeechRoundHarness& operator=(const SpeechRoundHarness&) = delete;

    // Both doubles run.
    [[nodiscard]] bool ready() const;
    // Plays one round of 16 kHz 16-bit mono PCM from `pcm_file`; waits until the
    // core closed it (at most `timeout`, times the deadline factor).
    SpeechRoundOutcome play(const std::filesystem::path& pcm_file,
                            std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // The same round through the real role, begun and ended on its activation socket.
    SpeechRoundOutcome play_through_role(
        const std::filesystem::path& pcm_file,
        std::chrono::milliseconds timeout = std::chrono::seconds(60));

    [[nodiscard]] Peers::AsrServicePeer& service();
    [[nodiscard]] std::uint16_t service_port() const;
    [[nodiscard]] const std::filesystem::path& ca_file() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux::Asr::Testing
