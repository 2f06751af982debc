// SpeechRoundLatency: whole speech rounds of 0.2 s of PCM each through capture, the
// online round over TLS to the recognition service double (answering at once after
// the end of audio, no rewrite asked for), the interaction core and the stream
// client to the fcitx5 double. Measured from the harness's finish after the last
// chunk to the fcitx5 double's stamp on the end request with the final text, both
// on the monotonic clock: median and p99 in milliseconds over 50 rounds, beside
// the native websocket's 100-byte round trip to a service double of the same
// certificate in the same run ("x_raw": the ratio of the medians).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_statistics.h"
#include "speech/online/speech_web_socket.h"
#include "speech/tests/support/online_round_owner.h"
#include "speech/tests/support/speech_round_harness.h"
#include "tests/peers/asr_service_peer.h"
#include "tests/peers/test_certificates.h"
#include "tests/support/private_runtime_dir.h"
#include "tests/support/temp_dir.h"

namespace {

using Tesselink::Linux::Asr::Testing::SpeechRoundHarness;
using Tesselink::Linux::Asr::Testing::SpeechRoundOutcome;
using Tesselink::Linux::Asr::Testing::SpeechRoundSetup;
using Tesselink::Peers::AsrServicePeer;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 50;

// The native socket's 100-byte round trip, in microseconds, to a service double
// that echoes, over the same TLS and loopback path.
std::vector<double> raw_round_trips(int count) {
    const auto leaf_authority = Tesselink::Peers::TestCertificate::authority("bench echo");
    const auto leaf = Tesselink::Peers::TestCertificate::issued_by(leaf_authority, "DNS:localhost");
    Tesselink::Testing::TempDir directory("tl-speech-round-bench");
    const auto ca = directory.path() / "ca.pem";
    Tesselink::Testing::write_file(ca, leaf_authority.pem());
    AsrServicePeer echo(leaf, {});
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
    bool ended = false;
    int messages = 0;
    Tesselink::Asr::SpeechWebSocket::Events events;
    const auto note = [&](auto change) {
        {
            const std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    };
    events.opened = [&] { note([&] { opened = true; }); };
    events.message = [&](std::string) { note([&] { ++messages; }); };
    events.failed = [&](std::string) { note([&] { ended = true; }); };
    events.closed = [&](Tesselink::Asr::SpeechWebSocket::Close) { note([&] { ended = true; }); };
    const auto wait = [&](auto done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return done() || ended; }) &&
               !ended;
    };
    auto socket =
        Tesselink::Linux::Asr::make_native_web_socket({5000, 30000, "localhost", ca.string()});
    socket->open("wss://localhost:" + std::to_string(echo.port()) + "/v1/asrsdk/ast?bench=1",
                 events);
    std::vector<double> micros;
    if (!wait([&] { return opened; })) return micros;
    const std::string text(100, 'n');
    for (int i = 1; i <= count; ++i) {
        const auto began = Clock::now();
        socket->send(text);
        if (!wait([&] { return messages == i; })) break;
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
    }
    socket->abort();
    return micros;
}

void BM_SpeechRoundLatency(benchmark::State& state) {
    Tesselink::Testing::PrivateRuntimeDir runtime;
    Tesselink::Testing::TempDir directory("tl-speech-round-bench");
    const auto pcm_file = directory.path() / "speech.pcm";
    Tesselink::Testing::write_file(pcm_file, std::string(6400, '\x10'));

    SpeechRoundSetup setup;
    setup.front_end_program = TESSELINK_FCITX5_PEER_EXECUTABLE;
    setup.front_end_script =
        "begin has_target=1 target_app_name=Editor\nend has_target=1 editor_delivered=1\n"
        "* has_target=1\n";
    setup.service_steps = {
        {AsrServicePeer::kAfterEnd, Tesselink::Linux::Asr::Testing::text_segment(1, "好的", true)},
        {AsrServicePeer::kAfterEnd, Tesselink::Linux::Asr::Testing::session_end_message()},
    };
    SpeechRoundHarness harness(setup);
    if (!harness.ready()) {
        state.SkipWithError("the doubles did not start");
        return;
    }
    std::vector<double> millis;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const SpeechRoundOutcome outcome = harness.play(pcm_file);
            if (!outcome.closed || !outcome.finished_at || !outcome.end_request_at ||
                outcome.text != "好的") {
                state.SkipWithError("a round did not deliver its text");
                return;
            }
            millis.push_back(std::chrono::duration<double, std::milli>(*outcome.end_request_at -
                                                                       *outcome.finished_at)
                                 .count());
        }
    }
    const std::vector<double> raw = raw_round_trips(kRounds);
    const double median = Tesselink::Bench::percentile(millis, 0.5);
    const double raw_median_ms = Tesselink::Bench::percentile(raw, 0.5) / 1000.0;
    state.counters["rounds"] = static_cast<double>(millis.size());
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = Tesselink::Bench::p99(millis);
    state.counters["raw_median_ms"] = raw_median_ms;
    if (raw_median_ms > 0) state.counters["x_raw"] = median / raw_median_ms;
}
BENCHMARK(BM_SpeechRoundLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
