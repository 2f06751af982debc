// Online rounds over the real websocket against a service that ends connections the
// way real services do and breaks the protocol: the round's end and its message
// come from what the service sent, at once, whatever the transport does after.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/native_config_path.h"
#include "speech/online/online_round_driver.h"
#include "speech/online/online_session.h"
#include "speech/tests/support/online_round_owner.h"
#include "tests/peers/hostile_service_peer.h"
#include "tests/peers/test_certificates.h"
#include "tests/support/deadline_factor.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux::Asr {
namespace {

using namespace std::chrono_literals;
using Peers::HostileServicePeer;
using Peers::TestCertificate;
using Tesselink::Testing::scaled_deadline;
using Testing::RoundRecorder;
using Clock = std::chrono::steady_clock;
using Fault = HostileServicePeer::Fault;
using Lines = std::vector<std::string>;

// The unit, in bytes, by which the tests size their audio.
constexpr std::size_t kFrame = 1280;

// Gives each test a certificate authority, a leaf for localhost and the service's public key, with
// the files in a temporary directory. start() points the speech host at a peer and opens a round
// that trusts this authority, so the TLS handshake is a real one.
class HostileService : public ::testing::Test {
protected:
    // The leaf is signed by authority_, so authority_ has to stay declared before it: members are
    // initialised in the order of declaration, not of this list.
    HostileService()
        : authority_(TestCertificate::authority("Tesselink hostile authority")),
          leaf_(TestCertificate::issued_by(authority_, "DNS:localhost")) {
        ca_file_ = directory_.path() / "ca.pem";
        Tesselink::Testing::write_file(ca_file_, authority_.pem());
        key_path_ = directory_.path() / "data/rsa_public_key.pem";
        Tesselink::Testing::write_file(key_path_, Testing::service_public_key_pem());
    }
    // The host override outlives the fixture unless it is cleared, and would send a later test to
    // a port no longer served.
    ~HostileService() override { set_speech_service_hosts_for_testing(std::nullopt); }

    // A started round on the real socket to `peer`, with the online session's
    // timeouts unless `idle_ms` is given.
    std::shared_ptr<NativeRecognitionSession> start(const HostileServicePeer& peer,
                                                    RoundRecorder& recorder,
                                                    std::int64_t idle_ms = 30000) {
        // The port differs from peer to peer, so the host is set for each round, before the
        // session is made.
        set_speech_service_hosts_for_testing(
            SpeechServiceHosts{"localhost:" + std::to_string(peer.port()), ""});
        OnlineSessionInputs inputs;
        inputs.prepared = Testing::prepared_session();
        inputs.key_path = key_path_;
        inputs.events = recorder.events();
        // The factory holds copies of the path and the limit, because it may be called after this
        // function has returned.
        inputs.socket_factory = [ca = ca_file_.string(), idle_ms] {
            return make_native_web_socket(NativeWebSocketOptions{5000, idle_ms, "localhost", ca});
        };
        auto round = make_online_session(std::move(inputs));
        round->start();
        // The round reports into the recorder, so callers declare the recorder first and join the
        // round before both go out of scope.
        return round;
    }

    static std::string pcm(std::size_t size) { return std::string(size, '\x11'); }

