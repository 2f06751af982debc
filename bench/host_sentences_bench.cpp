// The real TesselinkHost over its own socket typing real sentences: the first
// 200 of the development set, each typed a letter at a time (press and
// release) and cleared with Escape, every press answered with the candidates
// of the new input before its "KEY_RESULT:". Beside each transaction, the raw
// round trip of a frame of the same size through a Unix socket to an echoing
// thread; in the same run the engine alone types the same keys and fetches the
// first page, and libime (tools/libime_anchor.cpp, where it is built) types the
// same sentences a letter at a time reading its first page. Reported: the round
// trip's median and p99 over all transactions and over presses alone, libime's
// per-key median and p99 and the presses' ratios to them, the raw round trip,
// the engine's time, the host's time beyond the engine and its ratio to the raw
// round trip, the host's CPU time (user and system) per key typed with and beyond
// the engine's, and its private dirty memory after the sentences.
//
// TESSELINK_BENCH_HOST_WRAPPER, when set, is a command line put before the
// host's (its first word an absolute path), for instance
// "/usr/bin/valgrind --tool=callgrind --callgrind-out-file=/tmp/host.%p", so
// that the host's instructions per key can be counted; TESSELINK_BENCH_SENTENCES
// sets how many sentences are typed (0 measures the start-up and connection
// alone, to subtract).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_statistics.h"
#include "common/keysyms.h"
#include "common/utf8.h"
#include "engine/native_host_engine.h"
#include "host/tests/process_cpu_time.h"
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

constexpr int kEscape = Tesselink::Keys::kEscape;
constexpr int kDefaultSentences = 200;
// The host's default page of 5, and one more to know of a next page.
constexpr int kPageFetch = 6;

double micros(Clock::duration elapsed) {
    return std::chrono::duration<double, std::micro>(elapsed).count();
}

int sentence_count() {
    const char* text = std::getenv("TESSELINK_BENCH_SENTENCES");
    if (text == nullptr || *text == '\0') return kDefaultSentences;
    return std::max(0, std::atoi(text));
}

// The keys of the first `count` sentences of the development set: the letters
// of each one's pinyin, then Escape. Empty when the file cannot be read.
std::vector<int> sentence_keys(int count) {
    std::ifstream in(TESSELINK_DEVSET_SENTENCES);
    std::vector<int> keys;
    std::string line;
    for (int read = 0; read < count && std::getline(in, line);) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        for (std::size_t i = tab + 1; i < line.size(); ++i) {
            if (line[i] >= 'a' && line[i] <= 'z') keys.push_back(line[i]);
        }
        keys.push_back(kEscape);
        ++read;
    }
    return keys;
}

// libime's per-key median and p99 in microseconds over the same keys: the
// anchor types each sentence's letters, reading the first page after each.
struct AnchorTiming {
    double median_us = 0;
    double p99_us = 0;
};

std::optional<AnchorTiming> libime_timing([[maybe_unused]] const std::vector<int>& keys,
                                          [[maybe_unused]] const std::string& directory) {
#ifdef TESSELINK_LIBIME_ANCHOR_EXECUTABLE
    const std::string input = directory + "/libime-sentences.txt";
    const std::string timing = directory + "/libime-timing.txt";
    {
        std::ofstream out(input);
        for (const int key : keys) {
            if (key == kEscape) {
                out << '\n';
            } else {
                out << static_cast<char>(key);
            }
        }
    }
    const std::string command = std::string("'") + TESSELINK_LIBIME_ANCHOR_EXECUTABLE +
                                "' --timing < '" + input + "' > /dev/null 2> '" + timing + "'";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    std::ifstream in(timing);
    std::string word;
    std::size_t count = 0;
    AnchorTiming result;
    // "keys N median_us M p99_us P"
    if (!(in >> word >> count) || word != "keys" || !(in >> word >> result.median_us) ||
        word != "median_us" || !(in >> word >> result.p99_us) || word != "p99_us") {
        return std::nullopt;
    }
    return result;
#else
    return std::nullopt;
#endif
}

