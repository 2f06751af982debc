// The user-dictionary owner of the real TesselinkHost through its request
// lane, with this process as the requester:
// - a snapshot request, timed from the requester's call to its reply (median
//   and p99 of 40), beside the owner's tick period (the lane is polled, so a
//   round trip is a few ticks) and, in the same run, the engine's own save of
//   the user dictionaries that every snapshot makes it do;
// - an apply of 10,000 pinyin entries, timed from the call to the ok reply;
// - an apply of 1 MiB of five-syllable entries through tesselink-userdict
//   while the front end types a key every 0.2 s (goal: 20 s);
// - an idle apply of 24 MiB and of 64 MiB (the most the README allows; goal
//   180 s), with the host's resident memory before, at its
//   peak and 10 s after the reply (goals: 60 s, back within 50 MB of before),
//   after the user's next key and after forty commits (the 32nd of which saves
//   the learned words), and beside a host started afresh on the applied
//   dictionary; the first key's time beside each commit's;
// - 100,000 entries applied, the host stopped and started again: the time
//   until it is ready (goal: 1 s) beside the apply (goal: 5 s).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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
    // On a home of its own, or on `outside`, which outlives the host, for a restart.
    explicit RunningHost(const Tesselink::Bench::PrivateHome* outside = nullptr)
        : home_(outside ? *outside : own_home_.emplace()) {
        // A host before this one on the same home left its socket file.
        std::error_code ignored;
        fs::remove(home_.root() + "/notify", ignored);
        const Tesselink::Bench::NotifySocket notify(home_.root() + "/notify");
        host_.emplace(TESSELINK_HOST_EXECUTABLE, std::vector<std::string>{"--graphical-session"});
        ready_ = notify.wait_ready(60s);
    }
    ~RunningHost() { stop(); }
    RunningHost(const RunningHost&) = delete;
    RunningHost& operator=(const RunningHost&) = delete;

    void stop() {
        if (!host_) return;
        if (host_->pid() > 0) ::kill(host_->pid(), SIGTERM);
        (void)host_->wait_exit(30s);
        host_.reset();
    }
    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] pid_t pid() const { return host_ ? host_->pid() : -1; }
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
    std::optional<Tesselink::Bench::PrivateHome> own_home_;
    const Tesselink::Bench::PrivateHome& home_;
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
            // Handed to the engine's writer, and timed until written.
            const auto snapshot = session.save_user_dictionary();
            const bool saved = snapshot.valid && snapshot.written && snapshot.written();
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

// A field of /proc/PID/status in MB ("VmRSS", "VmHWM"); -1 when unreadable.
double status_megabytes(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with(field) || line.size() <= field.size() || line[field.size()] != ':')
            continue;
        return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
    }
    return -1;
}

// Pinyin entries of distinct words of `syllables` characters: at most
// `bytes` of synced text (the tool takes no more than its limit), or `lines`
// entries when that comes first.
std::string syllable_entries(std::size_t bytes, std::size_t lines = SIZE_MAX,
                             std::size_t syllables = 5) {
    static constexpr std::pair<const char*, const char*> kSyllables[] = {
        {"天", "tian"}, {"地", "di"},   {"人", "ren"},  {"山", "shan"}, {"水", "shui"},
        {"火", "huo"},  {"木", "mu"},   {"金", "jin"},  {"土", "tu"},   {"日", "ri"},
        {"月", "yue"},  {"星", "xing"}, {"风", "feng"}, {"云", "yun"},  {"雪", "xue"},
        {"花", "hua"},  {"草", "cao"},  {"林", "lin"},  {"河", "he"},   {"海", "hai"},
        {"甲", "jia"},  {"乙", "yi"},   {"丙", "bing"}, {"丁", "ding"}, {"戊", "wu"},
        {"己", "ji"},   {"庚", "geng"}, {"辛", "xin"},  {"壬", "ren"},  {"癸", "gui"},
    };
    constexpr std::size_t n = std::size(kSyllables);
    std::string text;
    text.reserve(std::min<std::size_t>(bytes, 1 << 27));
    for (std::size_t i = 0; i < lines && i < n * n * n * n * n; ++i) {
        std::string word;
        std::string code;
        for (std::size_t k = 0, rest = i; k < syllables; ++k, rest /= n) {
            word += kSyllables[rest % n].first;
            if (k != 0) code += '\'';
            code += kSyllables[rest % n].second;
        }
        const std::string line = word + "\t" + code + "\t100\n";
        if (line.size() > bytes - text.size()) break;
        text += line;
    }
    return text;
}

fs::path write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

