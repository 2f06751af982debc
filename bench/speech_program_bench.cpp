/*
 * Measures how long the speech program takes to start and to answer a health question, each beside
 * a floor that does similar work without the program. Apart from the bare exec, every benchmark
 * works in a fresh runtime directory, which also holds the socket; the program gets that directory
 * through its environment, and the benchmark derives the same socket path from it. One ping
 * function serves as readiness probe, as timed operation and as client of the bare server, so the
 * two ping figures differ only in who answers. A child is ended before its directory goes away.
 */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/sha256.h"

namespace {

namespace fs = std::filesystem;

// C linkage makes this the process's own environment variable table, even though it is declared
// inside an unnamed namespace.
extern "C" char** environ;

// A private runtime directory for the benchmark's programs, kept for the run.
struct RuntimeDirectory {
    RuntimeDirectory() {
        // mkdtemp writes the chosen name over the six X characters, so it needs a writable string,
        // and the path is taken from that string afterwards.
        std::string pattern = (fs::temp_directory_path() / "tl-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
        ::chmod(path.c_str(), 0700);
    }
    ~RuntimeDirectory() {
        // The overload with an error code reports a failed removal without throwing, which a
        // destructor must not do.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string path;
};

// The activation endpoint the program derives from its runtime directory.
std::string endpoint_in(const std::string& runtime) {
    // Just the first 32 of the 64 hex digits are used, which keeps the path short enough for
    // sun_path: under /tmp it is 20 characters of directory plus 45, 65 in all.
    return runtime + "/tesselink/e-" +
           Tesselink::Linux::sha256_hex("Tesselink_ASR_Activate_v1").substr(0, 32);
}

// Starts a program by its full path and returns its pid, or -1. The extra entries replace an
// inherited XDG_RUNTIME_DIR: the parent's value is dropped in every case, so a child started
// without extras has none.
pid_t spawn(const std::vector<std::string>& argv,
            const std::vector<std::string>& extra_environment) {
    std::vector<std::string> strings = argv;
    std::vector<char*> args;
    for (auto& arg : strings) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<std::string> environment = extra_environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with("XDG_RUNTIME_DIR=")) continue;
        environment.emplace_back(text);
    }
    // Pointers are collected once the environment vector is complete, since a growing vector moves
    // its strings and would leave earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Discards the child's standard output so that it cannot mix with the benchmark report;
    // standard error stays inherited.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A child inherits the caller's signal mask. Starting with an empty one ensures that SIGTERM
    // is not blocked, as end() waits for the exit without a limit.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // posix_spawn returns its error number and leaves the pid unspecified on failure, hence the
    // reset to -1.
    if (::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

int connect_to(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed, and one byte less than its size is copied, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

// "PING\n" on a fresh connection and its whole answer.
bool ping(const std::string& path) {
    const int fd = connect_to(path);
    if (fd < 0) return false;
    bool ready = false;
    // MSG_NOSIGNAL turns a peer that has already closed into a failed send instead of a SIGPIPE
    // that would kill the benchmark. Shutting down the write side then marks the end of the
    // question.
    if (::send(fd, "PING\n", 5, MSG_NOSIGNAL) == 5) {
        ::shutdown(fd, SHUT_WR);
        char buffer[16];
        std::size_t got = 0;
        // Reads until the peer closes, as the answer may arrive in pieces. The length must be
        // exactly 6, so "READY\n" followed by more bytes is refused too.
        for (;;) {
            const ssize_t n = ::recv(fd, buffer + got, sizeof buffer - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
            if (got == sizeof buffer) break;
        }
        ready = got == 6 && std::memcmp(buffer, "READY\n", 6) == 0;
    }
    ::close(fd);
    return ready;
}

void end(pid_t pid) {
    // Needed for a failed spawn: kill with -1 would signal every process the user may signal, and
    // with 0 the whole process group.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// From exec to the first "READY\n" on the activation socket. Budget: under 150 ms
// in a release build (the program builds its paths, metadata source and stream
// client before it accepts).
void BM_SpeechProgramExecToReady(benchmark::State& state) {
    RuntimeDirectory runtime;
    const std::string endpoint = endpoint_in(runtime.path);
    for (auto _ : state) {
        const pid_t pid = spawn({TESSELINK_ASR_EXECUTABLE}, {"XDG_RUNTIME_DIR=" + runtime.path});
        if (pid <= 0) {
            state.SkipWithError("cannot start TesselinkASR");
            return;
        }
        while (!ping(endpoint)) std::this_thread::yield();
        // The shutdown is not timed, but it has to finish here: once the old process is reaped, it
        // cannot answer the next iteration's ping in place of the new one.
        state.PauseTiming();
        end(pid);
        state.ResumeTiming();
    }
}
// Wall time counts here, because the start-up work runs in another process and does not show in
// this thread's CPU time.
BENCHMARK(BM_SpeechProgramExecToReady)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: exec of /bin/true to its exit.
void BM_ExecTrue(benchmark::State& state) {
    for (auto _ : state) {
        const pid_t pid = spawn({"/bin/true"}, {});
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}
BENCHMARK(BM_ExecTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

// One health question to a running program: connect, "PING\n", "READY\n", close.
// Budget: under 200 µs.
void BM_ActivationPingReady(benchmark::State& state) {
    RuntimeDirectory runtime;
    const std::string endpoint = endpoint_in(runtime.path);
    // The program is started once and awaited before the loop, so the samples contain no start-up.
    const pid_t pid = spawn({TESSELINK_ASR_EXECUTABLE}, {"XDG_RUNTIME_DIR=" + runtime.path});
    while (pid > 0 && !ping(endpoint)) std::this_thread::yield();
    for (auto _ : state) {
        if (!ping(endpoint)) state.SkipWithError("no READY");
    }
    end(pid);
}
BENCHMARK(BM_ActivationPingReady)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor: the same exchange with a bare server thread on a Unix socket.
void BM_RawUnixSocketPingPong(benchmark::State& state) {
    RuntimeDirectory runtime;
    const std::string path = runtime.path + "/raw";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0) {
        state.SkipWithError("cannot listen");
        return;
    }
    std::atomic<bool> done{false};
    // Serves one connection at a time. It reads until the client shuts down its write side and
    // only then answers, and its close gives ping() the end of the answer.
    std::thread server([&] {
        while (!done) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) break;
            char buffer[16];
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
            (void)::send(fd, "READY\n", 6, MSG_NOSIGNAL);
            ::close(fd);
        }
    });
    for (auto _ : state) {
        if (!ping(path)) state.SkipWithError("no READY");
    }
    // The flag is set before the listener is shut down, which wakes a thread blocked in accept4
    // with an error. The join must come before the return, because the thread uses these local
    // variables by reference.
    done = true;
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    server.join();
}
BENCHMARK(BM_RawUnixSocketPingPong)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
