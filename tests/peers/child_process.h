#pragma once

// Programs a test starts and ends with it: an X server, a session bus, xprop.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace Tesselink::Peers {

// A program started by a test, ended (SIGTERM, then reaped) with it.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // Starts argv with stdout and stderr on /dev/null; `inherit_fd`, when not
    // -1, stays open in the child.
    bool start(const std::vector<std::string>& argv, int inherit_fd = -1);
    // SIGTERM and reap; nothing when not running.
    void stop();
    // SIGKILL and reap.
    void kill();
    // Sends `signal` without reaping (SIGSTOP, SIGCONT).
    bool signal(int signal);
    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Runs argv to its end; its exit status, or -1.
int run_program(const std::vector<std::string>& argv);

// Runs argv to its end and returns what it wrote on stdout; none unless it
// exited with status 0.
std::optional<std::string> program_output(const std::vector<std::string>& argv);

// The first line written to `fd`, without its newline; none on timeout or EOF.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout);

// Starts `argv` with the write end of a pipe whose number replaces "{fd}" in
// the arguments, and returns the first line the program writes there.
std::optional<std::string> start_and_read(ChildProcess& child, std::vector<std::string> argv);

}  // namespace Tesselink::Peers