// tesselink-userdict apply pinyin FILE against the host's data root; its
// reply line, or none within `patience`. `between` runs every 0.2 s until then.
std::optional<std::string> apply_with_tool(const fs::path& root, const fs::path& file,
                                           const std::function<void()>& between = {}) {
    FrontEndPeerProcess tool(TESSELINK_USERDICT_EXECUTABLE,
                             {"--data-root", root.string(), "apply", "pinyin", file.string()});
    const auto deadline = Clock::now() + 300s;
    while (Clock::now() < deadline) {
        if (auto line = tool.read_line(200ms)) {
            (void)tool.wait_exit(30s);
            return line;
        }
        if (between) between();
    }
    return std::nullopt;
}

bool applied_ok(const std::optional<std::string>& line) {
    return line && line->find("\"ok\":true") != std::string::npos;
}

void BM_OwnerApplyWhileTyping(benchmark::State& state) {
    const std::string text = syllable_entries(1 << 20);
    for (auto _ : state) {
        RunningHost host;
        if (!host.ready()) {
            state.SkipWithError("the host never notified readiness");
            return;
        }
        host.sign_in();
        auto link = Tesselink::Bench::connect_front_end(TESSELINK_FCITX5_PEER_EXECUTABLE,
                                                        host.data_root().parent_path().string());
        if (!link) {
            state.SkipWithError("no front end");
            return;
        }
        const fs::path file = write_text(host.data_root().parent_path() / "typed.txt", text);
        // Keys that compose and abandon an input, as a user hesitating does.
        const int keys[] = {'n', 'i', 0xff1b, 'h', 0xff1b};
        std::uint64_t number = 0;
        std::size_t typed = 0;
        bool answered = true;
        const auto type_one = [&] {
            const int key = keys[typed++ % std::size(keys)];
            for (const bool pressed : {true, false}) {
                const std::uint64_t n = ++number;
                answered = answered &&
                           link->front_end.send(
                               Tesselink::Bench::key_line(n, link->generation, key, pressed)) &&
                           Tesselink::Bench::read_until(link->front_end,
                                                        "KEY_RESULT:" + std::to_string(n) + ":")
                               .has_value();
            }
        };
        const auto started = Clock::now();
        const auto reply = apply_with_tool(host.data_root(), file, type_one);
        const double apply_ms = millis(Clock::now() - started);
        if (!applied_ok(reply) || !answered) {
            state.SkipWithError(("the apply failed: " + reply.value_or("no reply")).c_str());
            return;
        }
        state.counters["text_bytes"] = static_cast<double>(text.size());
        state.counters["keys_typed"] = static_cast<double>(typed);
        state.counters["apply_ms"] = apply_ms;
        state.counters["goal_ms"] = 20'000;
    }
}
BENCHMARK(BM_OwnerApplyWhileTyping)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OwnerApplyLargeIdle(benchmark::State& state) {
    // Ten characters a word past 24 MiB, so that 64 MiB stays within the
    // 1,000,000 entries a dictionary holds.
    const std::string text = syllable_entries(static_cast<std::size_t>(state.range(0)) << 20,
                                              SIZE_MAX, state.range(0) > 24 ? 10 : 5);
    for (auto _ : state) {
        Tesselink::Bench::PrivateHome home;
        std::optional<RunningHost> running(std::in_place, &home);
        RunningHost& host = *running;
        if (!host.ready()) {
            state.SkipWithError("the host never notified readiness");
            return;
        }
        host.sign_in();
        const fs::path file = write_text(host.data_root().parent_path() / "large.txt", text);
        const double before_mb = status_megabytes(host.pid(), "VmRSS");
        const auto started = Clock::now();
        const auto reply = apply_with_tool(host.data_root(), file);
        const double apply_ms = millis(Clock::now() - started);
        const double peak_mb = status_megabytes(host.pid(), "VmHWM");
        if (!applied_ok(reply)) {
            state.SkipWithError(("the apply failed: " + reply.value_or("no reply")).c_str());
            return;
        }
        std::this_thread::sleep_for(10s);  // the goal is the memory 10 s after the reply
        const double after_mb = status_megabytes(host.pid(), "VmRSS");
        // What the user's next key adds and how long it takes: it builds the lexicon of
        // the learned words.
        double after_key_mb = -1;
        double first_key_ms = -1;
        // Then forty commits of "nihao": every 32nd hands the learned words to the
        // engine's writer, which once wrote them on the main thread.
        constexpr int kCommits = 40;
        std::vector<double> commit_ms;
        double after_commits_mb = -1;
        double saved_commits_mb = -1;
        if (auto link = Tesselink::Bench::connect_front_end(
                TESSELINK_FCITX5_PEER_EXECUTABLE, host.data_root().parent_path().string())) {
            bool answered = true;
            std::uint64_t number = 0;
            // One key event; its KEY_RESULT line, none when the host did not answer.
            const auto key = [&](int keysym, bool pressed) -> std::optional<std::string> {
                const std::uint64_t n = ++number;
                if (!answered || !link->front_end.send(Tesselink::Bench::key_line(
                                     n, link->generation, keysym, pressed)))
                    return std::nullopt;
                auto line = Tesselink::Bench::read_until(
                    link->front_end, "KEY_RESULT:" + std::to_string(n) + ":", 60s);
                answered = line.has_value();
                return line;
            };
            const auto typed = Clock::now();
            for (const int keysym : {int{'t'}, 0xff1b}) {
                for (const bool pressed : {true, false}) {
                    (void)key(keysym, pressed);
                    if (number == 1 && answered) first_key_ms = millis(Clock::now() - typed);
                }
            }
            if (answered) after_key_mb = status_megabytes(host.pid(), "VmRSS");
            for (int i = 0; i < kCommits && answered; ++i) {
                for (const char c : std::string_view("nihao")) {
                    (void)key(c, true);
                    (void)key(c, false);
                }
                const auto pressed = Clock::now();
                const auto result = key(' ', true);
                if (!result) break;
                commit_ms.push_back(millis(Clock::now() - pressed));
                // "KEY_RESULT:n:handled:state:payload": the commit waits for its ack.
                const std::string payload = result->substr(result->rfind(':') + 1);
                answered = !payload.empty() &&
                           link->front_end.send("COMMIT_ACK:" + payload + ":1:1") &&
                           Tesselink::Bench::read_until(link->front_end, "COMMIT_BARRIER:", 60s)
                               .has_value();
                (void)key(' ', false);
            }
            if (answered) after_commits_mb = status_megabytes(host.pid(), "VmRSS");
            // And once the save the 32nd commit handed over was surely written.
            std::this_thread::sleep_for(10s);
            if (answered) saved_commits_mb = status_megabytes(host.pid(), "VmRSS");
        }
        // What the applied dictionary itself costs: a host started afresh on it.
        running.reset();
        const RunningHost fresh(&home);
        if (!fresh.ready()) {
            state.SkipWithError("the host started on the applied dictionary never got ready");
            return;
        }
        std::this_thread::sleep_for(10s);  // as long after its start as above after the reply
        state.counters["rss_fresh_start_on_it_mb"] = status_megabytes(fresh.pid(), "VmRSS");
        state.counters["text_mib"] = static_cast<double>(state.range(0));
        state.counters["apply_ms"] = apply_ms;
        state.counters["rss_before_mb"] = before_mb;
        state.counters["rss_peak_mb"] = peak_mb;
        state.counters["rss_after_10s_mb"] = after_mb;
        state.counters["rss_after_minus_before_mb"] = after_mb - before_mb;
        state.counters["rss_after_a_key_mb"] = after_key_mb;
        state.counters["first_key_ms"] = first_key_ms;
        state.counters["commits"] = static_cast<double>(commit_ms.size());
        state.counters["commit_32_ms"] = commit_ms.size() >= 32 ? commit_ms[31] : -1;
        state.counters["slowest_commit_ms"] =
            commit_ms.empty() ? -1 : *std::max_element(commit_ms.begin(), commit_ms.end());
        state.counters["commit_median_ms"] = percentile(commit_ms, 0.5);
        state.counters["rss_after_commits_mb"] = after_commits_mb;
        state.counters["rss_10s_after_commits_mb"] = saved_commits_mb;
    }
}
BENCHMARK(BM_OwnerApplyLargeIdle)->Arg(24)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OwnerRestartReadyAfterLargeApply(benchmark::State& state) {
    const auto entries = static_cast<std::size_t>(state.range(0));
    const std::string text = syllable_entries(SIZE_MAX, entries);
    for (auto _ : state) {
        Tesselink::Bench::PrivateHome home;
        const fs::path root = fs::path(home.root()) / "data/Tesselink";
        double apply_ms = 0;
        {
            RunningHost host(&home);
            if (!host.ready()) {
                state.SkipWithError("the host never notified readiness");
                return;
            }
            host.sign_in();
            const fs::path file = write_text(fs::path(home.root()) / "large.txt", text);
            const auto started = Clock::now();
            const auto reply = apply_with_tool(root, file);
            apply_ms = millis(Clock::now() - started);
            if (!applied_ok(reply)) {
                state.SkipWithError(("the apply failed: " + reply.value_or("no reply")).c_str());
                return;
            }
        }
        const auto started = Clock::now();
        RunningHost again(&home);
        const double ready_ms = millis(Clock::now() - started);
        if (!again.ready()) {
            state.SkipWithError("the restarted host never notified readiness");
            return;
        }
        state.counters["entries"] = static_cast<double>(entries);
        state.counters["apply_ms"] = apply_ms;
        state.counters["restart_ready_ms"] = ready_ms;
    }
}
// 100,000 entries beside 1,000, whose restart is the host's own start.
BENCHMARK(BM_OwnerRestartReadyAfterLargeApply)
    ->Arg(100'000)
    ->Arg(1'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