    Tesselink::Testing::TempDir directory_{"tl-hostile-service"};
    TestCertificate authority_;
    TestCertificate leaf_;
    std::filesystem::path ca_file_;
    std::filesystem::path key_path_;
};

// Close code 1011 must surface as a service error, whether the connection then drops or stays
// open. Neither ending may replace that message with the one for a lost connection.
TEST_F(HostileService, ACloseAfterTheAudioEndsWithItsCodeWithinTheFinalDeadline) {
    struct Row {
        const char* name;
        const char* property;
        Fault fault;
    };
    const Row rows[] = {
        {"close 1011, then FIN without close_notify", "fin_ms", Fault::close_then_fin},
        {"close 1011, TCP held open", "held_ms", Fault::close_and_hold},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostileServicePeer peer(leaf_, {row.fault, HostileServicePeer::kAfterEnd, 1011});
        RoundRecorder recorder;
        auto round = start(peer, recorder);
        // Audio goes in only once the round has reported ready, so the fault meets an open
        // connection.
        ASSERT_TRUE(recorder.wait_for_line("ready"));
        const std::string audio = pcm(3 * kFrame);
        ASSERT_TRUE(round->append_audio(audio.data(), audio.size()));
        round->finish();
        ASSERT_TRUE(recorder.wait_for_end(30s));
        const auto ended = Clock::now();
        EXPECT_EQ(recorder.lines(), (Lines{"ready", "failed:服务异常，请稍后重试"}));
        const auto fault = peer.time_of("fault");
        ASSERT_TRUE(fault);
        // Timed from the moment the peer misbehaved. Staying under the wait for a final result
        // shows that the close ended the round and not that timeout.
        EXPECT_LT(ended - *fault, kFinalResultWait);
        // Kept in the test report, so a slow drift is visible before it reaches the limit.
        RecordProperty(row.property, static_cast<int>((ended - *fault) / 1ms));
        round->join();
    }
}

// A breach of the websocket protocol counts as a broken connection, so these rows expect the
// network message and not the service one. The round has not been finished here: the violation
// itself has to end it.
TEST_F(HostileService, AProtocolViolationEndsTheRoundWithinASecond) {
    struct Row {
        const char* name;
        const char* property;  // the time it took, in the test's record
        Fault fault;
    };
    const Row rows[] = {
        {"masked frame", "masked_ms", Fault::masked_frame},
        {"close code 1005", "close_1005_ms", Fault::close_1005},
        {"2^62-byte header", "huge_header_ms", Fault::huge_header},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The service stays connected and silent after the violation.
        HostileServicePeer peer(leaf_, {row.fault, 1});
        RoundRecorder recorder;
        auto round = start(peer, recorder);
        ASSERT_TRUE(recorder.wait_for_line("ready"));
        const std::string audio = pcm(kFrame);
        ASSERT_TRUE(round->append_audio(audio.data(), audio.size()));
        ASSERT_TRUE(recorder.wait_for_end(30s));
        const auto ended = Clock::now();
        EXPECT_EQ(recorder.lines(), (Lines{"ready", "failed:连接中断，请检查网络"}));
        const auto fault = peer.time_of("fault");
        ASSERT_TRUE(fault);
        // The default idle limit is 30 seconds, so ending within the scaled second can't be the
        // work of that timeout.
        EXPECT_LT(ended - *fault, scaled_deadline(1s));
        RecordProperty(row.property, static_cast<int>((ended - *fault) / 1ms));
        round->cancel();
        round->join();
    }
}

// Pings, pongs and empty continuation frames show that the peer is alive but bring no data. If
// they reset the idle limit, a service could hold a round open without end.
TEST_F(HostileService, OnlyDataKeepsARoundAliveBeforeFinish) {
    struct Row {
        const char* name;
        Fault fault;
    };
    const Row rows[] = {
        {"ping flood", Fault::ping_flood},
        {"endless empty continuation frames", Fault::empty_continuations},
        {"pongs and nothing else", Fault::quiet},
    };
    // Far below the default of 30000, so each row takes well under a second of waiting when the
    // limit works.
    constexpr std::int64_t kIdleMs = 600;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostileServicePeer peer(leaf_, {row.fault, 0, 1011, 5ms});
        RoundRecorder recorder;
        auto round = start(peer, recorder, kIdleMs);
        ASSERT_TRUE(recorder.wait_for_line("ready"));
        const auto opened = Clock::now();
        // Much longer than the 600 ms limit: a round kept alive by control traffic would run out
        // of this wait and fail here.
        ASSERT_TRUE(recorder.wait_for_end(20s));
        EXPECT_EQ(recorder.lines(), (Lines{"ready", "failed:连接中断，请检查网络"}));
        // Not before the idle limit: the round is not cut short either.
        EXPECT_GE(Clock::now() - opened, std::chrono::milliseconds(kIdleMs) - 100ms);
        round->join();
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
