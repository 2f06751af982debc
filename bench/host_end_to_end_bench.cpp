// The real TesselinkHost over its own socket, with a front end driven directly
// from this process (the fcitx5 test peer connects and says hello, then hands
// the connection over): 10,000 key transactions, each timed from writing its
// frame to reading its "KEY_RESULT:", interleaved with the raw round trip of a
// frame of the same size through a Unix socket to an echoing thread, plus the
// host's "NATIVE_PING" / "NATIVE_PONG". In the same run, the engine alone
// types the same keys. Reported: key round trip / raw round trip, and the host
// time beyond the engine (key round trip - raw round trip - engine time), per
// key; and the time from starting the host to its "READY=1" notification.
// Then the host's memory after 200 typed sentences, and its start-up on a
// fresh and on a used data root.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_statistics.h"
#include "common/keysyms.h"
#include "common/utf8.h"
#include "engine/native_host_engine.h"
#include "tests/peers/direct_front_end.h"
#include "tests/peers/frame_reader.h"
#include "tests/peers/front_end_peer_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using Tesselink::Peers::DirectFrontEnd;
using Tesselink::Peers::FrontEndPeerProcess;
using namespace std::chrono_literals;

using Tesselink::Bench::key_line;
using Tesselink::Bench::mean;
using Tesselink::Bench::percentile;
using Tesselink::Bench::read_until;
using Tesselink::Bench::rollup_kib;

constexpr int kTransactions = 10'000;
// "zhuoni" pressed and released, then Escape: no commit to acknowledge.
constexpr int kEscape = Tesselink::Keys::kEscape;
constexpr int kKeys[] = {'z', 'h', 'u', 'o', 'n', 'i', kEscape};
// The host's default page of 5, and one more to know of a next page.
constexpr int kPageFetch = 6;

double micros(Clock::duration elapsed) {
    return std::chrono::duration<double, std::micro>(elapsed).count();
}

