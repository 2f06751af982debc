/*
 * Runs a child program over two pipes: start() forks it and has to come first, command() then
 * writes one line and reads one answer, and the destructor closes the pipes before it ends and
 * reaps the child.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "tests/peers/child_process.h"
#include "tests/peers/x_client_double.h"

namespace Tesselink::Peers {

XClientDouble::~XClientDouble() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    // With pid_ still at -1, kill() would signal every process it may reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool XClientDouble::start(const std::string& program) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // Both ends are stored before the fork is checked, so the destructor closes them after a
    // failed fork too.
    to_ = in[1];
    from_ = out[0];
    if (pid_ < 0) return false;
    return read_line(from_, std::chrono::seconds(20)) == "ready";
}

std::optional<std::string> XClientDouble::command(const std::string& line) {
    const std::string whole = line + "\n";
    if (to_ < 0 || ::write(to_, whole.data(), whole.size()) != static_cast<ssize_t>(whole.size())) {
        return std::nullopt;
    }
    return read_line(from_, std::chrono::seconds(20));
}

}  // namespace Tesselink::Peers
