#pragma once

// Holds one thread of another process still while the others run: ptrace stops
// it wherever it is, and letting go (or the holder's end) lets it carry on as
// after any stop. For tests that need a worker caught in the middle of its task.

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>

namespace Tesselink::Linux::Testing {

class ThreadHold {
public:
    explicit ThreadHold(pid_t tid) : tid_(tid) {
        if (::ptrace(PTRACE_SEIZE, tid_, nullptr, nullptr) != 0) return;
        attached_ = true;
        if (::ptrace(PTRACE_INTERRUPT, tid_, nullptr, nullptr) != 0) return;
        // A signal that arrives first is handed back at once, so none is lost.
        for (int tries = 0; tries < 16; ++tries) {
            int status = 0;
            if (::waitpid(tid_, &status, __WALL) != tid_ || !WIFSTOPPED(status)) return;
            if ((status >> 16) == PTRACE_EVENT_STOP) {
                held_ = true;
                return;
            }
            if (::ptrace(PTRACE_CONT, tid_, nullptr, WSTOPSIG(status)) != 0) return;
        }
    }
    ~ThreadHold() { release(); }
    ThreadHold(const ThreadHold&) = delete;
    ThreadHold& operator=(const ThreadHold&) = delete;

    [[nodiscard]] bool held() const { return held_; }

    void release() {
        if (attached_) (void)::ptrace(PTRACE_DETACH, tid_, nullptr, nullptr);
        attached_ = false;
        held_ = false;
    }

private:
    pid_t tid_;
    bool attached_ = false;
    bool held_ = false;
};

}  // namespace Tesselink::Linux::Testing
