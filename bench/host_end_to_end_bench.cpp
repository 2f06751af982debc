// The real TesselinkHost, driven through the fcitx5 test peer over its socket:
// 10,000 key transactions, each timed from the command to its "KEY_RESULT:",
// beside the peer's "NATIVE_PING" / "NATIVE_PONG" round trip on the same
// connection in the same run (the raw cost of the path without any typing);
// and the time from starting the host to its "READY=1" notification.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/peers/front_end_peer_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using Tesselink::Peers::FrontEndPeerProcess;
using namespace std::chrono_literals;

const std::string kToken = "0123456789abcdef00000000000000ff";
const std::string kContext = "000000000000000000000000000c0de1";

// A private data root and runtime directory for one host, removed afterwards.
class PrivateHome {
public:
    PrivateHome() {
        char pattern[] = "/tmp/tl-bench-XXXXXX";
        root_ = ::mkdtemp(pattern);
        std::filesystem::create_directories(root_ + "/run");
        ::chmod((root_ + "/run").c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    }
    ~PrivateHome() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    [[nodiscard]] const std::string& root() const { return root_; }

private:
    std::string root_;
};

// The service manager's notification socket, as the host finds it in NOTIFY_SOCKET.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    }
    ~NotifySocket() {
        ::unsetenv("NOTIFY_SOCKET");
        ::close(fd_);
    }
    // Waits for a datagram holding "READY=1".
    [[nodiscard]] bool wait_ready() const {
        const auto deadline = Clock::now() + 30s;
        while (Clock::now() < deadline) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 100) != 1) continue;
            char buffer[256];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got > 0 &&
                std::string_view(buffer, static_cast<std::size_t>(got)).find("READY=1") !=
                    std::string_view::npos)
                return true;
        }
        return false;
    }

private:
    int fd_ = -1;
};

bool read_until(FrontEndPeerProcess& peer, std::string_view prefix) {
    while (auto line = peer.read_line(10s)) {
        if (line->starts_with(prefix)) return true;
    }
    return false;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

void BM_HostKeyResultOverTheSocket(benchmark::State& state) {
    for (auto _ : state) {
        const PrivateHome home;
        const NotifySocket notify(home.root() + "/notify");
        const auto started = Clock::now();
        FrontEndPeerProcess host(TESSELINK_HOST_EXECUTABLE, {"--graphical-session"});
        if (!notify.wait_ready()) {
            state.SkipWithError("the host never notified readiness");
            return;
        }
        const double ready_ms =
            std::chrono::duration<double, std::milli>(Clock::now() - started).count();

        FrontEndPeerProcess peer(TESSELINK_FCITX5_PEER_EXECUTABLE, {});
        std::string generation;
        if (!peer.command("send NATIVE_HELLO:1:" + kToken)) {
            state.SkipWithError("the peer did not start");
            return;
        }
        if (const auto ready = peer.read_line(10s);
            ready && ready->starts_with("NATIVE_READY:1:")) {
            generation = ready->substr(15, 32);
        } else {
            state.SkipWithError("no NATIVE_READY");
            return;
        }
        (void)peer.command("send INPUT_CONTEXT:" + kContext);

        // "zhuoni" pressed and released, then Escape: no commit to acknowledge.
        const int keys[] = {'z', 'h', 'u', 'o', 'n', 'i', 0xff1b};
        std::vector<double> key_us;
        std::vector<double> ping_us;
        key_us.reserve(10000);
        ping_us.reserve(10000 / 14 + 1);
        std::uint64_t sequence = 0;
        while (key_us.size() < 10000) {
            for (const int key : keys) {
                for (const char* pressed : {"1", "0"}) {
                    const std::string number = std::to_string(++sequence);
                    const auto sent = Clock::now();
                    if (!peer.command("send KEY_TXN:" + number + ":" + kContext + ":" + generation +
                                      ":" + std::to_string(key) + ":0:" + pressed + ":0") ||
                        !read_until(peer, "KEY_RESULT:" + number + ":")) {
                        state.SkipWithError("a key went unanswered");
                        return;
                    }
                    key_us.push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
                }
            }
            const auto sent = Clock::now();
            if (!peer.command("send NATIVE_PING") || !read_until(peer, "NATIVE_PONG")) {
                state.SkipWithError("no NATIVE_PONG");
                return;
            }
            ping_us.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        }
        ::kill(host.pid(), SIGTERM);
        (void)host.wait_exit(10s);

        state.counters["keys"] = static_cast<double>(key_us.size());
        state.counters["key_median_us"] = percentile(key_us, 0.5);
        state.counters["key_p99_us"] = percentile(key_us, 0.99);
        state.counters["ping_median_us"] = percentile(ping_us, 0.5);
        state.counters["ping_p99_us"] = percentile(ping_us, 0.99);
        state.counters["start_to_ready_ms"] = ready_ms;
    }
}
BENCHMARK(BM_HostKeyResultOverTheSocket)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
