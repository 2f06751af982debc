// One common-phrase page query of the clipboard panel (context and query, each on a
// connection of its own) against the daily-phrase service double, beside a raw
// Unix-socket ping-pong (connect, one line each way, close) in the same run. The
// counters give both round trips in microseconds and their ratio.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "panels/clipboard/native_clipboard_panel_impl.h"
#include "tests/peers/daily_phrase_service.h"

namespace {

using Clock = std::chrono::steady_clock;
using Impl = Tesselink::Linux::NativeClipboardPanel::Impl;
namespace fs = std::filesystem;

// Answers every line of every connection with a short line, on a thread of its own.
class PingServer {
public:
    explicit PingServer(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        (void)::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        (void)::listen(fd_, 16);
        thread_ = std::thread([this] { serve(); });
    }
    ~PingServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

private:
    void serve() {
        while (!stop_) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 10) != 1) continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            char block[4096];
            std::string in;
            while (in.find('\n') == std::string::npos) {
                const ssize_t n = ::read(client, block, sizeof block);
                if (n <= 0) break;
                in.append(block, static_cast<std::size_t>(n));
            }
            (void)::send(client, "{\"ok\":true}\n", 12, MSG_NOSIGNAL);
            ::close(client);
        }
    }

    std::string path_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_CommonPhraseQueryBesideRawPingPong(benchmark::State& state) {
    std::string pattern = (fs::temp_directory_path() / "tl-phrase-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const fs::path dir = pattern;
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    Tesselink::Peers::DailyPhraseService service({"/home/bench/.local/share/tesselink", false, {}});
    std::vector<Tesselink::Peers::DailyPhraseService::Row> rows;
    for (int i = 0; i < 20; ++i) {
        Tesselink::Peers::DailyPhraseService::Row row;
        row.id = "p" + std::to_string(i);
        row.content = "常用语第" + std::to_string(i) + "条";
        rows.push_back(row);
    }
    service.set_rows(rows);
    PingServer ping((dir / "ping").string());

    Tesselink::Linux::NativeClipboardPanel::Options options;
    options.database_path = dir / "history.db";
    options.account_source = [] { return Tesselink::Linux::ClipboardAccountScope{"", "guest"}; };
    options.socket_name = service.path();
    Impl impl(std::move(options));
    impl.target = Tesselink::Linux::make_shared_flag(true);

    double phrase_seconds = 0;
    double raw_seconds = 0;
    for (auto _ : state) {
        Impl::Job job = impl.make_job(Tesselink::Linux::JobKind::load);
        job.generation = impl.generation.load();
        const auto start = Clock::now();
        const auto result = impl.execute(job);
        const auto middle = Clock::now();
        // Two exchanges make one query, so the raw side gets two as well.
        for (int i = 0; i < 2; ++i) {
            const auto reply =
                Tesselink::Linux::socket_round_trip((dir / "ping").string(), "{\"ping\":1}", {});
            benchmark::DoNotOptimize(reply);
        }
        const auto end = Clock::now();
        if (result.status != Tesselink::Linux::ClipboardStatus::ok || result.phrases.size() != 20) {
            state.SkipWithError("the query failed");
            break;
        }
        phrase_seconds += std::chrono::duration<double>(middle - start).count();
        raw_seconds += std::chrono::duration<double>(end - middle).count();
    }
    const auto n = static_cast<double>(state.iterations());
    if (n > 0 && raw_seconds > 0) {
        state.counters["query_us"] = phrase_seconds / n * 1e6;
        state.counters["raw_us"] = raw_seconds / n * 1e6;
        state.counters["ratio"] = phrase_seconds / raw_seconds;
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}
BENCHMARK(BM_CommonPhraseQueryBesideRawPingPong)->Unit(benchmark::kMicrosecond);

}  // namespace
