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
#include <string>
#include <vector>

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

void run_timed(benchmark::State& state, const std::vector<std::string>& argv,
               const std::vector<std::string>& env, const std::string& want, double* ns) {
    const auto start = Clock::now();
    std::int64_t runs = 0;
    for (auto _ : state) {
        if (spawn_and_read(argv, env) != want) {
            state.SkipWithError("unexpected reply");
            return;
        }
        ++runs;
    }
    const double each = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                        static_cast<double>(runs > 0 ? runs : 1);
    if (ns != nullptr) *ns = each;
    if (true_ns_per_spawn > 0 && ns == nullptr) state.counters["x_true"] = each / true_ns_per_spawn;
}

void BM_SpawnTrue(benchmark::State& state) {
    run_timed(state, {"/bin/true"}, kEnvironment, "", &true_ns_per_spawn);
}
BENCHMARK(BM_SpawnTrue)->Unit(benchmark::kMillisecond);

void BM_ResolverLoopbackAnswer(benchmark::State& state) {
    run_timed(state, question({"--resolve-v1", "127.0.0.1", "443"}), kEnvironment,
              "PIR1\n4|443|0|7f000001\n.\n", nullptr);
}
BENCHMARK(BM_ResolverLoopbackAnswer)->Unit(benchmark::kMillisecond);

void BM_ResolverProxyFromEnvironment(benchmark::State& state) {
    std::vector<std::string> env = kEnvironment;
    env.emplace_back("https_proxy=http://proxy.tesselink.test:3128");
    env.emplace_back("no_proxy=a.test,b.test,.c.test");
    run_timed(state, question({"--proxy-v1", "https://localhost/v1", "0"}), env,
              "PIP1\nhttp://proxy.tesselink.test:3128\n.\n", nullptr);
}
BENCHMARK(BM_ResolverProxyFromEnvironment)->Unit(benchmark::kMillisecond);

}  // namespace
