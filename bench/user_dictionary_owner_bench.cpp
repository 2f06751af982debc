// The user-dictionary owner of the real TesselinkHost through its request
// lane, with this process as the requester:
// - a snapshot request, timed from the requester's call to its reply (median
//   and p99 of 40), beside the owner's tick period (the lane is polled, so a
//   round trip is a few ticks) and, in the same run, the engine's own save of
//   the user dictionaries that every snapshot makes it do;
// - an apply of 10,000 pinyin entries, timed from the call to the ok reply.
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
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "dictionary/owner_exchange.h"
#include "dictionary/owner_file_primitives.h"
#include "dictionary/request_record.h"
#include "dictionary/user_dictionary_types.h"
#include "engine/zy_native_session.h"
#include "tests/peers/front_end_peer_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using Tesselink::Peers::FrontEndPeerProcess;
using namespace Tesselink::Linux::UserDictionary;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kSnapshots = 40;
constexpr std::size_t kApplyEntries = 10'000;
constexpr double kTickPeriodMs = 100;  // the owner's default tick period

double millis(Clock::duration elapsed) {
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// One host on a private data root and runtime directory, started and ready
// (it notifies readiness only once its user dictionaries settled), stopped
// and removed with the object.
class RunningHost {
public:
    RunningHost() {
        const Tesselink::Bench::NotifySocket notify(home_.root() + "/notify");
        host_.emplace(TESSELINK_HOST_EXECUTABLE, std::vector<std::string>{"--graphical-session"});
        ready_ = notify.wait_ready(60s);
    }
    ~RunningHost() { stop(); }
    RunningHost(const RunningHost&) = delete;
    RunningHost& operator=(const RunningHost&) = delete;

    void stop() {
        if (!host_) return;
        ::kill(host_->pid(), SIGTERM);
        (void)host_->wait_exit(30s);
        host_.reset();
    }
    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] fs::path data_root() const { return fs::path(home_.root()) / "data/Tesselink"; }

    // A signed-in account, for scoped requests.
    void sign_in() const {
        const fs::path path = data_root() / kAccountSessionPath;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            << R"({"version":1,"profile":{"zid":42},"cookieZ":"z","cookieT":"t"})";
        ::chmod(path.c_str(), 0600);
    }

private:
    Tesselink::Bench::PrivateHome home_;
    std::optional<FrontEndPeerProcess> host_;
    bool ready_ = false;
};

// A scoped request under the data root's signed-in account.
std::optional<OwnerRequest> scoped_request(const fs::path& root, OwnerAction action,
                                           std::string epoch, std::vector<OwnerEntry> entries) {
    const fs::path canonical = private_directory(root);
    const auto identity = account_identity_of(canonical);
    if (!identity) return std::nullopt;
    OwnerRequest request;
    request.action = action;
    request.operation_id = random_token();
    request.account_scope = identity->account_scope;
    request.session_fingerprint = identity->session_fingerprint;
    request.engine_epoch = std::move(epoch);
    request.user_root = canonical;
    request.entries = std::move(entries);
    return request;
}

OwnerReply exchange(const fs::path& root, OwnerRequest request) {
    OwnerReply answer;
    (void)make_file_owner_exchange(private_directory(root))(
        std::move(request), [] { return true; },
        [&answer](OwnerReply reply) { answer = std::move(reply); });
    return answer;
}

// 10,000 distinct three-character words, each with one syllable per
// character, as synced pinyin text.
std::string ten_thousand_words() {
    static constexpr std::pair<const char*, const char*> kSyllables[] = {
        {"甲", "jia"},  {"乙", "yi"},   {"丙", "bing"}, {"丁", "ding"}, {"戊", "wu"},
        {"己", "ji"},   {"庚", "geng"}, {"辛", "xin"},  {"壬", "ren"},  {"癸", "gui"},
        {"子", "zi"},   {"丑", "chou"}, {"寅", "yin"},  {"卯", "mao"},  {"辰", "chen"},
        {"巳", "si"},   {"未", "wei"},  {"申", "shen"}, {"酉", "you"},  {"亥", "hai"},
        {"山", "shan"}, {"水", "shui"},
    };
    constexpr std::size_t n = std::size(kSyllables);
    std::string text;
    for (std::size_t i = 0; i < kApplyEntries; ++i) {
        const auto& a = kSyllables[i % n];
        const auto& b = kSyllables[(i / n) % n];
        const auto& c = kSyllables[(i / n / n) % n];
        text += std::string(a.first) + b.first + c.first + "\t" + a.second + "'" + b.second + "'" +
                c.second + "\t" + std::to_string(1 + i % 500) + "\n";
    }
    return text;
}

