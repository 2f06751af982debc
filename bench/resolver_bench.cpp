// Also: one answer through a 20 KiB proxy script file beside Debian's pactester
// evaluating the same file and URL ("x_pactester"), and one through a script
// served by a loopback HTTP server.
//
// One resolver answer as the speech program gets it: spawn with a pipe on
// standard output and a descriptor 3, read the block, reap. Beside it,
// /bin/true spawned the same way in the same run; the "x_true" counter is the
// ratio (budget: about 10 ms per answer).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/peers/cloud_service_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

double true_ns_per_spawn = 0;

// Spawns argv with env, stdout on a pipe and /dev/null at 0, 2 and 3; returns
// the bytes read until end of file (empty on failure).
std::string spawn_and_read(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 3, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(fds[0]);
    return out;
}

std::vector<std::string> question(std::vector<std::string> entries) {
    entries.insert(entries.begin(), TESSELINK_RESOLVER_EXECUTABLE);
    entries.push_back(std::to_string(::getpid()));
    return entries;
}

const std::vector<std::string> kEnvironment = {"XDG_DATA_HOME=/nonexistent", "HOME=/nonexistent"};

// Runs the timed loop; the mean time of one spawn and read, 0 on a wrong reply.
double run_timed(benchmark::State& state, const std::vector<std::string>& argv,
                 const std::vector<std::string>& env, const std::string& want) {
    const auto start = Clock::now();
    std::int64_t runs = 0;
    for (auto _ : state) {
        if (spawn_and_read(argv, env) != want) {
            state.SkipWithError("unexpected reply");
            return 0;
        }
        ++runs;
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
           static_cast<double>(runs > 0 ? runs : 1);
}

void compare(benchmark::State& state, const char* counter, double each, double base) {
    if (each > 0 && base > 0) state.counters[counter] = each / base;
}

void BM_SpawnTrue(benchmark::State& state) {
    true_ns_per_spawn = run_timed(state, {"/bin/true"}, kEnvironment, "");
}
BENCHMARK(BM_SpawnTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResolverLoopbackAnswer(benchmark::State& state) {
    const double each = run_timed(state, question({"--resolve-v1", "127.0.0.1", "443"}),
                                  kEnvironment, "PIR1\n4|443|0|7f000001\n.\n");
    compare(state, "x_true", each, true_ns_per_spawn);
}
BENCHMARK(BM_ResolverLoopbackAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResolverProxyFromEnvironment(benchmark::State& state) {
    std::vector<std::string> env = kEnvironment;
    env.emplace_back("https_proxy=http://proxy.tesselink.test:3128");
    env.emplace_back("no_proxy=a.test,b.test,.c.test");
    const double each = run_timed(state, question({"--proxy-v1", "https://localhost/v1", "0"}), env,
                                  "PIP1\nhttp://proxy.tesselink.test:3128\n.\n");
    compare(state, "x_true", each, true_ns_per_spawn);
}
BENCHMARK(BM_ResolverProxyFromEnvironment)->Unit(benchmark::kMillisecond)->UseRealTime();

// A script of about 20 KiB: many domain rules before the answer for the URL.
const std::string& pac_script() {
    static const std::string script = [] {
        std::string text = "function FindProxyForURL(url, host) {\n";
        for (int i = 0; text.size() < 20 * 1024; ++i) {
            text += "  if (dnsDomainIs(host, \".domain" + std::to_string(i) +
                    ".test\") || shExpMatch(url, \"*://*.rule" + std::to_string(i) +
                    ".test/*\")) return \"PROXY p" + std::to_string(i) + ".test:3128\";\n";
        }
        return text + "  return \"PROXY fallback.test:3128; DIRECT\";\n}\n";
    }();
    return script;
}

const std::string& pac_file() {
    static const std::string path = [] {
        const auto file = std::filesystem::temp_directory_path() / "tesselink-bench-proxy.pac";
        std::ofstream(file, std::ios::binary) << pac_script();
        return file.string();
    }();
    return path;
}

constexpr const char* kPacUrl = "https://localhost/v1";
const std::string kPacReply = "PIP1\nhttp://fallback.test:3128\ndirect://\n.\n";
double pactester_ns = 0;

void BM_PactesterSameScript(benchmark::State& state) {
    if (::access("/usr/bin/pactester", X_OK) != 0) {
        state.SkipWithError("pactester is not installed");
        return;
    }
    pactester_ns = run_timed(state, {"/usr/bin/pactester", "-p", pac_file(), "-u", kPacUrl},
                             kEnvironment, "PROXY fallback.test:3128; DIRECT\n");
}
BENCHMARK(BM_PactesterSameScript)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResolverProxyFromScriptFile(benchmark::State& state) {
    std::vector<std::string> env = kEnvironment;
    env.push_back("https_proxy=pac+file://" + pac_file());
    const double each = run_timed(state, question({"--proxy-v1", kPacUrl, "0"}), env, kPacReply);
    compare(state, "x_pactester", each, pactester_ns);
}
BENCHMARK(BM_ResolverProxyFromScriptFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResolverProxyFromScriptOverHttp(benchmark::State& state) {
    using Tesselink::Peers::CloudServicePeer;
    CloudServicePeer peer({[](const CloudServicePeer::Request&) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(pac_script().size()) +
               "\r\nConnection: close\r\n\r\n" + pac_script();
    }});
    std::vector<std::string> env = kEnvironment;
    env.push_back("https_proxy=pac+http://127.0.0.1:" + std::to_string(peer.port()) + "/proxy.pac");
    (void)run_timed(state, question({"--proxy-v1", kPacUrl, "0"}), env, kPacReply);
}
BENCHMARK(BM_ResolverProxyFromScriptOverHttp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
