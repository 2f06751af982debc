#include "host/host_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace Tesselink::Linux {
namespace {

// Runs `body` in a forked child, so the signal mask of the test process stays
// as it is; the child's exit status comes back (-1 when it did not exit).
template <typename Body>
int in_child(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The "SigBlk" and "SigIgn" lines of a program started from the calling thread.
std::string signal_lines_of_a_child_program() {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::execl("/bin/grep", "grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string output;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_fds[0]);
    ::waitpid(pid, nullptr, 0);
    return output;
}

TEST(HostSignals, ProgramsTheHostStartsSeeNoBlockedOrIgnoredSignals) {
    EXPECT_EQ(in_child([] {
                  ::signal(SIGPIPE, SIG_IGN);
                  if (!block_host_signals()) return 1;
                  sigset_t now;
                  pthread_sigmask(SIG_BLOCK, nullptr, &now);
                  if (sigismember(&now, SIGTERM) != 1 || sigismember(&now, SIGINT) != 1 ||
                      sigismember(&now, SIGCHLD) != 1)
                      return 2;
                  const std::string lines = signal_lines_of_a_child_program();
                  return lines == "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n" ? 0 : 3;
              }),
              0);
}

TEST(SignalWaiter, TurnsSigtermIntoOneStopAndJoinsWithoutOne) {
    EXPECT_EQ(in_child([] {
                  if (!block_host_signals()) return 1;
                  std::atomic<int> stops{0};
                  {
                      SignalWaiter waiter([&stops] { ++stops; });
                      if (!waiter.started()) return 2;
                      ::kill(::getpid(), SIGTERM);
                      for (int i = 0; i < 5000 && stops.load() == 0; ++i) ::usleep(1000);
                      if (stops.load() != 1) return 3;
                  }
                  if (stops.load() != 1) return 4;
                  {
                      // Woken by its owner at the end: a stop the loop no longer needs.
                      SignalWaiter waiter([&stops] { ++stops; });
                  }
                  return stops.load() == 2 ? 0 : 5;
              }),
              0);
}

}  // namespace
}  // namespace Tesselink::Linux
