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
    // SIGTERM, again until it ends (SIGKILL at last), and reap; nothing when
    // not running.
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

// How run_captured starts a program.
struct CapturedRunOptions {
    // The whole environment, "NAME=value" each; the program inherits nothing else.
    std::vector<std::string> environment;
    // Descriptor 3 of the program: kNullDescriptor for /dev/null, -1 for closed,
    // otherwise this descriptor of the caller.
    static constexpr int kNullDescriptor = -2;
    int descriptor3 = kNullDescriptor;
    // Standard output closed instead of a pipe.
    bool close_stdout = false;
};

// What a program run to its end did.
struct CapturedRun {
    int exit_code = -1;  // -1 when it did not exit normally
    int signal = 0;      // the signal that ended it, 0 when it exited
    std::string out;     // standard output
    std::string err;     // standard error
};

// Runs argv (argv[0] a path) to its end with exactly the given environment and
// descriptor 3, capturing standard output and standard error.
CapturedRun run_captured(const std::vector<std::string>& argv, const CapturedRunOptions& options);

// The first line written to `fd`, without its newline; none on timeout or EOF.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout);

// Starts `argv` with the write end of a pipe whose number replaces "{fd}" in
// the arguments, and returns the first line the program writes there.
std::optional<std::string> start_and_read(ChildProcess& child, std::vector<std::string> argv);

}  // namespace Tesselink::Peers