// The host's command line: its executable, or the wrapper's words before it.
std::pair<std::string, std::vector<std::string>> host_command() {
    std::vector<std::string> words;
    if (const char* wrapper = std::getenv("TESSELINK_BENCH_HOST_WRAPPER")) {
        std::istringstream in(wrapper);
        for (std::string word; in >> word;) words.push_back(word);
    }
    words.push_back(TESSELINK_HOST_EXECUTABLE);
    words.push_back("--graphical-session");
    std::string executable = words.front();
    words.erase(words.begin());
    return {executable, words};
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The bare transport: a thread that sends back every byte it reads.
class EchoSocket {
public:
    EchoSocket() {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
        near_ = pair[0];
        far_ = pair[1];
        thread_ = std::thread([this] {
            char chunk[65536];
            for (;;) {
                const ssize_t n = ::recv(far_, chunk, sizeof chunk, 0);
                if (n <= 0 ||
                    !write_all(far_, std::string_view(chunk, static_cast<std::size_t>(n))))
                    return;
            }
        });
    }
    ~EchoSocket() {
        if (near_ >= 0) ::shutdown(near_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (near_ >= 0) ::close(near_);
        if (far_ >= 0) ::close(far_);
    }
    // `frame` there, and `back` bytes back; false when they did not all come.
    [[nodiscard]] bool round_trip(std::string_view frame) const {
        if (!write_all(near_, frame)) return false;
        std::size_t back = 0;
        char chunk[65536];
        while (back < frame.size()) {
            const ssize_t n = ::recv(near_, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            back += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int near_ = -1;
    int far_ = -1;
    std::thread thread_;
};

// Microseconds of engine work for each transaction of the same keys: a press
// goes to the engine and fetches the first page, as the host does; a release
// costs the engine nothing.
std::optional<std::vector<double>> engine_times(const std::vector<int>& keys) {
    Tesselink::input_engine::ZyNativeResources resources;
    resources.dictionary_directory = TESSELINK_DICT_DIR;
    const Tesselink::Engine::NativeHostEngine made =
        Tesselink::Linux::make_native_engine_session(std::move(resources), {});
    Tesselink::IInputEngine& session = *made.engine;
    if (!session.initialize()) return std::nullopt;
    std::vector<double> times;
    times.reserve(keys.size() * 2);
    for (const int key : keys) {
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
    return times;
}

void BM_HostKeysOfRealSentences(benchmark::State& state) {
    const std::vector<int> keys = sentence_keys(sentence_count());
    if (sentence_count() > 0 && keys.empty()) {
        state.SkipWithError("the development sentences could not be read");
        return;
    }
    const bool wrapped = std::getenv("TESSELINK_BENCH_HOST_WRAPPER") != nullptr;
    const auto patience = wrapped ? std::chrono::milliseconds(120s) : 10s;
    for (auto _ : state) {
        const Tesselink::Bench::PrivateHome home;
        const Tesselink::Bench::NotifySocket notify(home.root() + "/notify");
        const auto [executable, arguments] = host_command();
        FrontEndPeerProcess host(executable, arguments);
        if (!notify.wait_ready(wrapped ? 600s : 30s)) {
            state.SkipWithError("the host never notified readiness");
            return;
        }
        auto link =
            Tesselink::Bench::connect_front_end(TESSELINK_FCITX5_PEER_EXECUTABLE, home.root());
        if (!link) {
            state.SkipWithError("the front end did not connect");
            return;
        }
        DirectFrontEnd& front_end = link->front_end;
        const EchoSocket echo;
        const auto cpu_before = Tesselink::Testing::process_cpu_time(host.pid());
        std::vector<double> key_us;
        std::vector<double> raw_us;
        key_us.reserve(keys.size() * 2);
        raw_us.reserve(keys.size() * 2);
        std::uint64_t sequence = 0;
        for (const int key : keys) {
            for (const bool pressed : {true, false}) {
                const std::string number = std::to_string(++sequence);
                const std::string frame =
                    DirectFrontEnd::frame(key_line(sequence, link->generation, key, pressed));
                const auto sent = Clock::now();
                if (!front_end.write_bytes(frame) ||
                    !read_until(front_end, "KEY_RESULT:" + number + ":", patience)) {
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
        const auto cpu_after = Tesselink::Testing::process_cpu_time(host.pid());
        const double private_dirty_kib = rollup_kib(host.pid(), "Private_Dirty");
        if (host.pid() > 0) ::kill(host.pid(), SIGTERM);
        (void)host.wait_exit(wrapped ? 600s : 10s);

        const auto engine_us = engine_times(keys);
        if (!engine_us) {
            state.SkipWithError("the engine dictionaries did not load");
            return;
        }
        state.counters["keys"] = static_cast<double>(key_us.size());
        state.counters["key_median_us"] = percentile(key_us, 0.5);
        state.counters["key_p99_us"] = percentile(key_us, 0.99);
        state.counters["raw_median_us"] = percentile(raw_us, 0.5);
        std::vector<double> press_engine_us;
        std::vector<double> beyond_us;
        for (std::size_t i = 0; i < key_us.size(); ++i) {
            if (i % 2 == 0) press_engine_us.push_back((*engine_us)[i]);
            beyond_us.push_back(key_us[i] - raw_us[i] - (*engine_us)[i]);
        }
        std::vector<double> press_us;
        for (std::size_t i = 0; i < key_us.size(); i += 2) press_us.push_back(key_us[i]);
        const double raw_median = percentile(raw_us, 0.5);
        const double beyond_median = percentile(beyond_us, 0.5);
        state.counters["press_median_us"] = percentile(press_us, 0.5);
        state.counters["press_p99_us"] = percentile(press_us, 0.99);
        state.counters["engine_press_median_us"] = percentile(press_engine_us, 0.5);
        state.counters["engine_mean_us"] = mean(*engine_us);
        state.counters["host_beyond_engine_us"] = mean(key_us) - mean(raw_us) - mean(*engine_us);
        state.counters["host_beyond_engine_median_us"] = beyond_median;
        if (raw_median > 0) state.counters["beyond_engine_per_raw"] = beyond_median / raw_median;
        // Per key typed, a letter or the Escape that clears: its press and release.
        const double typed = static_cast<double>(keys.size());
        if (cpu_before && cpu_after && typed > 0) {
            const double cpu_us =
                std::chrono::duration<double, std::micro>(*cpu_after - *cpu_before).count() / typed;
            const double engine_per_key =
                std::accumulate(engine_us->begin(), engine_us->end(), 0.0) / typed;
            state.counters["host_cpu_per_key_us"] = cpu_us;
            state.counters["host_cpu_beyond_engine_per_key_us"] = cpu_us - engine_per_key;
        }
        state.counters["private_dirty_kib"] = private_dirty_kib;
        if (const auto libime = libime_timing(keys, home.root())) {
            state.counters["libime_median_us"] = libime->median_us;
            state.counters["libime_p99_us"] = libime->p99_us;
            if (libime->median_us > 0)
                state.counters["press_median_per_libime"] =
                    percentile(press_us, 0.5) / libime->median_us;
            if (libime->p99_us > 0)
                state.counters["press_p99_per_libime"] =
                    percentile(press_us, 0.99) / libime->p99_us;
        }
    }
}
BENCHMARK(BM_HostKeysOfRealSentences)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
