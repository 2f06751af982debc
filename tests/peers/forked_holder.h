#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace Tesselink::Peers {

// Another process of the same program that takes something (a lock, a lease)
// in `body`, reports through a pipe whether it got it, and then waits to be
// killed. What `body` takes must outlive its return: the child never unwinds.
class ForkedHolder {
public:
    explicit ForkedHolder(const std::function<bool()>& body, int ready_timeout_ms = 20000) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const char status = body() ? 'y' : 'n';
            if (::write(fds[1], &status, 1) != 1) ::_exit(2);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        pollfd ready{fds[0], POLLIN, 0};
        char status = 0;
        if (pid_ > 0 && ::poll(&ready, 1, ready_timeout_ms) == 1 &&
            ::read(fds[0], &status, 1) == 1) {
            ready_ = status == 'y';
        }
        ::close(fds[0]);
    }
    ~ForkedHolder() { kill_and_reap(); }
    ForkedHolder(const ForkedHolder&) = delete;
    ForkedHolder& operator=(const ForkedHolder&) = delete;

    // Whether `body` answered true in the child.
    [[nodiscard]] bool ready() const { return ready_; }

    void kill_and_reap() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace Tesselink::Peers
