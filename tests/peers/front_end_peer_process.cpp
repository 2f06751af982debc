/*
 * Runs a peer program as a child process whose standard input and output are pipes held here. The
 * constructor forks, execs and learns whether the exec worked; after that, commands go out as
 * newline-ended text, and output collects in one buffer that is cut into lines. Reading and
 * waiting for the exit share that buffer, so lines still wanted must be read before waiting. A pid
 * of -1 means there is no child to signal or reap.
 */
#include "tests/peers/front_end_peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace Tesselink::Peers {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as no limit: 5 ms past the deadline gives 0,
// a single check, instead of -5, an endless wait.
int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

struct FrontEndPeerProcess::Impl {
    pid_t pid = -1;
    int input_fd = -1;   // the peer's standard input
    int output_fd = -1;  // the peer's standard output
    std::string pending;
    bool output_ended = false;

    void close_input() {
        if (input_fd >= 0) ::close(input_fd);
        input_fd = -1;
    }

    // Reads what is there; false when nothing came before the deadline.
    bool fill(Clock::time_point deadline) {
        if (output_ended) return false;
        pollfd watch{output_fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, remaining_ms(deadline));
        if (ready <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::read(output_fd, chunk, sizeof chunk);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) return true;
            output_ended = true;
            return false;
        }
        pending.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    // Needs a pid above 0: with -1 waitpid would collect any child of the test process.
    void reap(int flags, int* status) {
        while (::waitpid(pid, status, flags) < 0 && errno == EINTR) {
        }
    }
};

FrontEndPeerProcess::FrontEndPeerProcess(const std::string& executable,
                                         const std::vector<std::string>& arguments)
    : impl_(std::make_unique<Impl>()) {
    ::signal(SIGPIPE, SIG_IGN);
    // Close-on-exec keeps these descriptors out of the peer; dup2 below makes copies without that
    // flag, which become its standard streams.
    int to_peer[2];
    int from_peer[2];
    if (::pipe2(to_peer, O_CLOEXEC) != 0) return;
    if (::pipe2(from_peer, O_CLOEXEC) != 0) {
        ::close(to_peer[0]);
        ::close(to_peer[1]);
        return;
    }
    // Built before the fork, as allocating in the child is not async-signal-safe. The pointers
    // borrow from `executable` and `arguments`.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // A close-on-exec pipe tells whether the exec itself worked: it reads end of
    // file after a successful exec and one byte after a failed one.
    int exec_report[2];
    if (::pipe2(exec_report, O_CLOEXEC) != 0) exec_report[0] = exec_report[1] = -1;
    // Compared with getppid in the child: if the parent died before prctl took effect, no death
    // signal would come, so the child gives up.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child dies with the test, so a test binary that aborts leaves no
        // host behind holding its output open. Only async-signal-safe calls here.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == parent &&
            ::dup2(to_peer[0], STDIN_FILENO) >= 0 && ::dup2(from_peer[1], STDOUT_FILENO) >= 0) {
            ::execve(executable.c_str(), argv.data(), environ);
        }
        const char failed = 1;
        if (exec_report[1] >= 0) (void)!::write(exec_report[1], &failed, 1);
        ::_exit(127);
    }
    ::close(to_peer[0]);
    ::close(from_peer[1]);
    bool exec_failed = pid < 0;
    // The parent's copy of the write end must be closed before the read, or a successful exec
    // would never show as end of file.
    if (exec_report[0] >= 0) {
        ::close(exec_report[1]);
        char byte = 0;
        ssize_t n = 0;
        while (pid > 0 && (n = ::read(exec_report[0], &byte, 1)) < 0 && errno == EINTR) {
        }
        exec_failed = exec_failed || n == 1;
        ::close(exec_report[0]);
    }
    if (exec_failed) {
        if (pid > 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        ::close(to_peer[1]);
        ::close(from_peer[0]);
        return;
    }
    impl_->pid = pid;
    impl_->input_fd = to_peer[1];
    impl_->output_fd = from_peer[0];
}

FrontEndPeerProcess::~FrontEndPeerProcess() {
    impl_->close_input();
    if (impl_->pid > 0) {
        ::kill(impl_->pid, SIGKILL);
        int status = 0;
        impl_->reap(0, &status);
    }
    if (impl_->output_fd >= 0) ::close(impl_->output_fd);
}

bool FrontEndPeerProcess::started() const {
    return impl_->pid > 0;
}
pid_t FrontEndPeerProcess::pid() const {
    return impl_->pid;
}

// Relies on the constructor ignoring SIGPIPE: writing to a peer that has gone then returns false
// instead of killing the test.
bool FrontEndPeerProcess::command(std::string_view line) {
    if (impl_->input_fd < 0) return false;
    std::string text(line);
    text.push_back('\n');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(impl_->input_fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void FrontEndPeerProcess::close_input() {
    impl_->close_input();
}

// If "one", a newline and "tw" are buffered, this returns "one" and keeps "tw" until its newline
// arrives; text that never gets one is not returned.
std::optional<std::string> FrontEndPeerProcess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const std::size_t end = impl_->pending.find('\n');
        if (end != std::string::npos) {
            std::string line = impl_->pending.substr(0, end);
            impl_->pending.erase(0, end + 1);
            return line;
        }
        if (!impl_->fill(deadline)) return std::nullopt;
    }
}

// Gives a status only once: reaping sets the pid to -1, so later calls return none and the
// destructor cannot signal a reused pid.
std::optional<int> FrontEndPeerProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (impl_->pid <= 0) return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    // The peer's output ends when it exits; until then keep draining it.
    while (!impl_->output_ended && impl_->fill(deadline)) impl_->pending.clear();
    impl_->pending.clear();
    int status = 0;
    if (!impl_->output_ended) {
        ::kill(impl_->pid, SIGKILL);
        impl_->reap(0, &status);
        impl_->pid = -1;
        return std::nullopt;
    }
    impl_->reap(0, &status);
    impl_->pid = -1;
    // A peer ended by a signal has no exit status, so it gives none, as a timeout does.
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

}  // namespace Tesselink::Peers
