// One resolve("127.0.0.1", "443") through the resolver client and the real
// TesselinkASRResolver beside the bench binary, completion to completion on an
// io_context. Beside it, /bin/true spawned with the same file actions (a pipe
// at 1, a program descriptor at 3, everything from 4 closed), read to its end
// and reaped, in the same run; "x_bare_spawn" is the ratio.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <array>
#include <chrono>

#include "speech/resolver_client/native_dns_resolver.h"

// Two benchmarks that meet in bare_ns_per_spawn: the spawn loop stores its mean there and the
// resolve loop divides its own mean by it. The library runs benchmarks in registration order by
// default, so the spawn loop is registered first. When it is filtered out or completes no spawn,
// the value stays 0 and the resolve loop reports no ratio. Both means come from a steady clock
// read around the whole loop.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Tesselink::Linux::Asr::NativeDnsResolver;

double bare_ns_per_spawn = 0;

// True means the child was spawned, read to its end and reaped; its exit status is not looked at.
bool bare_spawn(int program) {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    // The order matters: a pipe end that happened to be 3 is copied to 1 before 3 is overwritten.
    posix_spawn_file_actions_adddup2(&actions, program, 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    char path[] = "/bin/true";
    char* argv[] = {path, nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    char buffer[4096];
    // The read returns 0 once no write end is left open. The parent's own copy is closed above for
    // that reason; with it open this loop would never end.
    while (spawned == 0 && ::read(ends[0], buffer, sizeof buffer) > 0) {
    }
    ::close(ends[0]);
    if (spawned != 0) return false;
    ::waitpid(pid, nullptr, 0);
    return true;
}

void BM_ResolverClientBareSpawn(benchmark::State& state) {
    const int program = ::open("/bin/true", O_RDONLY | O_CLOEXEC);
    const auto began = Clock::now();
    std::int64_t done = 0;
    for (auto _ : state) {
        if (!bare_spawn(program)) {
            state.SkipWithError("posix_spawn of /bin/true failed");
            break;
        }
        ++done;
    }
    ::close(program);
    // With no completed spawn there is no mean to take, and dividing by 0 would spoil the ratio.
    if (done > 0)
        bare_ns_per_spawn =
            std::chrono::duration<double, std::nano>(Clock::now() - began).count() / done;
}
BENCHMARK(BM_ResolverClientBareSpawn)->Unit(benchmark::kMicrosecond);

void BM_ResolverClientResolve(benchmark::State& state) {
    boost::asio::io_context io;
    NativeDnsResolver resolver(io, NativeDnsResolver::Mode::service);
    const auto began = Clock::now();
    std::int64_t done = 0;
    for (auto _ : state) {
        bool answered = false;
        bool good = false;
        resolver.resolve("127.0.0.1", "443",
                         [&](const boost::system::error_code& error, const auto& endpoints) {
                             answered = true;
                             good = !error && endpoints.size() == 1;
                         });
        // A context that ran out of work in the last round stays stopped, and run_one() would
        // return 0 at once without this.
        io.restart();
        // A return of 0 means no work is left, so a resolve that never answers falls through to
        // the error below.
        while (!answered && io.run_one() > 0) {
        }
        if (!good) {
            state.SkipWithError("no endpoint (is TesselinkASRResolver beside the bench?)");
            break;
        }
        ++done;
    }
    if (done > 0 && bare_ns_per_spawn > 0) {
        const double ns =
            std::chrono::duration<double, std::nano>(Clock::now() - began).count() / done;
        state.counters["x_bare_spawn"] = ns / bare_ns_per_spawn;
    }
}
BENCHMARK(BM_ResolverClientResolve)->Unit(benchmark::kMicrosecond);

}  // namespace
