/*
 * Forks and execs helper programs and collects them again, in two shapes: ChildProcess keeps a pid
 * across calls until it is stopped or killed, while the run functions block until their program
 * has ended. The argument array is built before fork, and the child empties its signal mask before
 * exec. Pipes are close-on-exec and the parent closes its write end after the fork, so end of file
 * arrives once the program's last copy is gone. start_and_read joins the parts: it hands a pipe
 * end to ChildProcess::start and waits for one line with read_line.
 */
#include "tests/peers/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/deadline_factor.h"

namespace Tesselink::Peers {
namespace {

// The argument vector, made before fork: the child of a process with threads may
// not allocate (another thread can hold the allocator's lock across the fork).
std::vector<char*> exec_arguments(const std::vector<std::string>& argv) {
    // The pointers refer into argv's own strings, so argv must outlive the result and stay
    // unchanged until the exec.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    // exec finds the end of the array by this null. For an empty list it is the only entry, which
    // as an environment means no variables at all.
    args.push_back(nullptr);
    return args;
}

// Leaves by exec or with status 127, as a shell does for a command not found. _exit skips the
// atexit handlers and stdio buffers copied from the parent, which would otherwise run or be
// flushed twice.
[[noreturn]] void exec_child(const std::vector<char*>& args) {
    // The test process may block signals for its own threads; the child starts clean.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

}  // namespace

// Overwrites pid_ without looking at it, so an earlier child must be stopped first. True says only
// that fork worked: a program that cannot be executed is a child that exits with 127.
bool ChildProcess::start(const std::vector<std::string>& argv, int inherit_fd) {
    const std::vector<char*> args = exec_arguments(argv);
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        // Clears close-on-exec in the child's own descriptor table; the parent's descriptor keeps
        // the flag.
        if (inherit_fd >= 0) ::fcntl(inherit_fd, F_SETFD, 0);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        exec_child(args);
    }
    return true;
}

// SIGCONT goes first because a child halted by SIGSTOP would leave SIGTERM pending without acting
// on it.
void ChildProcess::stop() {
    // Also keeps kill from seeing 0 or -1, which address a process group or every process it may
    // signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    // An X server that takes SIGTERM just before it goes to sleep notices it only
    // when a client speaks, which after a test is never: it is asked again until
    // it ends, and killed once a stuck one has had its time.
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    const auto give_up = std::chrono::steady_clock::now() +
                         ::Tesselink::Testing::scaled_deadline(std::chrono::seconds(10));
    constexpr int kAskAgainMs = 1000;
    for (;;) {
        const pid_t reaped = ::waitpid(pid_, nullptr, WNOHANG);
        // WNOHANG gives 0 while the child lives. An error other than EINTR means there is nothing
        // to wait for.
        if (reaped == pid_ || (reaped < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= give_up) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            break;
        }
        // A pidfd turns readable when the process ends, so the wait is cut short; without one the
        // full second is slept each round. An unscaled ten seconds allows about ten rounds.
        if (exited >= 0) {
            pollfd watch{exited, POLLIN, 0};
            if (::poll(&watch, 1, kAskAgainMs) > 0) continue;  // ended: reaped above
        } else {
            ::usleep(kAskAgainMs * 1000);
        }
        ::kill(pid_, SIGTERM);
    }
    if (exited >= 0) ::close(exited);
    // Once reaped, the number may be given to another process, so it must not be signalled again.
    pid_ = -1;
}

void ChildProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// True does not prove that the program still runs: one that has ended accepts signals until it is
// reaped.
bool ChildProcess::signal(int signal) {
    return pid_ > 0 && ::kill(pid_, signal) == 0;
}

// Nothing is redirected, so the program writes to the caller's own output. -1 covers a failed fork
// and an end by signal.
int run_program(const std::vector<std::string>& argv) {
    const std::vector<char*> args = exec_arguments(argv);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) exec_child(args);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::optional<std::string> program_output(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const std::vector<char*> args = exec_arguments(argv);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::dup2(fds[1], 1);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 2);
        exec_child(args);
    }
    ::close(fds[1]);
    // Read to the end before waiting: a program that fills the pipe would block, and waitpid with
    // it.
    std::string output;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

CapturedRun run_captured(const std::vector<std::string>& argv, const CapturedRunOptions& options) {
    CapturedRun run;
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    const std::vector<char*> args = exec_arguments(argv);
    const std::vector<char*> environment = exec_arguments(options.environment);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Move everything the child keeps above 3 first, so that no dup2 below
        // overwrites a descriptor still to be copied.
        const int keep3 = options.descriptor3 == CapturedRunOptions::kNullDescriptor
                              ? ::fcntl(null, F_DUPFD_CLOEXEC, 10)
                          : options.descriptor3 >= 0
                              ? ::fcntl(options.descriptor3, F_DUPFD_CLOEXEC, 10)
                              : -1;
        // Were err[1] number 1, the dup2 onto 1 would destroy it before it reached 2; the copy at
        // 10 or above survives.
        const int out_end = ::fcntl(out[1], F_DUPFD_CLOEXEC, 10);
        const int err_end = ::fcntl(err[1], F_DUPFD_CLOEXEC, 10);
        const int in_end = ::fcntl(null, F_DUPFD_CLOEXEC, 10);
        ::dup2(in_end, 0);
        if (options.close_stdout) {
            ::close(1);
        } else {
            ::dup2(out_end, 1);
        }
        ::dup2(err_end, 2);
        if (keep3 >= 0) {
            ::dup2(keep3, 3);
        } else {
            ::close(3);
        }
        // exec_child does not fit here: execve takes the given environment and does not search
        // PATH.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(args[0], args.data(), environment.data());
        ::_exit(127);
    }
    if (null >= 0) ::close(null);
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return run;
    }
    // Both pipes are watched together, since draining one first would hang when the program fills
    // the other.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_ends = 2;
    while (open_ends > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // poll skips negative descriptors. A bare hang-up also counts as an event, and the
            // read then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_ends;
            }
        }
    }
    for (const auto& p : fds) {
        if (p.fd >= 0) ::close(p.fd);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        // One byte at a time, so that whatever follows the newline stays in fd for a later reader.
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

std::optional<std::string> start_and_read(ChildProcess& child, std::vector<std::string> argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    for (auto& arg : argv) {
        // Only the first "{fd}" of each argument is replaced: with descriptor 7, "--fd={fd}"
        // becomes "--fd=7". The number holds in the child because fork copies the descriptor
        // table.
        if (const auto at = arg.find("{fd}"); at != std::string::npos) {
            arg.replace(at, 4, std::to_string(fds[1]));
        }
    }
    // The parent's write end is closed whether or not the start worked; a program that dies
    // silently then gives end of file instead of using up the timeout. The child keeps running
    // after the return, even without a line.
    const bool started = child.start(argv, fds[1]);
    ::close(fds[1]);
    std::optional<std::string> line;
    if (started)
        line = read_line(fds[0], ::Tesselink::Testing::scaled_deadline(std::chrono::seconds(20)));
    ::close(fds[0]);
    return line;
}

}  // namespace Tesselink::Peers
