// The speech websocket against the scripted TLS echo server on 127.0.0.1:
// - WebSocketRoundTrip: one 100-byte text message there and back over an open
//   socket, beside a plain synchronous Beast client on the same server in the
//   same run ("x_raw" is the ratio of medians; median and p99 in microseconds).
// - WebSocketConnect: a socket's whole set-up (resolver program, TCP, TLS,
//   upgrade) until `opened`, beside a plain TCP and TLS connect to the server.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_statistics.h"
#include "speech/online/speech_web_socket.h"
#include "tests/peers/asr_service_peer.h"
#include "tests/peers/test_certificates.h"

namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Tesselink::Peers::AsrServicePeer;
using Tesselink::Peers::TestCertificate;

// One test authority, its "localhost" leaf and the authority's file.
struct Trust {
    Trust()
        : authority(TestCertificate::authority("Tesselink bench authority")),
          leaf(TestCertificate::issued_by(authority, "DNS:localhost")),
          file(std::filesystem::temp_directory_path() / "tesselink-websocket-bench-ca.pem") {
        std::ofstream(file) << authority.pem();
    }
    ~Trust() { std::filesystem::remove(file); }
    TestCertificate authority;
    TestCertificate leaf;
    std::filesystem::path file;
};

Trust& trust() {
    static Trust shared;
    return shared;
}

Tesselink::Linux::Asr::NativeWebSocketOptions options() {
    return {5000, 30000, "localhost", trust().file.string()};
}

std::string url(std::uint16_t port) {
    return "wss://localhost:" + std::to_string(port) + "/v1/asrsdk/ast?bench=1";
}

// What a socket's callbacks tell the bench thread.
struct Signals {
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
    bool ended = false;
    int messages = 0;

    Tesselink::Asr::SpeechWebSocket::Events events() {
        Tesselink::Asr::SpeechWebSocket::Events events;
        events.opened = [this] { note([this] { opened = true; }); };
        events.message = [this](std::string) { note([this] { ++messages; }); };
        events.failed = [this](std::string) { note([this] { ended = true; }); };
        events.closed = [this](Tesselink::Asr::SpeechWebSocket::Close) {
            note([this] { ended = true; });
        };
        return events;
    }
    template <class Change>
    void note(Change change) {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }
    template <class Predicate>
    bool wait(Predicate done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return done() || ended; }) &&
               !ended;
    }
};

void report(benchmark::State& state, const std::vector<double>& micros, double raw_median) {
    const double median = Tesselink::Bench::percentile(micros, 0.5);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = Tesselink::Bench::p99(micros);
    if (raw_median > 0) state.counters["x_raw"] = median / raw_median;
}

double raw_round_trip_median = 0;
double raw_connect_median = 0;

void BM_WebSocketRoundTripRaw(benchmark::State& state) {
    AsrServicePeer peer(trust().leaf, {});
    boost::asio::io_context io;
    ssl::context context(ssl::context::tls_client);
    context.load_verify_file(trust().file.string());
    context.set_verify_mode(ssl::verify_peer);
    websocket::stream<beast::ssl_stream<tcp::socket>> ws(io, context);
    SSL_set_tlsext_host_name(ws.next_layer().native_handle(), "localhost");
    boost::asio::connect(
        beast::get_lowest_layer(ws),
        std::vector{tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), peer.port())});
    ws.next_layer().handshake(ssl::stream_base::client);
    ws.handshake("localhost:" + std::to_string(peer.port()), "/v1/asrsdk/ast?bench=1");
    ws.text(true);
    const std::string text(100, 'r');
    beast::flat_buffer buffer;
    std::vector<double> micros;
    for (auto _ : state) {
        const auto began = Clock::now();
        ws.write(boost::asio::buffer(text));
        ws.read(buffer);
        buffer.consume(buffer.size());
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
    }
    ws.close(websocket::close_code::normal);
    raw_round_trip_median = Tesselink::Bench::percentile(micros, 0.5);
    report(state, micros, 0);
}
BENCHMARK(BM_WebSocketRoundTripRaw)->Unit(benchmark::kMicrosecond);

void BM_WebSocketRoundTrip(benchmark::State& state) {
    AsrServicePeer peer(trust().leaf, {});
    Signals signals;
    auto socket = Tesselink::Linux::Asr::make_native_web_socket(options());
    socket->open(url(peer.port()), signals.events());
    if (!signals.wait([&] { return signals.opened; })) {
        state.SkipWithError("the socket did not open");
        return;
    }
    const std::string text(100, 'n');
    std::vector<double> micros;
    int expected = 0;
    for (auto _ : state) {
        const auto began = Clock::now();
        socket->send(text);
        ++expected;
        if (!signals.wait([&] { return signals.messages == expected; })) {
            state.SkipWithError("no echo");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
    }
    socket->close();
    signals.wait([] { return false; });
    report(state, micros, raw_round_trip_median);
}
BENCHMARK(BM_WebSocketRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_WebSocketConnectRaw(benchmark::State& state) {
    AsrServicePeer peer(trust().leaf, {});
    boost::asio::io_context io;
    ssl::context context(ssl::context::tls_client);
    context.load_verify_file(trust().file.string());
    context.set_verify_mode(ssl::verify_peer);
    const std::vector endpoints{
        tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), peer.port())};
    std::vector<double> micros;
    for (auto _ : state) {
        const auto began = Clock::now();
        beast::ssl_stream<tcp::socket> stream(io, context);
        SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
        boost::asio::connect(beast::get_lowest_layer(stream), endpoints);
        stream.handshake(ssl::stream_base::client);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
    }
    raw_connect_median = Tesselink::Bench::percentile(micros, 0.5);
    report(state, micros, 0);
}
BENCHMARK(BM_WebSocketConnectRaw)->Unit(benchmark::kMicrosecond);

void BM_WebSocketConnect(benchmark::State& state) {
    AsrServicePeer peer(trust().leaf, {});
    std::vector<double> micros;
    for (auto _ : state) {
        Signals signals;
        const auto began = Clock::now();
        auto socket = Tesselink::Linux::Asr::make_native_web_socket(options());
        socket->open(url(peer.port()), signals.events());
        if (!signals.wait([&] { return signals.opened; })) {
            state.SkipWithError("the socket did not open");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
        state.PauseTiming();
        socket.reset();
        state.ResumeTiming();
    }
    report(state, micros, raw_connect_median);
}
BENCHMARK(BM_WebSocketConnect)->Unit(benchmark::kMicrosecond);

}  // namespace