void BM_OwnerSnapshotRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        RunningHost host;
        if (!host.ready()) {
            state.SkipWithError("the host never notified readiness");
            return;
        }
        std::vector<double> round_trip_ms;
        for (int i = 0; i < kSnapshots; ++i) {
            const auto started = Clock::now();
            const OwnerReply reply = local_pinyin_snapshot(host.data_root());
            round_trip_ms.push_back(millis(Clock::now() - started));
            if (!reply.ok) {
                state.SkipWithError(("a snapshot failed: " + reply.error).c_str());
                return;
            }
        }
        host.stop();

        // The engine's save over the same dictionaries, once the host let go
        // of them.
        Tesselink::input_engine::ZyNativeResources resources;
        resources.dictionary_directory = (host.data_root() / "dict/Engine").string();
        Tesselink::input_engine::ZyNativeSession session(std::move(resources), {});
        if (!session.initialize()) {
            state.SkipWithError("no engine session over the host's dictionaries");
            return;
        }
        std::vector<double> save_ms;
        for (int i = 0; i < kSnapshots; ++i) {
            const auto started = Clock::now();
            const bool saved = session.save_user_dictionary().valid;
            save_ms.push_back(millis(Clock::now() - started));
            if (!saved) {
                state.SkipWithError("the engine did not save");
                return;
            }
        }
        session.shutdown();

        state.counters["snapshots"] = kSnapshots;
        state.counters["snapshot_median_ms"] = percentile(round_trip_ms, 0.5);
        state.counters["snapshot_p99_ms"] = percentile(round_trip_ms, 0.99);
        state.counters["tick_period_ms"] = kTickPeriodMs;
        state.counters["save_median_ms"] = percentile(save_ms, 0.5);
        state.counters["snapshot_over_tick"] = percentile(round_trip_ms, 0.5) / kTickPeriodMs;
    }
}
BENCHMARK(BM_OwnerSnapshotRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OwnerApplyTenThousandEntries(benchmark::State& state) {
    const std::string text = ten_thousand_words();
    for (auto _ : state) {
        RunningHost host;
        if (!host.ready()) {
            state.SkipWithError("the host never notified readiness");
            return;
        }
        host.sign_in();
        const auto probe = scoped_request(host.data_root(), OwnerAction::snapshot, {}, {});
        const OwnerReply snapshot = probe ? exchange(host.data_root(), *probe) : OwnerReply{};
        if (!snapshot.ok) {
            state.SkipWithError(("the scoped snapshot failed: " + snapshot.error).c_str());
            return;
        }
        const auto apply =
            scoped_request(host.data_root(), OwnerAction::apply, snapshot.engine_epoch,
                           {{kPinyinType, "pyuser.lexon__.txt", text}});
        const auto started = Clock::now();
        const OwnerReply applied = exchange(host.data_root(), *apply);
        const double apply_ms = millis(Clock::now() - started);
        if (!applied.ok || applied.results.size() != 1) {
            state.SkipWithError(("the apply failed: " + applied.error).c_str());
            return;
        }
        state.counters["entries"] = static_cast<double>(kApplyEntries);
        state.counters["changed"] = applied.results.front().count;
        state.counters["text_bytes"] = static_cast<double>(text.size());
        state.counters["apply_ms"] = apply_ms;
        state.counters["tick_period_ms"] = kTickPeriodMs;
    }
}
BENCHMARK(BM_OwnerApplyTenThousandEntries)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
