// One frame's round trip through the line server (peer -> on_line -> send ->
// peer) beside a raw socketpair ping-pong of the same bytes, measured in the
// same run. The host side runs in a forked child, since the server accepts
// only another process; the benchmark process plays the peer in both cases.
// The line server's "x_socketpair" counter is the ratio of the two.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/line_frame.h"
#include "common/native_line_server.h"
#include "common/runtime_endpoint.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kEndpoint = "Tesselink_bench_v1";

// Written by the socketpair benchmark, read by the line server one after it.
double socketpair_ns_per_round_trip = 0;

// Encoded once and used by both benchmarks, so their round trips carry the same bytes.
const std::string& request_frame() {
    static const std::string frame = *Tesselink::Linux::encode_frame(u"KEY_TXN:17:65:0:0", false);
    return frame;
}

// A short write drops the bytes already taken and tries again with the rest. An empty view
// succeeds without a call.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A stream socket may deliver one frame in several pieces, so this reads until `size` bytes are
// in. A read of 0 means the other side closed, and the partial data is given up.
bool read_exact(int fd, char* into, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, into, size);
        if (n <= 0) return false;
        into += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Runs the timed loop and gives the mean time of one round trip.
double ping_pong(benchmark::State& state, int fd) {
    const std::string& frame = request_frame();
    // Each reply is taken to be exactly as long as the request, since both children send back what
    // they received. A longer reply would leave bytes for the next round, and a shorter one would
    // block the read.
    std::string reply(frame.size(), '\0');
    const auto start = Clock::now();
    for (auto _ : state) {
        if (!write_all(fd, frame) || !read_exact(fd, reply.data(), reply.size())) {
            state.SkipWithError("the other side went away");
            break;
        }
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    // Without a finished iteration there is no mean, so 0 is returned instead of dividing by zero.
    return state.iterations() == 0 ? 0 : ns / static_cast<double>(state.iterations());
}

void reap(pid_t child) {
    int status = 0;
    // A signal can interrupt the wait before the child has ended; only that case is retried.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

void BM_SocketpairRoundTrip(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    const pid_t child = ::fork();
    // The child echoes until its socket reports end of file. It leaves through _exit, so it never
    // returns into the benchmark library's loop or runs the exit handlers inherited from the
    // parent.
    if (child == 0) {
        ::close(fds[0]);
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fds[1], buffer, sizeof buffer);
            if (n <= 0 ||
                !write_all(fds[1], std::string_view(buffer, static_cast<std::size_t>(n)))) {
                _exit(0);
            }
        }
    }
    ::close(fds[1]);
    socketpair_ns_per_round_trip = ping_pong(state, fds[0]);
    state.counters["ns_per_round_trip"] = socketpair_ns_per_round_trip;
    ::close(fds[0]);
    // The parent's end must be closed before this wait: that close is what ends the child's read
    // loop. In the other order both processes would wait for each other.
    reap(child);
}
// Real time is used because much of a round trip is spent waiting for the other process, which
// this process's CPU time leaves out. This registration comes before the line server's so that the
// figure for the ratio exists by then.
BENCHMARK(BM_SocketpairRoundTrip)->UseRealTime();

void BM_LineServerRoundTrip(benchmark::State& state) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/tl-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no temporary runtime directory");
        return;
    }
    const std::string runtime = pattern;
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // Resolved after XDG_RUNTIME_DIR points to the new directory; the child forked below inherits
    // the same setting.
    const auto path = Tesselink::Linux::runtime_endpoint_path(kEndpoint);
    // The child sends one byte through this pipe once start() has returned: 1 for success, 0 for
    // failure. The parent waits for it, so it does not connect too early.
    int ready[2];
    if (!path || ::pipe(ready) != 0) {
        state.SkipWithError("no endpoint path");
        fs::remove_all(runtime);
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        Tesselink::Linux::NativeLineServer::Options options;
        options.endpoint = std::string(kEndpoint);
        Tesselink::Linux::NativeLineServer server(options);
        const char started = server.start() ? 1 : 0;
        if (!write_all(ready[1], std::string_view(&started, 1)) || !started) _exit(1);
        Tesselink::Linux::NativeLineServer::Handlers handlers;
        handlers.on_line = [&](std::u16string_view line) { (void)server.send(line); };
        // When the benchmark closes its connection, this ends run(), and the child exits and can
        // be reaped.
        handlers.on_disconnected = [&] { server.request_stop(); };
        _exit(server.run(handlers) ? 0 : 1);
    }
    ::close(ready[1]);
    char started = 0;
    // A child that dies without reporting also ends this read, because the parent has closed its
    // own copy of the write end.
    const bool up = read_exact(ready[0], &started, 1) && started == 1;
    ::close(ready[0]);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zero-filled, so the bytes after the copied path already terminate it.
    std::memcpy(address.sun_path, path->data(), path->size());
    if (!up || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("the line server did not start");
    } else {
        const double ns = ping_pong(state, fd);
        state.counters["ns_per_round_trip"] = ns;
        // Still 0 when the socketpair benchmark was filtered out, and then no ratio is reported.
        // For example, 30000 ns here against 10000 ns there gives 3.
        if (socketpair_ns_per_round_trip > 0) {
            state.counters["x_socketpair"] = ns / socketpair_ns_per_round_trip;
        }
    }
    ::close(fd);
    if (!up) ::kill(child, SIGKILL);
    reap(child);
    fs::remove_all(runtime);
}
BENCHMARK(BM_LineServerRoundTrip)->UseRealTime();

}  // namespace
