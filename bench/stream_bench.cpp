#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_statistics.h"
#include "common/thread_signal_stack.h"
#include "speech/stream/stream_client.h"
#include "speech/tests/owner_loop.h"
#include "tests/peers/front_end_peer_process.h"
#include "tests/support/private_runtime_dir.h"

namespace {

using namespace Tesselink::Linux::NativeAsr;
using namespace std::chrono_literals;

constexpr std::size_t kTextUnits = 2048;  // a 4 KiB round text

StreamRequest update_request() {
    StreamRequest request;
    request.op = StreamOp::update;
    request.session = u"speech-1";
    request.text = std::u16string(kTextUnits, u'字');
    request.confirmed_length = 12;
    request.keep_active = true;
    return request;
}

void peak_memory_counter(benchmark::State& state) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_kib"] = static_cast<double>(usage.ru_maxrss);
}

// Microseconds of each round trip of `out` bytes one way and `back` bytes the other
// over a Unix stream socket pair with an echoing thread: the floor under one exchange.
std::vector<double> raw_ping_pongs_us(std::size_t out, std::size_t back, int rounds) {
    std::vector<double> micros;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return micros;
    std::thread echo = Tesselink::Linux::start_thread("tl-bench-echo", [&] {
        std::string in(out, '\0');
        const std::string reply(back, 'r');
        for (int i = 0; i < rounds; ++i) {
            std::size_t got = 0;
            while (got < out) {
                const ssize_t n = ::read(fds[1], in.data() + got, out - got);
                if (n <= 0) return;
                got += static_cast<std::size_t>(n);
            }
            if (::write(fds[1], reply.data(), back) != static_cast<ssize_t>(back)) return;
        }
    });
    const std::string frame(out, 'f');
    std::string in(back, '\0');
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (::write(fds[0], frame.data(), out) != static_cast<ssize_t>(out)) break;
        std::size_t got = 0;
        while (got < back) {
            const ssize_t n = ::read(fds[0], in.data() + got, back - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
    return micros;
}

// One update exchange: submit, the fcitx5 double answers over a fresh checked
// connection, the completion runs on an owner loop. Each exchange is timed from
// submit to the start of its completion, where the owner has the reply; the
// benchmark's own time also holds the wake of the benchmark thread after it.
// Counters give the median, p99 and mean, the raw socket ping-pong of the same sizes
// and the ratio of the medians.
void BM_StreamExchange(benchmark::State& state) {
    const Tesselink::Testing::PrivateRuntimeDir runtime;
    const std::filesystem::path script = runtime.path() / "script";
    std::ofstream(script) << "update has_target=1\n";
    Tesselink::Peers::FrontEndPeerProcess peer(TESSELINK_FCITX5_PEER_EXECUTABLE,
                                               {"--speech-stream", script.string()});
    if (!peer.started() || peer.read_line(20s) != "listening") {
        state.SkipWithError("the fcitx5 double did not start");
        return;
    }
    Tesselink::Linux::Asr::Testing::OwnerLoop owner;
    Client client([&owner](std::function<void()> task) { return owner.post(std::move(task)); },
                  ClientConfiguration{"", "fcitx5", -1, 1500});
    const StreamRequest request = update_request();
    StreamRequest numbered = request;  // the client numbers it; the size is the same
    numbered.request_id = u"000001";
    const std::size_t frame_bytes = encode_stream_request(numbered).size();
    std::size_t reply_bytes = 0;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<double> exchanges_us;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bool done = false;
        bool ok = false;
        std::chrono::steady_clock::time_point answered;
        client.submit(request, [&](const StreamReply& reply) {
            const auto now = std::chrono::steady_clock::now();
            const std::lock_guard lock(mutex);
            answered = now;
            ok = reply.ok;
            reply_bytes = reply.raw_json.size() + 1;
            done = true;
            changed.notify_all();
        });
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done; });
        if (!ok) {
            state.SkipWithError("the exchange failed");
            break;
        }
        exchanges_us.push_back(std::chrono::duration<double, std::micro>(answered - start).count());
        lock.unlock();
        (void)peer.read_line(20s);  // the double's log line; keeps its output pipe empty
    }
    const std::vector<double> raw = raw_ping_pongs_us(frame_bytes, reply_bytes, 2000);
    const double median = Tesselink::Bench::percentile(exchanges_us, 0.5);
    const double raw_median = Tesselink::Bench::percentile(raw, 0.5);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = Tesselink::Bench::p99(exchanges_us);
    state.counters["mean_us"] = Tesselink::Bench::mean(exchanges_us);
    state.counters["raw_median_us"] = raw_median;
    state.counters["raw_p99_us"] = Tesselink::Bench::p99(raw);
    state.counters["ratio"] = raw_median > 0 ? median / raw_median : 0;
    state.counters["frame_bytes"] = static_cast<double>(frame_bytes);
}
BENCHMARK(BM_StreamExchange)->Unit(benchmark::kMicrosecond);

// encode_stream_request at the largest JSON a frame may carry.
void BM_StreamCodecEncodeLargest(benchmark::State& state) {
    StreamRequest request = update_request();
    const std::size_t fixed =
        std::u16string_view(
            u"{\"confirmed_length\":12,\"keep_active\":true,\"op\":\"update\","
            u"\"request_id\":\"000001\",\"session\":\"speech-1\",\"text\":\"\"}")
            .size();
    request.request_id = u"000001";
    request.text = std::u16string(kMaxRequestJsonUnits - fixed, u'字');
    for (auto _ : state) {
        std::string frame = encode_stream_request(request);
        if (frame.size() != 4 + kMaxFrameTextBytes) state.SkipWithError("not the largest frame");
        benchmark::DoNotOptimize(frame);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kMaxFrameTextBytes));
    peak_memory_counter(state);
}
BENCHMARK(BM_StreamCodecEncodeLargest)->Unit(benchmark::kMillisecond);

// Both ends' codec work on the 4 KiB update of BM_StreamExchange: the client's
// encode_stream_request (with its check), the serving side's decode_stream_frame.
void BM_StreamCodecUpdate(benchmark::State& state) {
    StreamRequest request = update_request();
    request.request_id = u"000001";
    for (auto _ : state) {
        std::string frame = encode_stream_request(request);
        std::optional<StreamRequest> decoded = decode_stream_frame(frame);
        if (!decoded || decoded->text != request.text) state.SkipWithError("not the same update");
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_StreamCodecUpdate)->Unit(benchmark::kMicrosecond);

// decode_stream_reply of a 1 MiB line.
void BM_StreamCodecDecodeReply1MiB(benchmark::State& state) {
    const std::string head = R"({"ok":true,"request_id":"000001","clipboard_text":")";
    const std::string tail = "\"}";
    const std::string line =
        head + std::string(kMaxReplyBytes - head.size() - tail.size(), 'x') + tail + "\n";
    for (auto _ : state) {
        std::optional<StreamReply> reply = decode_stream_reply(line);
        if (!reply) state.SkipWithError("refused");
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(line.size()));
    peak_memory_counter(state);
}
BENCHMARK(BM_StreamCodecDecodeReply1MiB)->Unit(benchmark::kMillisecond);

}  // namespace