// The bare transport: a thread that sends back every frame it reads.
class EchoSocket {
public:
    EchoSocket() {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
        near_ = pair[0];
        far_ = pair[1];
        thread_ = std::thread([this] { echo(); });
    }
    ~EchoSocket() {
        if (near_ >= 0) ::shutdown(near_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (near_ >= 0) ::close(near_);
        if (far_ >= 0) ::close(far_);
    }
    // One frame there and back; false when it did not come back whole.
    [[nodiscard]] bool round_trip(std::string_view frame) const {
        if (!write_all(near_, frame)) return false;
        std::string back;
        char chunk[65536];
        while (back.size() < frame.size()) {
            const ssize_t n = ::recv(near_, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            back.append(chunk, static_cast<std::size_t>(n));
        }
        return back == frame;
    }

private:
    static bool write_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    void echo() const {
        Tesselink::Peers::FrameReader reader;
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(far_, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            reader.append(std::string_view(chunk, static_cast<std::size_t>(n)));
            std::u16string line;
            while (reader.next(line) == Tesselink::Peers::FrameReader::Status::line) {
                if (!write_all(far_, DirectFrontEnd::frame(Tesselink::Storage::encode_utf8(line))))
                    return;
            }
        }
    }

    int near_ = -1;
    int far_ = -1;
    std::thread thread_;
};

// Microseconds of engine work for each transaction of the same key sequence:
// a press goes to the engine and fetches the first page, as the host does; a
// release costs the engine nothing.
std::optional<std::vector<double>> engine_times() {
    Tesselink::input_engine::ZyNativeResources resources;
    resources.dictionary_directory = TESSELINK_DICT_DIR;
    const Tesselink::Engine::NativeHostEngine made =
        Tesselink::Linux::make_native_engine_session(std::move(resources), {});
    Tesselink::IInputEngine& session = *made.engine;
    if (!session.initialize()) return std::nullopt;
    std::vector<double> times;
    times.reserve(kTransactions);
    while (times.size() < kTransactions) {
        for (const int key : kKeys) {
            const auto started = Clock::now();
            if (key == kEscape) {
                session.reset();
            } else {
                benchmark::DoNotOptimize(session.process_key(static_cast<std::uint32_t>(key), 0));
                benchmark::DoNotOptimize(session.candidates(0, kPageFetch));
            }
            times.push_back(micros(Clock::now() - started));
            times.push_back(0);
        }
    }
    times.resize(kTransactions);
    return times;
}

void BM_HostKeyResultOverTheSocket(benchmark::State& state) {
    for (auto _ : state) {
        const Tesselink::Bench::PrivateHome home;
        const Tesselink::Bench::NotifySocket notify(home.root() + "/notify");
        const auto started = Clock::now();
        FrontEndPeerProcess host(TESSELINK_HOST_EXECUTABLE, {"--graphical-session"});
        if (!notify.wait_ready(std::chrono::seconds(30))) {
            state.SkipWithError("the host never notified readiness");
            return;
        }
        const double ready_ms =
            std::chrono::duration<double, std::milli>(Clock::now() - started).count();

        auto link =
            Tesselink::Bench::connect_front_end(TESSELINK_FCITX5_PEER_EXECUTABLE, home.root());
        if (!link) {
            state.SkipWithError("the front end did not connect");
            return;
        }
        DirectFrontEnd& front_end = link->front_end;
        const std::string& generation = link->generation;

        const EchoSocket echo;
        std::vector<double> key_us;
        std::vector<double> raw_us;
        std::vector<double> ping_us;
        key_us.reserve(kTransactions);
        raw_us.reserve(kTransactions);
        std::uint64_t sequence = 0;
        while (key_us.size() < kTransactions) {
            for (const int key : kKeys) {
                for (const bool pressed : {true, false}) {
                    const std::string number = std::to_string(++sequence);
                    const std::string frame =
                        DirectFrontEnd::frame(key_line(sequence, generation, key, pressed));
                    const auto sent = Clock::now();
                    if (!front_end.write_bytes(frame) ||
                        !read_until(front_end, "KEY_RESULT:" + number + ":")) {
                        state.SkipWithError("a key went unanswered");
                        return;
                    }
                    key_us.push_back(micros(Clock::now() - sent));

                    const auto echoed = Clock::now();
                    if (!echo.round_trip(frame)) {
                        state.SkipWithError("the echo socket failed");
                        return;
                    }
                    raw_us.push_back(micros(Clock::now() - echoed));
                }
            }
            const auto sent = Clock::now();
            if (!front_end.send("NATIVE_PING") || !read_until(front_end, "NATIVE_PONG")) {
                state.SkipWithError("no NATIVE_PONG");
                return;
            }
            ping_us.push_back(micros(Clock::now() - sent));
        }
        key_us.resize(kTransactions);
        raw_us.resize(kTransactions);
        if (host.pid() > 0) ::kill(host.pid(), SIGTERM);
        (void)host.wait_exit(10s);

        const auto engine_us = engine_times();
        if (!engine_us) {
            state.SkipWithError("the engine dictionaries did not load");
            return;
        }

        const double key_median = percentile(key_us, 0.5);
        const double raw_median = percentile(raw_us, 0.5);
        state.counters["keys"] = static_cast<double>(key_us.size());
        state.counters["key_median_us"] = key_median;
        state.counters["key_p99_us"] = percentile(key_us, 0.99);
        state.counters["key_mean_us"] = mean(key_us);
        state.counters["raw_median_us"] = raw_median;
        state.counters["raw_mean_us"] = mean(raw_us);
        state.counters["ping_median_us"] = percentile(ping_us, 0.5);
        state.counters["engine_mean_us"] = mean(*engine_us);
        state.counters["key_over_raw"] = raw_median > 0 ? key_median / raw_median : 0;
        state.counters["host_beyond_engine_us"] = mean(key_us) - mean(raw_us) - mean(*engine_us);
        state.counters["start_to_ready_ms"] = ready_ms;
    }
}
BENCHMARK(BM_HostKeyResultOverTheSocket)->Iterations(1)->Unit(benchmark::kMillisecond);

// Everyday and technical sentences of our own, typed whole and then cleared.
constexpr const char* kSentences[] = {
    "qingzaixiamiandeshurukuangzhongtianxienideyonghuming",
    "womenxuyaozaizhouwuzhiqianwanchengzhegexiangmu",
    "xitonghuizidongbaocunnixiugaiguodewenjian",
    "zhegehanshudefanhuizhishiyigezifuchuan",
    "mingtianzaoshangbadianwoyaoqujichangjiepengyou",
    "ruguochengxuyunxingchucuoqingchakanrizhiwenjian",
    "tapaodetebiekuaisuoyiyingledebisai",
    "zhebenshudeneirongfeichangfengfu",
    "qingbaxinmimashuruliangci",
    "xiawuwomenzaihuiyishitaolunxiayigejidudejihua",
};

// The host's memory after 200 sentences typed letter by letter, each cleared
// with Escape, and its start-up to "READY=1" on a fresh data root and again on
// the same data root.
void BM_HostMemoryAfterSentences(benchmark::State& state) {
    for (auto _ : state) {
        const Tesselink::Bench::PrivateHome home;
        double fresh_ms = 0;
        {
            const Tesselink::Bench::NotifySocket notify(home.root() + "/notify-fresh");
            const auto started = Clock::now();
            FrontEndPeerProcess host(TESSELINK_HOST_EXECUTABLE, {"--graphical-session"});
            if (!notify.wait_ready(std::chrono::seconds(30))) {
                state.SkipWithError("the host never notified readiness");
                return;
            }
            fresh_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
            if (host.pid() > 0) ::kill(host.pid(), SIGTERM);
            (void)host.wait_exit(10s);
        }
        const Tesselink::Bench::NotifySocket notify(home.root() + "/notify");
        const auto started = Clock::now();
        FrontEndPeerProcess host(TESSELINK_HOST_EXECUTABLE, {"--graphical-session"});
        if (!notify.wait_ready(std::chrono::seconds(30))) {
            state.SkipWithError("the host never notified readiness on restart");
            return;
        }
        const double restart_ms =
            std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        const double ready_rss = rollup_kib(host.pid(), "Rss");
        auto link =
            Tesselink::Bench::connect_front_end(TESSELINK_FCITX5_PEER_EXECUTABLE, home.root());
        if (!link) {
            state.SkipWithError("the front end did not connect");
            return;
        }
        std::uint64_t sequence = 0;
        auto press = [&](int key) {
            for (const bool pressed : {true, false}) {
                const std::string number = std::to_string(++sequence);
                if (!link->front_end.write_bytes(DirectFrontEnd::frame(
                        key_line(sequence, link->generation, key, pressed))) ||
                    !read_until(link->front_end, "KEY_RESULT:" + number + ":"))
                    return false;
            }
            return true;
        };
        constexpr int kSentenceCount = 200;
        for (int i = 0; i < kSentenceCount; ++i) {
            const char* line = kSentences[i % std::size(kSentences)];
            for (const char* c = line; *c; ++c) {
                if (!press(*c)) {
                    state.SkipWithError("a key went unanswered");
                    return;
                }
            }
            if (!press(kEscape)) {
                state.SkipWithError("Escape went unanswered");
                return;
            }
        }
        state.counters["fresh_start_to_ready_ms"] = fresh_ms;
        state.counters["restart_to_ready_ms"] = restart_ms;
        state.counters["ready_rss_kib"] = ready_rss;
        state.counters["rss_kib"] = rollup_kib(host.pid(), "Rss");
        state.counters["pss_kib"] = rollup_kib(host.pid(), "Pss");
        state.counters["private_dirty_kib"] = rollup_kib(host.pid(), "Private_Dirty");
        state.counters["private_clean_kib"] = rollup_kib(host.pid(), "Private_Clean");
        state.counters["shared_clean_kib"] = rollup_kib(host.pid(), "Shared_Clean");
        if (host.pid() > 0) ::kill(host.pid(), SIGTERM);
        (void)host.wait_exit(10s);
    }
}
BENCHMARK(BM_HostMemoryAfterSentences)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
