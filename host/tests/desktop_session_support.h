#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace Tesselink::Linux::DesktopTesting {

// A program started by a test and ended with it.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // Starts argv; `inherit_fd`, when not -1, stays open in the child.
    bool start(const std::vector<std::string>& argv, int inherit_fd = -1) {
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            if (inherit_fd >= 0) ::fcntl(inherit_fd, F_SETFD, 0);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::vector<char*> args;
            for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        return true;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Runs argv to its end; its exit status, or -1.
inline int run_program(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The first line written to `fd`, without its newline; none on timeout or EOF.
inline std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

// Starts `argv` with the write end of a pipe whose number replaces "{fd}" in
// the arguments, and returns the first line the program writes there.
inline std::optional<std::string> start_and_read(ChildProcess& child,
                                                 std::vector<std::string> argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    for (auto& arg : argv) {
        if (const auto at = arg.find("{fd}"); at != std::string::npos) {
            arg.replace(at, 4, std::to_string(fds[1]));
        }
    }
    const bool started = child.start(argv, fds[1]);
    ::close(fds[1]);
    std::optional<std::string> line;
    if (started) line = read_line(fds[0], std::chrono::seconds(20));
    ::close(fds[0]);
    return line;
}

}  // namespace Tesselink::Linux::DesktopTesting
